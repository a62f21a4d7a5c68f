/*
 * Checks the graph ordering that puts dependencies before the nodes that need them, and the lookup
 * that maps a dotted path to its owner. The graph holds one list per node with the positions that
 * node depends on. order_dependency_graph requires every position to be in range, while
 * analyze_dependencies tests the range first and returns an error value.
 */
#include "core/dependency_analysis/dependency_order.h"

#include <gtest/gtest.h>

#include "core/internal_error.h"

namespace quelt {
namespace {

using Positions = std::vector<std::uint64_t>;

// Among nodes whose dependencies are all placed, the lowest position goes next. With {{2}, {}, {}}
// nodes 1 and 2 are ready, 1 is taken, then 2, and only then is 0 released, giving 1, 2, 0.
TEST(DependencyOrder, OrdersAndReportsTheFirstCycle) {
  struct Case {
    const char* name;
    DependencyGraph graph;
    Positions order;
    // A cycle repeats its first node at the end, so a node depending on itself gives two entries.
    // It is absent when every node could be ordered.
    std::optional<Positions> cycle;
  };
  const Case cases[] = {
      {"no nodes", {}, {}, std::nullopt},
      {"independent nodes come in position order", {{}, {}, {}}, {0, 1, 2}, std::nullopt},
      {"smallest ready node next", {{2}, {}, {}}, {1, 2, 0}, std::nullopt},
      {"a chain runs dependencies first", {{1}, {2}, {}}, {2, 1, 0}, std::nullopt},
      {"a node listing itself", {{}, {1}, {1}}, {0}, Positions{1, 1}},
      {"a repeated dependency releases once", {{1, 1}, {}}, {1, 0}, std::nullopt},
      // 3 depends on 1, 1 on 2, 2 on 3; node 0 stands alone.
      {"a cycle starts at its smallest member", {{}, {2}, {3}, {1}}, {0}, Positions{1, 2, 3, 1}},
      {"only the first of two cycles is reported, neither is ordered",
       {{1}, {0}, {3}, {2}, {}},
       {4},
       Positions{0, 1, 0}},
      {"dependents of a cycle stay out", {{0}, {0}, {}}, {2}, Positions{0, 0}},
  };
  for (const Case& c : cases) {
    const DependencyOrder answer = order_dependency_graph(c.graph);
    EXPECT_EQ(answer.order, c.order) << c.name;
    EXPECT_EQ(answer.cycle, c.cycle) << c.name;
  }
}

// Builds one ring of 200,000 nodes, each depending on the next and the last on node 0. A walk that
// recursed once per node would need that many stack frames.
TEST(DependencyOrder, DeepChainsNeedNoNativeStack) {
  constexpr std::uint64_t kNodes = 200'000;
  DependencyGraph graph(kNodes);
  for (std::uint64_t node = 0; node + 1 < kNodes; ++node) graph[node] = {node + 1};
  graph[kNodes - 1] = {0};
  const DependencyOrder answer = order_dependency_graph(std::move(graph));
  ASSERT_TRUE(answer.cycle.has_value());
  // The ring's nodes plus the repeated start.
  EXPECT_EQ(answer.cycle->size(), kNodes + 1);
  EXPECT_EQ(answer.cycle->front(), 0u);
  EXPECT_EQ((*answer.cycle)[1], 1u);
  EXPECT_TRUE(answer.order.empty());
}

TEST(DependencyOrder, ValidatingEntryReportsTheFirstBadDependency) {
  // Node 0 forms a cycle with itself, but the bad dependency wins.
  const std::vector<Positions> lists = {{0}, {1, 3, 7}};
  // With two nodes the valid positions are 0 and 1, so both 3 and 7 in the second list are bad,
  // and 3 comes first.
  const auto answer = analyze_dependencies(lists);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), (InvalidDependency{1, 3}));
  EXPECT_EQ(to_debug_string(answer.error()), "InvalidDependency { node: 1, dependency: 3 }");

  const std::vector<Positions> fine = {{1}, {}};
  EXPECT_EQ(analyze_dependencies(fine), (DependencyOrder{{1, 0}, std::nullopt}));
}

TEST(DependencyOrder, DirectCallerMustKeepDependenciesInRange) {
  // A single node depending on position 1, one past the end.
  EXPECT_THROW(order_dependency_graph({{1}}), InternalError);
}

TEST(DependencyOrder, FirstInvalidDependencySkipsAbsentLists) {
  const std::vector<std::optional<Positions>> lists = {std::nullopt, Positions{0, 2}, Positions{9}};
  // The limit is exclusive, so 2 is refused when the limit is 2. The absent list still counts as
  // position 0, which is why the reported node is 1.
  EXPECT_EQ(first_invalid_dependency(lists, 2), (InvalidDependency{1, 2}));
  EXPECT_EQ(first_invalid_dependency(lists, 10), std::nullopt);
}

// An entry matches when the path ends right after it or goes on with a dot or a bracket.
// "columnsX" merely starts with the same letters and finds nothing. The number in each entry is an
// index into the owner list.
TEST(PathOwner, LongestMatchingPathAtASegmentBoundaryWins) {
  const std::string_view owners[] = {"whole columns", "AGE column", "later AGE"};
  const PathOwnerEntry entries[] = {{"columns", 0}, {"columns.AGE", 1}, {"rows", 7}};
  EXPECT_EQ(find_path_owner(entries, owners, "columns.AGE.label"), "AGE column");
  EXPECT_EQ(find_path_owner(entries, owners, "columns[3]"), "whole columns");
  EXPECT_EQ(find_path_owner(entries, owners, "columns"), "whole columns");
  EXPECT_EQ(find_path_owner(entries, owners, "columnsX"), std::nullopt);
  // An owner beyond the owner list answers nothing.
  EXPECT_EQ(find_path_owner(entries, owners, "rows.x"), std::nullopt);

  // Of two entries with the same path, the later one wins.
  const PathOwnerEntry tied[] = {{"columns.AGE", 1}, {"columns.AGE", 2}};
  EXPECT_EQ(find_path_owner(tied, owners, "columns.AGE"), "later AGE");
}

}  // namespace
}  // namespace quelt
