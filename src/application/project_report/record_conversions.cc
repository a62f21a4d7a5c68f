/*
 * Joins three parallel lists into one composition row per dataset, in the order given.
 */
#include "application/project_report/record_conversions.h"

#include "adapters/document_reading/specification_loading.h"
#include "core/internal_error.h"

namespace quelt {

std::vector<SpecificationEntry> collect_captured_datasets(
    std::span<const LoadedSpecification* const> specifications,
    std::span<const std::string> output_locations,
    std::span<const std::optional<std::string>> relative_locations) {
  // Checked before the loop, which uses one index for all three lists and tests no bounds.
  QUELT_CHECK_EQ(output_locations.size(), specifications.size(),
                 "an output location per captured dataset");
  QUELT_CHECK_EQ(relative_locations.size(), specifications.size(),
                 "a relative location slot per captured dataset");
  std::vector<SpecificationEntry> rows;
  rows.reserve(specifications.size());
  for (std::size_t index = 0; index < specifications.size(); ++index) {
    const LoadedSpecification* loaded = specifications[index];
    QUELT_CHECK(loaded != nullptr, "a captured dataset has its specification");
    // The reserve above covers every row, so adding one does not move the rows already filled.
    SpecificationEntry& row = rows.emplace_back();
    // Both are addresses inside the loaded specification, which is why a null entry has to be
    // stopped first.
    row.document = &loaded->prepared.composition.document;
    row.specification = &loaded->specification;
    row.source_path = loaded->entry_source.name;
    row.artifact = output_locations[index];
    row.transport_location = relative_locations[index];
  }
  return rows;
}

}  // namespace quelt
