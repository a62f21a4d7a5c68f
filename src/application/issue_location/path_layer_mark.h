// The layer from which a spec path of a composed specification is written:
// each mark says that the element at its path came from one layer of the
// inheritance chain, so that earlier layers, whose text for that path the
// composition set aside, are not searched for it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "application/issue_location/spec_path_text.h"

namespace quelt {

struct PathLayerMark {
  std::vector<PathTextSegment> path;
  // The chain ordinal of the layer that supplied the element at `path`.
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

}  // namespace quelt
