// The fields every input of a specification must supply: what it declares,
// what the specification reads from it anywhere, and the ODM coordinates of
// an input read through `odm`. A linked input is closed: it supplies exactly
// its producer's output columns.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/value/value_enums.h"

namespace quelt {

struct Specification;
struct InputTypeSummary;

// The type byte of a field whose type is not declared.
inline constexpr std::uint8_t kUndeclaredFieldType = 5;

struct TableSchema {
  std::vector<std::string> names;
  std::map<std::string, std::uint64_t, std::less<>> index;
  // A ColumnType code, or kUndeclaredFieldType.
  std::vector<std::uint8_t> types;
  // 1 for a declared field (a `types` entry, the ordinal, a producer
  // column), 0 for an inferred one.
  std::vector<std::uint8_t> declared;
  bool closed = false;
};

// Building failed: a summary names no input of the specification, or a
// field list cannot be indexed. Neither follows from a specification that
// passed the earlier checks.
struct FieldSchemaFailure {
  friend bool operator==(const FieldSchemaFailure&, const FieldSchemaFailure&) = default;
};

// One schema per summarised input, in input order. With `typeless_text`
// the inferred fields of a csv input are str; otherwise their type is open.
std::expected<std::vector<TableSchema>, FieldSchemaFailure> build_input_field_schemas(
    const Specification& specification, const InputTypeSummary& summary, bool typeless_text);

// The names the specification reads from `input`, in the order found,
// without repeats; `odm_items` are the item nodes of `odm` reads, which
// name items rather than fields.
std::vector<std::string> collect_required_input_fields(const Specification& specification,
                                                       std::string_view input,
                                                       const std::set<AstNodeId>& odm_items);

// The input a relation name finally reads, with the fields intermediates on
// the way derive themselves; none for a pair relation, an unknown name or a
// cycle of intermediates.
struct RelationInput {
  std::string input;
  std::vector<std::string> intermediate_fields;
};
std::optional<RelationInput> resolve_relation_input(const Specification& specification,
                                                    std::string_view relation);

// A closed schema of known columns, every field declared.
std::expected<TableSchema, FieldSchemaFailure> table_schema_from_columns(
    std::span<const std::pair<std::string, ColumnType>> columns);

}  // namespace quelt
