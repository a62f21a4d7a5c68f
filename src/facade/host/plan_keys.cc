/*
 * Advances a walk past keys found among the exclusions; a later call resumes after the key last
 * returned.
 */
#include "facade/host/plan_keys.h"

#include <algorithm>

namespace quelt {

std::optional<PlanKey> next_unlisted_plan_key(PlanKeyWalk& walk,
                                              std::span<const std::optional<PlanKey>> exclusions) {
  while (const PlanKey* key = walk.next()) {
    bool listed = std::any_of(exclusions.begin(), exclusions.end(),
                              [key](const std::optional<PlanKey>& entry) {
                                return entry.has_value() && *entry == *key;
                              });
    // Copied, because the pointer refers into the map and dangles once that entry is erased.
    if (!listed) return *key;
  }
  return std::nullopt;
}

}  // namespace quelt
