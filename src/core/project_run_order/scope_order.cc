/*
 * Orders the positions of a producer graph, collects producer cycles and builds two diagnostics.
 * resolve_scope_producers reduces each input list to distinct producers, and both passes work on
 * that copy. The depth-first pass fills the order and records a cycle when it meets a position
 * still on its stack. The completion pass must come second: it reads the finished order to find
 * components and the recorded cycles to skip positions already covered.
 */
#include "core/project_run_order/scope_order.h"

#include <algorithm>
#include <deque>
#include <set>
#include <utility>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

// Active means the position is on the walk's stack, so meeting an Active producer closes a cycle.
enum class VisitState : std::uint8_t { Unvisited, Active, Done };

// The producers of each position, each once, in first-input order.
std::vector<std::vector<std::uint64_t>> distinct_producers(
    std::span<const std::vector<std::uint64_t>> graph) {
  std::vector<std::vector<std::uint64_t>> distinct(graph.size());
  for (std::size_t position = 0; position < graph.size(); ++position) {
    std::set<std::uint64_t> seen;
    for (const std::uint64_t producer : graph[position]) {
      // The later passes index by producer with no check of their own, so a bad position has to
      // stop here.
      QUELT_CHECK_LT(producer, graph.size(), "producer inside the graph");
      // An input list {2, 1, 2} becomes {2, 1}. A repeated edge back to an Active position would
      // otherwise report the same cycle twice.
      if (seen.insert(producer).second) distinct[position].push_back(producer);
    }
  }
  return distinct;
}

struct ProducerFrame {
  std::uint64_t position = 0;
  std::size_t next_edge = 0;
};

void depth_first_pass(const std::vector<std::vector<std::uint64_t>>& graph, ScopeOrder& result) {
  std::vector<VisitState> state(graph.size(), VisitState::Unvisited);
  std::vector<ProducerFrame> stack;
  for (std::uint64_t root = 0; root < graph.size(); ++root) {
    if (state[root] != VisitState::Unvisited) continue;
    state[root] = VisitState::Active;
    stack.push_back(ProducerFrame{root, 0});
    while (!stack.empty()) {
      ProducerFrame& top = stack.back();
      const std::vector<std::uint64_t>& producers = graph[top.position];
      if (top.next_edge == producers.size()) {
        state[top.position] = VisitState::Done;
        result.order.push_back(top.position);
        stack.pop_back();
        continue;
      }
      // The edge is advanced before any push: push_back may move the frames and leave `top`
      // dangling, so `top` is not used after it.
      const std::uint64_t producer = producers[top.next_edge++];
      if (state[producer] == VisitState::Unvisited) {
        state[producer] = VisitState::Active;
        stack.push_back(ProducerFrame{producer, 0});
      } else if (state[producer] == VisitState::Active) {
        // With 0, 1, 2 on the stack, an edge from 2 to 1 gives the cycle 1, 2; a self-loop gives a
        // cycle of one position.
        const auto from = std::ranges::find_if(
            stack, [&](const ProducerFrame& frame) { return frame.position == producer; });
        QUELT_CHECK(from != stack.end(), "active producer");
        std::vector<std::uint64_t>& cycle = result.cycles.emplace_back();
        for (auto frame = from; frame != stack.end(); ++frame) cycle.push_back(frame->position);
      }
    }
  }
}

// The strongly connected component of each position: a cycle through a
// position stays inside its component. `finish_order` is a depth-first
// post-order of the graph; the transposed graph is walked in its reverse.
std::vector<std::uint64_t> producer_components(const std::vector<std::vector<std::uint64_t>>& graph,
                                               const std::vector<std::uint64_t>& finish_order) {
  std::vector<std::vector<std::uint64_t>> consumers(graph.size());
  for (std::uint64_t position = 0; position < graph.size(); ++position) {
    for (const std::uint64_t producer : graph[position]) consumers[producer].push_back(position);
  }
  constexpr std::uint64_t kUnassigned = ~std::uint64_t{0};
  std::vector<std::uint64_t> component(graph.size(), kUnassigned);
  std::vector<std::uint64_t> stack;
  // For graph[0] = {1}, graph[1] = {0}, graph[2] = {0} the finish order is 1, 0, 2: root 2 takes
  // only itself, then root 0 takes 1. Starting from 1 instead would reach 2 through 0 and merge
  // two components.
  for (auto root = finish_order.rbegin(); root != finish_order.rend(); ++root) {
    if (component[*root] != kUnassigned) continue;
    component[*root] = *root;
    stack.push_back(*root);
    while (!stack.empty()) {
      const std::uint64_t at = stack.back();
      stack.pop_back();
      for (const std::uint64_t consumer : consumers[at]) {
        if (component[consumer] != kUnassigned) continue;
        component[consumer] = *root;
        stack.push_back(consumer);
      }
    }
  }
  return component;
}

// A breadth-first search from `start` back to it, inside its component:
// the cycle start, then the search-tree path to the position whose edge
// closes it; empty when none.
std::vector<std::uint64_t> cycle_through(const std::vector<std::vector<std::uint64_t>>& graph,
                                         const std::vector<std::uint64_t>& component,
                                         std::uint64_t start) {
  constexpr std::uint64_t kNoParent = ~std::uint64_t{0};
  std::vector<std::uint64_t> parent(graph.size(), kNoParent);
  std::vector<bool> visited(graph.size(), false);
  std::deque<std::uint64_t> queue{start};
  while (!queue.empty()) {
    const std::uint64_t at = queue.front();
    queue.pop_front();
    for (const std::uint64_t producer : graph[at]) {
      // `start` is never marked visited, so this test has to come first; its parent stays unset
      // and the walk back ends there. For a cycle from 0 over 2 and 1, the steps collected are 1,
      // 2, 0, reversed to 0, 2, 1.
      if (producer == start) {
        std::vector<std::uint64_t> path;
        for (std::uint64_t step = at; step != start; step = parent[step]) path.push_back(step);
        path.push_back(start);
        std::ranges::reverse(path);
        QUELT_CHECK(!path.empty(), "nonempty path");
        return path;
      }
      // A position of another component never leads back to `start`.
      if (visited[producer] || component[producer] != component[start]) continue;
      visited[producer] = true;
      parent[producer] = at;
      queue.push_back(producer);
    }
  }
  return {};
}

// Finds cycles the first pass walks past. With graph[0] = {1, 2}, graph[1] = {0}, graph[2] = {1},
// the first pass records 0, 1 and then sees 1 as Done when it comes from 2. Here 2 is not yet on a
// cycle, its component has three positions, and the search adds 2, 1, 0. Positions already covered
// start no search, so not every possible cycle is listed.
void completion_pass(const std::vector<std::vector<std::uint64_t>>& graph, ScopeOrder& result) {
  const std::vector<std::uint64_t> component = producer_components(graph, result.order);
  std::vector<std::uint64_t> component_size(graph.size(), 0);
  for (const std::uint64_t root : component) ++component_size[root];
  std::vector<bool> on_cycle(graph.size(), false);
  for (const std::vector<std::uint64_t>& cycle : result.cycles) {
    for (const std::uint64_t position : cycle) on_cycle[position] = true;
  }
  for (std::uint64_t start = 0; start < graph.size(); ++start) {
    // A position alone in its component lies on a cycle only through a
    // self-loop, which the first pass has found.
    if (on_cycle[start] || component_size[component[start]] < 2) continue;
    std::vector<std::uint64_t> cycle = cycle_through(graph, component, start);
    if (cycle.empty()) continue;
    // Marking the whole cycle keeps a later start on it from reporting it again.
    for (const std::uint64_t position : cycle) on_cycle[position] = true;
    result.cycles.push_back(std::move(cycle));
  }
}

}  // namespace

// The order is complete even when there are cycles, but inside a cycle some position precedes one
// of its producers: two specifications that read each other come out as 1, 0. Callers have to look
// at `cycles` before relying on the order.
ScopeOrder resolve_scope_producers(std::span<const std::vector<std::uint64_t>> graph) {
  const std::vector<std::vector<std::uint64_t>> producers = distinct_producers(graph);
  ScopeOrder result;
  result.order.reserve(graph.size());
  depth_first_pass(producers, result);
  completion_pass(producers, result);
  return result;
}

Diagnostic unknown_name_diagnostic(std::string_view name, std::span<const std::string> available) {
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::ProjectUnknownName;
  // The set sorts and removes duplicates in one step; it holds views into `available`, not copies.
  const std::set<std::string_view> sorted(available.begin(), available.end());
  JsonArray names;
  names.reserve(sorted.size());
  for (const std::string_view each : sorted) names.push_back(json_string_value(each));
  diagnostic.with("name", json_string_value(name)).with("available", JsonValue::array(std::move(names)));
  return diagnostic;
}

Diagnostic nothing_to_save_diagnostic(SaveOperation operation) {
  Diagnostic diagnostic;
  // One flag picks both the code and the word, so the two cannot disagree.
  const bool run = operation == SaveOperation::Run;
  diagnostic.code = run ? DiagnosticKind::ProjectRunNothingToSave
                        : DiagnosticKind::ProjectSubmissionNothingToSave;
  diagnostic.with("operation", json_string_value(run ? "run" : "submission"));
  return diagnostic;
}

}  // namespace quelt
