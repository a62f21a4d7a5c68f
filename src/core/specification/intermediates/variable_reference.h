// Names of the current row written as a `variable`: a field of a declared
// source ("AE.AESTDTC"), a column of a named intermediate, or a column of
// the row being built, resolved to a typed reference.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quelt {

struct TypingScope;

// The type codes of range comparisons and variable references.
enum class RangeType : std::uint8_t {
  Str = 0,
  Int = 1,
  Float = 2,
  Bool = 3,
  Date = 4,
  DateTime = 5,
  Unknown = 6,
};

// A column type code (str 0, int 1, float 2, date 3, datetime 4, anything
// else unknown) as a range type.
RangeType range_type_of_column_code(std::uint8_t code);
// "str", "int", "float", "bool", "date", "datetime"; "unknown" for Unknown.
std::string_view range_type_word(RangeType type);

namespace variable_reference {
// Ordinal 0 for a source without a number, else its position from 1.
struct SourceField {
  std::uint64_t ordinal = 0;
  std::uint64_t field = 0;
  RangeType type = RangeType::Unknown;
  friend bool operator==(const SourceField&, const SourceField&) = default;
};
struct Column {
  std::uint64_t column = 0;
  RangeType type = RangeType::Unknown;
  friend bool operator==(const Column&, const Column&) = default;
};
struct IntermediateField {
  std::uint64_t intermediate = 0;
  std::uint64_t column = 0;
  RangeType type = RangeType::Unknown;
  friend bool operator==(const IntermediateField&, const IntermediateField&) = default;
};
// A column of the row being built that is not declared yet.
struct OutputColumn {
  friend bool operator==(const OutputColumn&, const OutputColumn&) = default;
};
}  // namespace variable_reference

using VariableReference =
    std::variant<variable_reference::SourceField, variable_reference::Column,
                 variable_reference::IntermediateField, variable_reference::OutputColumn>;

struct VariableField {
  std::string name;
  std::uint8_t type = 5;  // column type code, 5 unknown
};

struct VariableSource {
  std::string name;
  std::vector<VariableField> fields;
};

// Declared column types that replace a source's own, by source name; a
// column listed without a type reads as unknown.
struct SourceTypeOverride {
  std::string source;
  std::vector<std::pair<std::string, std::optional<std::uint8_t>>> columns;
};

// How a bound intermediate reads its donor.
enum class IntermediateDonorKind : std::uint8_t {
  OtherInput = 0,
  BaseInput = 1,
  SelfRows = 2,
  Pair = 3,
  Failed = 4,
};

// A bound intermediate as variable resolution reads it: the binder of
// intermediates fills it from its bound record.
struct VariableIntermediate {
  struct Column {
    std::string name;
    bool visible = true;
    std::uint8_t type = 5;  // column type code with overrides applied
  };
  IntermediateDonorKind kind = IntermediateDonorKind::Failed;
  std::string id;
  // The declared source a donor of kind OtherInput or BaseInput names.
  std::optional<std::uint64_t> donor_source;
  // The field table or the derivation plan's fields; without either, the
  // donor source's fields.
  std::optional<std::vector<Column>> columns;
  bool has_derivations = false;
  std::uint64_t donor_field_count = 0;
  // The positions of the intermediates it reads, ascending.
  std::vector<std::uint64_t> reads;
};

struct VariableScope {
  const TypingScope& scope;
  std::span<const VariableSource> sources;
  std::span<const SourceTypeOverride> overrides;
  std::span<const VariableIntermediate> intermediates;
};

// Sources first, then the intermediates (a failed one never matches), then
// the scope. `reads` collects the scope columns and intermediates read.
// None when nothing of that name is readable.
std::optional<VariableReference> resolve_variable_reference(
    std::string_view name, const VariableScope& scope,
    std::optional<std::string_view> own_intermediate,
    const std::set<std::uint64_t>* allowed_columns, std::vector<std::uint64_t>& reads);

// True for an undotted name the scope does not declare.
bool is_undeclared_plain_name(std::string_view name, const TypingScope& scope);

}  // namespace quelt
