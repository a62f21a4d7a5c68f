/*
 * Drains a PlanKeyWalk over a small map of plans and checks which keys come out, and in what
 * order, for several exclusion lists. The walk keeps its position between calls, so one walk is
 * passed to each call until no key is left.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "facade/host/plan_keys.h"

namespace quelt {
namespace {

std::vector<PlanKey> unlisted(const std::map<PlanKey, int>& plans,
                              std::vector<std::optional<PlanKey>> exclusions) {
  PlanKeyWalk walk(plans);
  std::vector<PlanKey> keys;
  while (std::optional<PlanKey> key = next_unlisted_plan_key(walk, exclusions)) {
    keys.push_back(*key);
  }
  return keys;
}

TEST(PlanKeys, WalkSkipsTheListedKeys) {
  const PlanKey a{"A", std::nullopt};
  const PlanKey ap{"A", "P"};
  const PlanKey b{"B", std::nullopt};
  // Inserted out of order: the map orders A before A with a project, then B.
  const std::map<PlanKey, int> plans = {{b, 3}, {ap, 2}, {a, 1}};
  struct Case {
    std::vector<std::optional<PlanKey>> exclusions;
    std::vector<PlanKey> expected;
  };
  // An empty optional excludes nothing, and neither does a key that the map lacks, such as A with
  // project Q.
  const Case cases[] = {
      {{ap}, {a, b}},
      {{}, {a, ap, b}},
      {{std::nullopt, std::nullopt}, {a, ap, b}},
      {{a}, {ap, b}},
      {{PlanKey{"A", "Q"}, PlanKey{"AB", std::nullopt}}, {a, ap, b}},
      {{a, ap, b}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(unlisted(plans, c.exclusions), c.expected);
  // The specification is compared before the project. Joined as plain text, A with Z would give
  // "AZ" and sort after "AB"; as a key it sorts before.
  EXPECT_LT((PlanKey{"A", std::nullopt}), (PlanKey{"AB", std::nullopt}));
  EXPECT_LT((PlanKey{"A", "Z"}), (PlanKey{"AB", std::nullopt}));
}

}  // namespace
}  // namespace quelt
