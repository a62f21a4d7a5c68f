/*
 * Checks the declared positions, orders the derived columns and collects what is wrong with their
 * reads. Positions are settled first because the later steps index vectors by them unchecked. The
 * reads between derived columns then go through order_dependency_graph, whose cycle becomes the
 * first finding, and a second pass over the declared reads adds the rest. A bad position or
 * repeated key ends the call with an error, while a cycle or misplaced read is reported beside the
 * order.
 */
#include "core/dependency_analysis/column_dependencies.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quelt {

std::string to_debug_string(const ColumnDependencyFinding& finding) {
  namespace f = column_dependency_finding;
  if (const auto* cycle = std::get_if<f::Cycle>(&finding)) {
    return fmt::format("Cycle {{ columns: [{}] }}", fmt::join(cycle->columns, ", "));
  }
  if (const auto* forward = std::get_if<f::ForwardReference>(&finding)) {
    return fmt::format("ForwardReference {{ column: {}, dependency: {} }}", forward->column,
                       forward->dependency);
  }
  if (const auto* missing = std::get_if<f::MissingKeyDerivation>(&finding)) {
    return fmt::format("MissingKeyDerivation {{ column: {} }}", missing->column);
  }
  // std::get throws on another alternative, so this branch relies on the tests above covering the
  // rest of the variant.
  const auto& key = std::get<f::KeyDependency>(finding);
  return fmt::format("KeyDependency {{ column: {}, dependency: {} }}", key.column,
                     key.dependency);
}

std::string to_debug_string(const ColumnDependencyError& error) {
  namespace e = column_dependency_error;
  if (const auto* graph = std::get_if<e::Graph>(&error)) {
    return fmt::format("Graph({})", to_debug_string(graph->dependency));
  }
  if (const auto* invalid = std::get_if<e::InvalidKey>(&error)) {
    return fmt::format("InvalidKey {{ key: {} }}", invalid->key);
  }
  return fmt::format("DuplicateKey {{ key: {} }}", std::get<e::DuplicateKey>(error).key);
}

std::expected<ColumnDependencies, ColumnDependencyError> analyze_column_dependencies(
    std::span<const std::optional<std::vector<std::uint64_t>>> columns,
    std::span<const std::uint64_t> keys, ColumnDependencyMode mode) {
  const std::uint64_t n = columns.size();
  if (const auto invalid = first_invalid_dependency(columns, n)) {
    return std::unexpected(column_dependency_error::Graph{*invalid});
  }
  std::vector<bool> is_key(n, false);
  for (const std::uint64_t key : keys) {
    // The range test must precede the lookup in is_key. With four columns, keys {1, 4} are refused
    // at 4 and {1, 1} at the second 1.
    if (key >= n) return std::unexpected(column_dependency_error::InvalidKey{key});
    if (is_key[key]) return std::unexpected(column_dependency_error::DuplicateKey{key});
    is_key[key] = true;
  }
  const auto derived = [&columns](std::uint64_t column) { return columns[column].has_value(); };

  DependencyGraph graph(n);
  for (std::uint64_t column = 0; column < n; ++column) {
    if (!derived(column)) continue;
    for (const std::uint64_t read : *columns[column]) {
      // With column 0 underived and column 1 reading {0, 1}, graph[1] becomes {1}, which the
      // ordering reports as the cycle 1, 1.
      if (derived(read)) graph[column].push_back(read);
    }
  }
  DependencyOrder ordered = order_dependency_graph(std::move(graph));

  ColumnDependencies answer;
  std::vector<bool> on_cycle(n, false);
  if (ordered.cycle) {
    // The marks are set before the list is moved into the finding.
    for (const std::uint64_t column : *ordered.cycle) on_cycle[column] = true;
    answer.findings.emplace_back(column_dependency_finding::Cycle{std::move(*ordered.cycle)});
  }
  for (std::uint64_t column = 0; column < n; ++column) {
    // Columns of the reported cycle get no forward references, whatever they read; those on a
    // further cycle are still checked.
    if (on_cycle[column] || !derived(column)) continue;
    for (const std::uint64_t read : *columns[column]) {
      if (read < column) continue;
      // The rows analysis lets any key column be read ahead of its place; the
      // binding only an underived one, whose values exist before any step.
      const bool allowed = mode == ColumnDependencyMode::Analysis ? is_key[read]
                                                                  : is_key[read] && !derived(read);
      if (!allowed) {
        answer.findings.emplace_back(column_dependency_finding::ForwardReference{column, read});
      }
    }
  }
  if (mode == ColumnDependencyMode::Analysis) {
    for (const std::uint64_t key : keys) {
      if (!derived(key)) {
        answer.findings.emplace_back(column_dependency_finding::MissingKeyDerivation{key});
        continue;
      }
      for (const std::uint64_t read : *columns[key]) {
        if (!is_key[read]) {
          answer.findings.emplace_back(column_dependency_finding::KeyDependency{key, read});
        }
      }
    }
  }
  answer.order.reserve(ordered.order.size());
  for (const std::uint64_t column : ordered.order) {
    // Underived columns are graph nodes with empty lists, so the ordering includes them and they
    // are dropped here.
    if (derived(column)) answer.order.push_back(column);
  }
  return answer;
}

}  // namespace quelt
