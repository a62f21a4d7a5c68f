// Conversions over lists that other services hand to the project services:
// the best path layer mark for an issue's spec path, and the Define
// composition's row per captured dataset. Both only choose or point: no
// text, document or specification is copied.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "application/issue_location/spec_path_text.h"
#include "core/submission_composition/dataset_composition.h"

namespace quelt {

struct LoadedSpecification;

// From this layer of a source on, the spec path is written: layers of a
// lower number are not searched for it.
struct PathLayerMark {
  std::vector<PathTextSegment> path;
  std::uint64_t layer = 0;
};

// A mark matches a target whose first segments are the mark's own; keys
// compare by bytes, positions by number, and a key never equals a
// position. A mark with an empty path matches every target.
bool layer_mark_matches(const PathLayerMark& mark, std::span<const PathTextSegment> target);

// The mark of `marks` with the most segments matching `target`, among
// those the greatest layer, among those the last in list order; none when
// no mark matches (the locator then searches every layer).
const PathLayerMark* select_layer_mark(std::span<const PathLayerMark> marks,
                                       std::span<const PathTextSegment> target);

// One Define composition row per captured dataset, in dataset order: its
// document, decoded specification and entry path, with its output location
// and optional relative location. The three lists are filled together, one
// element per dataset: unequal lengths are a broken invariant. The rows
// point into `specifications`, which must outlive them.
std::vector<SpecificationEntry> collect_captured_datasets(
    std::span<const LoadedSpecification* const> specifications,
    std::span<const std::string> output_locations,
    std::span<const std::optional<std::string>> relative_locations);

}  // namespace quelt
