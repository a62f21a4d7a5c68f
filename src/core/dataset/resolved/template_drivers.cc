/*
 * Decides whether a declared source can hand over its records unchanged as driver rows, and if so
 * gives its position in the declaration's list of intermediates. The two functions that take the
 * declaration run their checks first and only then call shared_input_intermediate, which reuses a
 * matching entry or appends one, so a refusal leaves the declaration as it was. The returned
 * positions are indices into that list and stay right only while entries are added at its end.
 */
#include "core/dataset/resolved/template_drivers.h"

#include <optional>
#include <string>
#include <utility>

#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/plan_builder.h"
#include "core/specification/row_analysis/dataset_description.h"

namespace quelt::resolved {

namespace {

// The input whose records the intermediate at `source` reads whole: its
// columns are the input's, in the input's order, and it neither selects,
// extends, filters nor renames them. None otherwise.
std::optional<std::size_t> plain_input_of(const rows::DatasetDescription& description,
                                          std::size_t source) {
  if (source >= description.bound_sources.size()) return std::nullopt;
  const binder::BoundSource& entry = description.bound_sources[source];
  // driving_intermediate dereferences `lookup` once an input comes back from here, so a source
  // without one has to be turned away.
  if (entry.base != binder::SourceBase::Named || !entry.lookup.has_value()) return std::nullopt;
  if (entry.filtered || entry.extension.has_value() || entry.projection.has_value() ||
      entry.override_columns.has_value()) {
    return std::nullopt;
  }
  // A driver is matched to no current row: a key, range or nearest clause
  // would have nothing to match against.
  const binder::IntermediateLookup& lookup = *entry.lookup;
  if (!lookup.keys.empty() || lookup.nearest_to.has_value() || lookup.range.has_value()) {
    return std::nullopt;
  }
  for (std::size_t input_idx = 0; input_idx < description.input_columns.size(); ++input_idx) {
    const binder::InputEntry& input = description.input_columns[input_idx];
    if (input.name != entry.name) continue;
    // The first input with the entry's name settles the answer: a mismatch in its columns ends the
    // search instead of trying later inputs.
    if (input.columns.size() != entry.columns.size()) return std::nullopt;
    // Names are compared position by position, so an input with columns A, B does not match an
    // entry that lists B, A.
    for (std::size_t column_idx = 0; column_idx < input.columns.size(); ++column_idx) {
      if (input.columns[column_idx].name != entry.columns[column_idx].name) return std::nullopt;
    }
    return input_idx;
  }
  return std::nullopt;
}

// The intermediate named `name` over input `input`, appended unless the
// declaration holds it already.
DrivingIntermediate shared_input_intermediate(const std::string& name, std::uint64_t input,
                                              std::uint64_t input_number,
                                              analysed::AnalyzedDeclaration& declaration) {
  // Name, form and input must all agree, so the same name over another input gets an entry of its
  // own.
  for (std::size_t position = 0; position < declaration.intermediates.size(); ++position) {
    const analysed::BoundIntermediate& known = declaration.intermediates[position];
    if (known.name == name && known.dataset_form == RelationSourceKind::Input &&
        known.input == input) {
      return DrivingIntermediate{position, input_number};
    }
  }
  analysed::BoundIntermediate intermediate;
  intermediate.name = name;
  intermediate.dataset_form = RelationSourceKind::Input;
  intermediate.input = input;
  declaration.intermediates.push_back(std::move(intermediate));
  // The position is read after the append: with two entries before, the size is now 3 and the new
  // one sits at 2.
  return DrivingIntermediate{declaration.intermediates.size() - 1, input_number};
}

}  // namespace

std::optional<std::size_t> driving_intermediate_input(const rows::DatasetDescription& description,
                                                      std::size_t source) {
  return plain_input_of(description, source);
}

std::expected<DrivingIntermediate, ResolutionError> pair_driving_intermediate(
    const rows::DatasetDescription& description, std::size_t source,
    std::uint64_t template_position, analysed::AnalyzedDeclaration& declaration) {
  const auto refused = [&] {
    return std::unexpected(unsupported_at("pair driver outside the plan", template_position));
  };
  if (source >= description.bound_sources.size()) return refused();
  const binder::BoundSource& entry = description.bound_sources[source];
  if (entry.base != binder::SourceBase::Record) return refused();
  // Starts past the inputs the description knows: with 2 of them and 4 in the declaration,
  // positions 2 and 3 are tried.
  for (std::size_t input = description.input_columns.size(); input < declaration.inputs.size();
       ++input) {
    const analysed::Input& slot = declaration.inputs[input];
    if (slot.name != entry.name) continue;
    if (slot.fields.size() != entry.columns.size()) return refused();
    return shared_input_intermediate(entry.name, input, 0, declaration);
  }
  return refused();
}

std::expected<DrivingIntermediate, ResolutionError> driving_intermediate(
    const rows::DatasetDescription& description, std::size_t source,
    std::uint64_t template_position, analysed::AnalyzedDeclaration& declaration) {
  const std::optional<std::size_t> input = plain_input_of(description, source);
  if (!input.has_value()) {
    return std::unexpected(unsupported_at("intermediate driver outside the plan", template_position));
  }
  // plain_input_of has checked both `source` and `lookup`. The number is one above the input's
  // position, so input 0 becomes 1 and 0 stays free for the own source.
  return shared_input_intermediate(description.bound_sources[source].lookup->id, *input,
                                   *input + 1, declaration);
}

}  // namespace quelt::resolved
