/*
 * Finds a first cycle and a dependencies-first order for a graph of positions, and matches spec
 * paths to their owners. order_dependency_graph normalizes the lists, then runs the cycle search
 * and the ordering separately over the same graph, so a cyclic graph still yields an order for the
 * nodes it does not block. The range checks stand apart for callers whose positions are not yet
 * known to be valid.
 */
#include "core/dependency_analysis/dependency_order.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

#include <fmt/format.h>

#include "core/internal_error.h"

namespace quelt {
namespace {

// Active marks a node on the current stack, so reaching one again closes a cycle. A Finished node
// has had all its dependencies explored without meeting one and needs no second visit.
enum class VisitState : std::uint8_t { NotVisited, Active, Finished };

// Sorts each list ascending and removes repeats, so that a dependency listed
// twice releases its dependent once.
void normalize_dependency_lists(DependencyGraph& graph) {
  for (std::vector<std::uint64_t>& list : graph) {
    std::sort(list.begin(), list.end());
    // std::unique drops only adjacent repeats, hence the sort: {2, 0, 2} becomes {0, 2, 2}, then
    // {0, 2}. Sorting also makes the cycle found independent of the order in which reads were
    // listed.
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
}

// The depth-first search for the first cycle, over (node, next dependency)
// pairs on an explicit stack.
std::optional<std::vector<std::uint64_t>> find_first_cycle(const DependencyGraph& graph) {
  const std::size_t n = graph.size();
  std::vector<VisitState> state(n, VisitState::NotVisited);
  std::vector<std::pair<std::uint64_t, std::size_t>> stack;
  for (std::uint64_t start = 0; start < n; ++start) {
    if (state[start] != VisitState::NotVisited) continue;
    state[start] = VisitState::Active;
    stack.emplace_back(start, 0);
    while (!stack.empty()) {
      // These refer into the top stack entry. The emplace_back below may reallocate the stack, so
      // next is advanced before it and neither name is used after it.
      auto& [node, next] = stack.back();
      const std::vector<std::uint64_t>& list = graph[node];
      if (next == list.size()) {
        state[node] = VisitState::Finished;
        stack.pop_back();
        continue;
      }
      const std::uint64_t dependency = list[next];
      ++next;
      QUELT_CHECK_LT(dependency, n, "a dependency names a node of the graph");
      if (state[dependency] == VisitState::NotVisited) {
        state[dependency] = VisitState::Active;
        stack.emplace_back(dependency, 0);
        continue;
      }
      if (state[dependency] == VisitState::Finished) continue;
      // The cycle is the part of the stack from the repeated node up. If 0 depends on 2, 2 on 1
      // and 1 on 2, the stack is 0, 2, 1 when 2 is met again; the slice {2, 1} is rotated to {1,
      // 2} and closed as {1, 2, 1}.
      const auto place = std::find_if(stack.begin(), stack.end(), [dependency](const auto& entry) {
        return entry.first == dependency;
      });
      QUELT_CHECK(place != stack.end(), "an active node is on the traversal stack");
      std::vector<std::uint64_t> cycle;
      cycle.reserve(static_cast<std::size_t>(stack.end() - place) + 1);
      for (auto entry = place; entry != stack.end(); ++entry) cycle.push_back(entry->first);
      std::rotate(cycle.begin(), std::min_element(cycle.begin(), cycle.end()), cycle.end());
      cycle.push_back(cycle.front());
      return cycle;
    }
  }
  return std::nullopt;
}

// Kahn's ordering with the smallest ready position first.
std::vector<std::uint64_t> order_ready_first(const DependencyGraph& graph) {
  const std::size_t n = graph.size();
  std::vector<std::size_t> remaining(n);
  std::vector<std::vector<std::uint64_t>> dependents(n);
  for (std::uint64_t node = 0; node < n; ++node) {
    // This counts dependencies not yet placed. It matches the number of later decrements because
    // each list entry also adds one entry to dependents.
    remaining[node] = graph[node].size();
    for (const std::uint64_t dependency : graph[node]) dependents[dependency].push_back(node);
  }
  // std::greater turns the queue into a min-heap. If 0 depends on 2 and 1 is free, the order is 1,
  // 2, 0.
  std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> ready;
  for (std::uint64_t node = 0; node < n; ++node) {
    if (remaining[node] == 0) ready.push(node);
  }
  std::vector<std::uint64_t> order;
  order.reserve(n);
  while (!ready.empty()) {
    const std::uint64_t placed = ready.top();
    ready.pop();
    order.push_back(placed);
    for (const std::uint64_t dependent : dependents[placed]) {
      // A node on a cycle never reaches zero, and so neither does anything that depends on it.
      if (--remaining[dependent] == 0) ready.push(dependent);
    }
  }
  return order;
}

}  // namespace

std::string to_debug_string(const InvalidDependency& error) {
  return fmt::format("InvalidDependency {{ node: {}, dependency: {} }}", error.node,
                     error.dependency);
}

std::expected<DependencyOrder, InvalidDependency> analyze_dependencies(
    std::span<const std::vector<std::uint64_t>> lists) {
  const std::uint64_t n = lists.size();
  for (std::uint64_t node = 0; node < n; ++node) {
    for (const std::uint64_t dependency : lists[node]) {
      if (dependency >= n) return std::unexpected(InvalidDependency{node, dependency});
    }
  }
  // The lists are copied because normalization edits them in place.
  return order_dependency_graph(DependencyGraph(lists.begin(), lists.end()));
}

DependencyOrder order_dependency_graph(DependencyGraph graph) {
  normalize_dependency_lists(graph);
  DependencyOrder answer;
  answer.cycle = find_first_cycle(graph);
  answer.order = order_ready_first(graph);
  return answer;
}

std::optional<InvalidDependency> first_invalid_dependency(
    std::span<const std::optional<std::vector<std::uint64_t>>> lists, std::uint64_t n) {
  for (std::uint64_t node = 0; node < lists.size(); ++node) {
    if (!lists[node]) continue;
    for (const std::uint64_t dependency : *lists[node]) {
      if (dependency >= n) return InvalidDependency{node, dependency};
    }
  }
  return std::nullopt;
}

bool spec_path_owns(std::string_view owner, std::string_view path) {
  if (!path.starts_with(owner)) return false;
  if (owner.size() == path.size()) return true;
  // The index is in range, since path starts with owner and is longer. Owner "a.b" owns "a.b.c"
  // and "a.b[0]" but not "a.bc".
  const char next = path[owner.size()];
  return next == '.' || next == '[';
}

std::optional<std::string_view> find_path_owner(std::span<const PathOwnerEntry> entries,
                                                std::span<const std::string_view> owners,
                                                std::string_view path) {
  const PathOwnerEntry* winner =
      find_owning_entry(entries, path, [](const PathOwnerEntry& entry) { return entry.path; });
  // An out-of-range owner on the winning entry gives nothing; a shorter matching entry is not
  // tried instead.
  if (winner == nullptr || winner->owner >= owners.size()) return std::nullopt;
  return owners[winner->owner];
}

}  // namespace quelt
