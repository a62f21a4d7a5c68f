// Ordering elements so that everything an element depends on comes first,
// with the first dependency cycle met. Elements are positions 0 to n - 1;
// what they stand for, and how a cycle or a bad position is reported, is the
// caller's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

// Node i's dependencies: positions of other nodes (a node may list itself,
// and may list one dependency several times).
using DependencyGraph = std::vector<std::vector<std::uint64_t>>;

struct DependencyOrder {
  // Dependencies first. Nodes on a cycle, and every node that depends on one
  // directly or through others, are left out; without a cycle every node is
  // here exactly once.
  std::vector<std::uint64_t> order;
  // The first cycle the traversal meets, rotated to start at its smallest
  // position and closed by repeating that position.
  std::optional<std::vector<std::uint64_t>> cycle;
  friend bool operator==(const DependencyOrder&, const DependencyOrder&) = default;
};

// A dependency that names no node (at or beyond n).
struct InvalidDependency {
  std::uint64_t node = 0;
  std::uint64_t dependency = 0;
  friend bool operator==(const InvalidDependency&, const InvalidDependency&) = default;
};
// InvalidDependency { node: 1, dependency: 4 }
std::string to_debug_string(const InvalidDependency& error);

// Checks every dependency against n = lists.size(), node order then list
// order, and orders a copy of the lists. The first bad dependency is the
// answer even when the graph also has a cycle.
std::expected<DependencyOrder, InvalidDependency> analyze_dependencies(
    std::span<const std::vector<std::uint64_t>> lists);

// Orders the graph; among ready nodes the smallest position always comes
// next. Every dependency must be below the node count (a broken invariant
// otherwise). The traversal keeps its own stack, so deep chains cannot
// exhaust the thread's stack.
DependencyOrder order_dependency_graph(DependencyGraph graph);

// The first (node, dependency) with dependency >= n; a node without a list
// has no dependencies.
std::optional<InvalidDependency> first_invalid_dependency(
    std::span<const std::optional<std::vector<std::uint64_t>>> lists, std::uint64_t n);

// One path an owner claims: everything at or below `path`.
struct PathOwnerEntry {
  std::string_view path;
  std::uint64_t owner = 0;
};

// Whether a spec path `owner` owns `path`: equal to it, or a proper prefix
// of it followed by "." or "[".
bool spec_path_owns(std::string_view owner, std::string_view path);

// The entry that owns `path` (`path_of` gives an entry's path): among the
// entries that own it the longest wins, and between two of one length the
// later. Null when none does.
template <class Entry, class PathOf>
const Entry* find_owning_entry(std::span<const Entry> entries, std::string_view path,
                               PathOf path_of) {
  const Entry* winner = nullptr;
  std::size_t winner_size = 0;
  for (const Entry& entry : entries) {
    const std::string_view owner = path_of(entry);
    if (!spec_path_owns(owner, path)) continue;
    if (winner == nullptr || owner.size() >= winner_size) {
      winner = &entry;
      winner_size = owner.size();
    }
  }
  return winner;
}

// The owner of `path` by `find_owning_entry`; nothing when no entry owns it
// or the winner's owner is beyond `owners`.
std::optional<std::string_view> find_path_owner(std::span<const PathOwnerEntry> entries,
                                                std::span<const std::string_view> owners,
                                                std::string_view path);

}  // namespace quelt
