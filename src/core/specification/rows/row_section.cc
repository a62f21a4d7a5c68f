/*
 * Helpers over the row records: they name phases, condense templates into summaries and then into
 * grouped summaries, and map declared positions to bound ones.
 */
#include "core/specification/rows/row_section.h"

#include <algorithm>

#include "core/internal_error.h"

namespace quelt::rows {

std::string_view phase_word_text(PhaseWord word) {
  switch (word) {
    case PhaseWord::RowConstruction:
      return "row_construction";
    case PhaseWord::RowFilter:
      return "row_filter";
    case PhaseWord::GroupedRowFilter:
      return "grouped_row_filter";
    case PhaseWord::ColumnDerivation:
      return "column_derivation";
    case PhaseWord::WindowDerivation:
      return "window_derivation";
    case PhaseWord::CompletedPriorRowTemplate:
      return "completed_prior_row_template";
  }
  // Reached only by a value outside the enumerators, since each case returns.
  internal_error("phase word out of range");
}

bool RowTemplate::derives(std::size_t position) const {
  return std::ranges::any_of(derivations, [position](const TemplateDerivation& derivation) {
    return derivation.position == position;
  });
}

RowSummary summarize_row_template(const RowTemplate& row) {
  RowSummary summary{row.id, row.dataset, row.group_by, {}};
  summary.derived_positions.reserve(row.derivations.size());
  for (const TemplateDerivation& derivation : row.derivations) {
    summary.derived_positions.push_back(derivation.position);
  }
  return summary;
}

std::vector<GroupedRowSummary> grouped_row_summaries(const std::vector<RowSummary>& summaries) {
  std::vector<GroupedRowSummary> grouped;
  for (const RowSummary& summary : summaries) {
    // Tests whether the keys are present, not whether there are any: an empty `group_by` list
    // still counts as grouped.
    if (summary.group_by) grouped.push_back(GroupedRowSummary{summary.dataset, *summary.group_by});
  }
  return grouped;
}

std::uint8_t driver_form(const DriverPart& driver) {
  // The form number is the alternative's index in `DriverPart`, so reordering that variant would
  // change the numbers.
  return static_cast<std::uint8_t>(driver.index());
}

std::optional<std::size_t> bound_template_position(std::span<const TemplateBinding> bindings,
                                                   std::size_t position) {
  // The range test must come first, as it guards the indexing. With templates bound, skipped,
  // bound, `bound_before` is 0, 1, 1: position 2 gives 1, and position 1 gives none.
  if (position >= bindings.size() || !bindings[position].bound) return std::nullopt;
  return bindings[position].bound_before;
}

}  // namespace quelt::rows
