// The type checks of the built-in calls of a specification before data is
// read, in nine sweeps of operation families, against the contract's
// identifier scope: the declared columns and the fields its datasets are
// known to carry.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ast/spec_error.h"
#include "core/calls/operand_kind.h"
#include "core/value/value_enums.h"
#include "core/value/value_kinds.h"

namespace quelt {

struct Specification;
struct PreflightFinding;
struct InputTypes;
struct ProducerSchema;

// The fields a dataset of the scope is known to carry.
struct ScopeDataset {
  // How a field the list does not name is read: as str (a csv source),
  // or with no known kind.
  enum class Undeclared : std::uint8_t { Str, Unknown };

  std::string name;
  // A field without a known type (a pair relation's entry declared without
  // one) holds none.
  std::vector<std::pair<std::string, std::optional<ColumnType>>> fields;
  Undeclared undeclared = Undeclared::Unknown;
};

struct IdentifierScope {
  std::vector<std::pair<std::string, ColumnType>> columns;
  // The inputs in declaration order, then the pair relations.
  std::vector<ScopeDataset> datasets;
};

// The scope of a specification: its columns; each input as its accepted
// producer schema gives it, else by its source format (csv: declared types,
// undeclared fields str; xpt, sas7bdat, json, ndjson: declared types;
// parquet, xml and others: nothing known); then every pair relation with
// its entries' declared types. `schemas` has one element per input.
IdentifierScope build_identifier_scope(const Specification& specification,
                                       std::span<const InputTypes> inputs,
                                       std::span<const std::optional<ProducerSchema>> schemas);

// The kinds a name may have: a bare name among the columns, "dataset.field"
// among that dataset's fields; every kind when nothing is known.
ValueKinds lookup_identifier_kinds(const IdentifierScope& scope, std::string_view name);

// The single column type of a name's kinds: none when the kinds are not
// exactly one of str, int, float, date and datetime.
std::optional<ColumnType> identifier_column_type(const IdentifierScope& scope,
                                                 std::string_view name);

// The operand kinds the call checks ask for, answered from the scope
// (Unknown where `identifier_column_type` has no answer).
class ScopeOperandKinds final : public CallOperandKinds {
 public:
  explicit ScopeOperandKinds(const IdentifierScope& scope) : scope_(scope) {}
  OperandKind operand_kind(std::string_view name) const override;

 private:
  const IdentifierScope& scope_;
};

// Runs the operand check of every built-in call, sweep by sweep, appending
// its findings to `findings`; the first failing check ends the sweeps with
// its error (the findings made before it stay appended).
std::expected<void, SpecError> check_builtin_calls_by_family(
    const Specification& specification, const IdentifierScope& scope,
    std::vector<PreflightFinding>& findings);

}  // namespace quelt
