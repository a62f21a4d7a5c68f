#include "application/project_report/record_conversions.h"

#include <algorithm>

#include "adapters/document/specification_loading.h"
#include "core/internal_error.h"

namespace quelt {

bool layer_mark_matches(const PathLayerMark& mark, std::span<const PathTextSegment> target) {
  if (mark.path.size() > target.size()) return false;
  return std::equal(mark.path.begin(), mark.path.end(), target.begin(),
                    [](const PathTextSegment& left, const PathTextSegment& right) {
                      if (left.is_key != right.is_key) return false;
                      return left.is_key ? left.key == right.key : left.position == right.position;
                    });
}

const PathLayerMark* select_layer_mark(std::span<const PathLayerMark> marks,
                                       std::span<const PathTextSegment> target) {
  const PathLayerMark* best = nullptr;
  for (const PathLayerMark& mark : marks) {
    if (!layer_mark_matches(mark, target)) continue;
    // Later marks win ties of depth and layer.
    if (best == nullptr || mark.path.size() > best->path.size() ||
        (mark.path.size() == best->path.size() && mark.layer >= best->layer)) {
      best = &mark;
    }
  }
  return best;
}

std::vector<SpecificationEntry> collect_captured_datasets(
    std::span<const LoadedSpecification* const> specifications,
    std::span<const std::string> output_locations,
    std::span<const std::optional<std::string>> relative_locations) {
  QUELT_CHECK_EQ(output_locations.size(), specifications.size(),
                 "an output location per captured dataset");
  QUELT_CHECK_EQ(relative_locations.size(), specifications.size(),
                 "a relative location slot per captured dataset");
  std::vector<SpecificationEntry> rows;
  rows.reserve(specifications.size());
  for (std::size_t index = 0; index < specifications.size(); ++index) {
    const LoadedSpecification* loaded = specifications[index];
    QUELT_CHECK(loaded != nullptr, "a captured dataset has its specification");
    SpecificationEntry& row = rows.emplace_back();
    row.document = &loaded->prepared.composition.document;
    row.specification = &loaded->specification;
    row.source_path = loaded->entry_source.name;
    row.artifact = output_locations[index];
    row.transport_location = relative_locations[index];
  }
  return rows;
}

}  // namespace quelt
