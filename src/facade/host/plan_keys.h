// The keys of the plans holder, and the walk a project run uses to find the
// compiled plans that none of its members names any more.
#pragma once

#include <compare>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quelt {

// Ordered by specification path (bytewise, a proper prefix first), then a
// key without project before one with it, then by project path.
struct PlanKey {
  std::string specification;
  std::optional<std::string> project;
  friend auto operator<=>(const PlanKey&, const PlanKey&) = default;
  friend bool operator==(const PlanKey&, const PlanKey&) = default;
};

// An in-order walk over the keys of the plans holder's map. It borrows the
// map, which must not change while the walk is in use.
class PlanKeyWalk {
 public:
  template <class Map>
  explicit PlanKeyWalk(const Map& plans) {
    keys_.reserve(plans.size());
    for (const auto& entry : plans) keys_.push_back(&entry.first);
  }
  const PlanKey* next() { return next_ < keys_.size() ? keys_[next_++] : nullptr; }

 private:
  std::vector<const PlanKey*> keys_;
  std::size_t next_ = 0;
};

// The next key of the walk that no exclusion entry names (an absent entry
// names none), as an owned copy; none when the walk is exhausted.
std::optional<PlanKey> next_unlisted_plan_key(PlanKeyWalk& walk,
                                              std::span<const std::optional<PlanKey>> exclusions);

}  // namespace quelt
