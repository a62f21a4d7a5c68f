/*
 * Finds the mark whose path is the longest prefix of a target path, so that a mark on an element
 * overrides one on its parent.
 */
#include "application/issue_location/path_layer_mark.h"

#include <algorithm>

namespace quelt {

bool layer_mark_matches(const PathLayerMark& mark, std::span<const PathTextSegment> target) {
  if (mark.path.size() > target.size()) return false;
  return std::equal(mark.path.begin(), mark.path.end(), target.begin(),
                    [](const PathTextSegment& left, const PathTextSegment& right) {
                      if (left.is_key != right.is_key) return false;
                      // Only the member that `is_key` selects is compared; the other one carries
                      // no meaning.
                      return left.is_key ? left.key == right.key : left.position == right.position;
                    });
}

const PathLayerMark* select_layer_mark(std::span<const PathLayerMark> marks,
                                       std::span<const PathTextSegment> target) {
  const PathLayerMark* best = nullptr;
  // Length counts before layer: for `rows[0].label`, a mark at `rows[0]` with layer 1 beats one at
  // `rows` with layer 2.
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

}  // namespace quelt
