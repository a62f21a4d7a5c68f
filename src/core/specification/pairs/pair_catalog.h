// The record a pair relation evaluates on and the catalog its expressions
// bind against: internal column names that no document can write, the
// narrowing of value kinds to one column type, the catalog of record
// positions, and the fields a pair relation declares.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/expression/typing_scope.h"
#include "core/specification/intermediates/bound_intermediate.h"
#include "core/specification/intermediates/intermediate_plan.h"
#include "core/specification/plan_error.h"
#include "core/value/value_kinds.h"

namespace quelt {

// The words of the internal column names: a left or right side column, or
// the value of a key expression.
enum class PairColumnWord : std::uint8_t { Left, Right, Value };

// A NUL byte, the word and the index in decimal ("\0left0"); the NUL keeps
// them apart from every name a document can write, so they must never reach
// a C-string interface.
std::string pair_record_column_name(PairColumnWord word, std::uint64_t index);

// The one type of a set naming exactly one of str, int, float, date and
// datetime; otherwise float for int and float together, str for anything
// else (bool, nothing, or another mixture).
std::uint8_t column_type_of_kinds(ValueKinds kinds);
// The one type, or none (the field has no known type).
std::optional<std::uint8_t> single_column_type(ValueKinds kinds);

// A record column a dataset of the catalog names, at its record position.
struct PositionedField {
  std::string name;
  std::uint64_t position = 0;
  std::uint8_t type = 5;
};

struct PositionedDataset {
  std::string name;
  std::vector<PositionedField> fields;
};

// Outputs by bare name at their indices, then each dataset's fields at their
// record positions. Refused: the outputs' own errors, then per dataset an
// empty name before anything of it is inserted, a repeated field, a
// repeated dataset name.
std::expected<TypingScope, CatalogErrorKind> index_positioned_key_names(
    std::span<const IntermediateField> outputs, std::span<const PositionedDataset> datasets);

struct PairCatalog {
  TypingScope catalog;
  std::vector<std::uint8_t> column_types;
};

std::expected<PairCatalog, PlanError> build_pair_catalog(
    std::span<const IntermediateField> outputs, std::span<const std::uint8_t> column_types,
    std::span<const PositionedDataset> datasets);

// The derivations a pair relation exposes (only those `columns` lists, in
// declaration order, when it is declared) with their declared types, 5 for
// an untyped one; what a reader of a pair that reported sees.
std::expected<std::vector<IntermediateField>, PlanError> exposed_pair_fields(
    const IntermediatePlan& plan);

}  // namespace quelt
