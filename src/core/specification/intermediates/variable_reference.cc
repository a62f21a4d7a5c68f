/*
 * Turns a possibly dotted name into a typed reference. An undotted name is looked up only among
 * the scope's bare names; a dotted one is split at its first dot and tried against the sources,
 * then the intermediates, then the scope's own dotted lookup. The first source or usable
 * intermediate whose name equals the prefix settles the outcome, so a field missing there gives no
 * result instead of moving on to the next group. Bare columns and intermediate hits add to the
 * caller's `reads`, while source fields leave it alone.
 */
#include "core/specification/intermediates/variable_reference.h"

#include <array>

#include "core/expression/typing_scope.h"
#include "core/value/owned_cell.h"

namespace quelt {

namespace {

RangeType range_type_of(std::optional<ColumnType> type) {
  return type ? range_type_of_column_code(static_cast<std::uint8_t>(*type)) : RangeType::Unknown;
}

// The ordinal is one above the source index because 0 is kept for the source without a number:
// field 2 of `sources[0]` becomes SourceField{1, 2, type}.
std::optional<VariableReference> resolve_source_variable(const VariableScope& scope,
                                                         std::size_t source_idx,
                                                         std::string_view field) {
  const VariableSource& source = scope.sources[source_idx];
  for (std::size_t field_idx = 0; field_idx < source.fields.size(); ++field_idx) {
    if (source.fields[field_idx].name != field) continue;
    RangeType type = range_type_of_column_code(source.fields[field_idx].type);
    // Only the first override entry naming this source counts, and within it the first matching
    // column. A column listed without a code turns a known type into Unknown, while an unlisted
    // column keeps the source's own type.
    for (const SourceTypeOverride& override_entry : scope.overrides) {
      if (override_entry.source != source.name) continue;
      for (const auto& [column, code] : override_entry.columns) {
        if (column == field) {
          type = code ? range_type_of_column_code(*code) : RangeType::Unknown;
          break;
        }
      }
      break;
    }
    return variable_reference::SourceField{source_idx + 1, field_idx, type};
  }
  return std::nullopt;
}

// The columns an intermediate exposes, as (name, visible, type).
std::optional<std::vector<VariableIntermediate::Column>> intermediate_columns(
    const VariableScope& scope, const VariableIntermediate& intermediate) {
  // An explicit column list wins even when it is empty. Otherwise the donor's fields stand in, all
  // visible, and a donor index past the sources yields nothing, which the caller treats as an
  // unresolved name.
  if (intermediate.columns) return *intermediate.columns;
  if (!intermediate.donor_source || *intermediate.donor_source >= scope.sources.size()) {
    return std::nullopt;
  }
  std::vector<VariableIntermediate::Column> columns;
  for (const VariableField& field : scope.sources[*intermediate.donor_source].fields) {
    columns.push_back({field.name, true, field.type});
  }
  return columns;
}

std::optional<VariableReference> resolve_intermediate_variable(
    const VariableScope& scope, std::size_t position, std::string_view field,
    std::optional<std::string_view> own_intermediate, std::vector<std::uint64_t>& reads) {
  const VariableIntermediate& intermediate = scope.intermediates[position];
  const auto columns = intermediate_columns(scope, intermediate);
  if (!columns) return std::nullopt;
  std::optional<std::size_t> column_idx;
  for (std::size_t index = 0; index < columns->size(); ++index) {
    if ((*columns)[index].name == field) {
      column_idx = index;
      break;
    }
  }
  // The first column of that name decides, so a hidden one ends the search even if a later
  // duplicate is visible.
  if (!column_idx || !(*columns)[*column_idx].visible) return std::nullopt;
  const RangeType type = range_type_of_column_code((*columns)[*column_idx].type);
  // An intermediate that refers to itself can only reach fields its donor already holds. With
  // derivations these are the positions below `donor_field_count`: for a count of 3, column 2
  // resolves to the donor's field and column 3 to nothing. The result is a SourceField, with
  // ordinal 0 for the base input or the donor's index plus one for another input, and `reads`
  // stays unchanged.
  if (own_intermediate && *own_intermediate == intermediate.id) {
    const bool stored =
        !intermediate.has_derivations || *column_idx < intermediate.donor_field_count;
    if (stored && intermediate.kind == IntermediateDonorKind::BaseInput) {
      return variable_reference::SourceField{0, *column_idx, type};
    }
    if (stored && intermediate.kind == IntermediateDonorKind::OtherInput &&
        intermediate.donor_source) {
      return variable_reference::SourceField{*intermediate.donor_source + 1, *column_idx, type};
    }
    return std::nullopt;
  }
  // What the intermediate itself reads is passed on to the reader; its own position is carried by
  // the returned reference and is not appended here.
  reads.insert(reads.end(), intermediate.reads.begin(), intermediate.reads.end());
  return variable_reference::IntermediateField{position, *column_idx, type};
}

}  // namespace

// The table is needed because the two numberings differ: column code 3 means date, but RangeType 3
// is Bool, so a plain cast would mistype dates and date-times.
RangeType range_type_of_column_code(std::uint8_t code) {
  static constexpr std::array<RangeType, 5> kTypes = {
      RangeType::Str, RangeType::Int, RangeType::Float, RangeType::Date, RangeType::DateTime};
  return code < kTypes.size() ? kTypes[code] : RangeType::Unknown;
}

std::string_view range_type_word(RangeType type) {
  // The words must stay in the order of the RangeType enumerators, since the value is used as an
  // index without a bounds check.
  static constexpr std::array<std::string_view, 7> kWords = {"str",  "int",      "float",  "bool",
                                                             "date", "datetime", "unknown"};
  return kWords[static_cast<std::uint8_t>(type)];
}

std::optional<VariableReference> resolve_variable_reference(
    std::string_view name, const VariableScope& scope,
    std::optional<std::string_view> own_intermediate,
    const std::set<std::uint64_t>* allowed_columns, std::vector<std::uint64_t>& reads) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    const auto found = scope.scope.bare_names.find(name);
    if (found == scope.scope.bare_names.end()) return std::nullopt;
    const std::uint64_t column = found->second.position;
    // A null set means no restriction. The test comes before the push so that a refused column
    // leaves no trace in `reads`.
    if (allowed_columns != nullptr && !allowed_columns->contains(column)) return std::nullopt;
    reads.push_back(column);
    return variable_reference::Column{column, range_type_of(found->second.type)};
  }
  const std::string_view prefix = name.substr(0, dot);
  // With two dots, as in "a.b.c", the prefix is "a" and the field searched for is "b.c".
  const std::string_view rest = name.substr(dot + 1);
  for (std::size_t source_idx = 0; source_idx < scope.sources.size(); ++source_idx) {
    if (scope.sources[source_idx].name == prefix) {
      return resolve_source_variable(scope, source_idx, rest);
    }
  }
  for (std::size_t position = 0; position < scope.intermediates.size(); ++position) {
    const VariableIntermediate& intermediate = scope.intermediates[position];
    // Skipping a failed entry lets a later intermediate with the same id still match, or the scope
    // lookup below answer.
    if (intermediate.kind == IntermediateDonorKind::Failed || intermediate.id != prefix) continue;
    return resolve_intermediate_variable(scope, position, rest, own_intermediate, reads);
  }
  const std::optional<DottedNameHit> hit = lookup_dotted_name(scope.scope, name);
  // A hit that carries a source link is refused; any other is a field of the unnumbered source,
  // hence ordinal 0.
  if (!hit || hit->source_link) return std::nullopt;
  return variable_reference::SourceField{0, hit->column.position, range_type_of(hit->column.type)};
}

bool is_undeclared_plain_name(std::string_view name, const TypingScope& scope) {
  return name.find('.') == std::string_view::npos && !lookup_dotted_name(scope, name);
}

}  // namespace quelt
