// The order of a dataset's derived columns, every column after the derived
// columns it reads, and what is wrong with the declared reads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/dependency_analysis/dependency_order.h"

namespace quelt {

// The rows analysis of a dataset reports more than the row binding: key
// columns that are not derived, or that read columns outside the keys.
enum class ColumnDependencyMode : std::uint8_t { Analysis = 0, Binding = 1 };

namespace column_dependency_error {
// A derivation reads a position at or beyond the column count.
struct Graph {
  InvalidDependency dependency;
  friend bool operator==(const Graph&, const Graph&) = default;
};
struct InvalidKey {
  std::uint64_t key = 0;
  friend bool operator==(const InvalidKey&, const InvalidKey&) = default;
};
// A key position listed a second time.
struct DuplicateKey {
  std::uint64_t key = 0;
  friend bool operator==(const DuplicateKey&, const DuplicateKey&) = default;
};
}  // namespace column_dependency_error

using ColumnDependencyError =
    std::variant<column_dependency_error::Graph, column_dependency_error::InvalidKey,
                 column_dependency_error::DuplicateKey>;

namespace column_dependency_finding {
// The cycle of the ordering: positions from the smallest, closed by
// repeating it.
struct Cycle {
  std::vector<std::uint64_t> columns;
  friend bool operator==(const Cycle&, const Cycle&) = default;
};
// `column` reads `dependency`, declared at or after it.
struct ForwardReference {
  std::uint64_t column = 0;
  std::uint64_t dependency = 0;
  friend bool operator==(const ForwardReference&, const ForwardReference&) = default;
};
struct MissingKeyDerivation {
  std::uint64_t column = 0;
  friend bool operator==(const MissingKeyDerivation&, const MissingKeyDerivation&) = default;
};
// Key column `column` reads a column that is not a key.
struct KeyDependency {
  std::uint64_t column = 0;
  std::uint64_t dependency = 0;
  friend bool operator==(const KeyDependency&, const KeyDependency&) = default;
};
}  // namespace column_dependency_finding

using ColumnDependencyFinding =
    std::variant<column_dependency_finding::Cycle, column_dependency_finding::ForwardReference,
                 column_dependency_finding::MissingKeyDerivation,
                 column_dependency_finding::KeyDependency>;

// "Cycle { columns: [1, 1] }", "ForwardReference { column: 0, dependency: 1 }", ...
std::string to_debug_string(const ColumnDependencyFinding& finding);
// "Graph(InvalidDependency { node: 0, dependency: 3 })", "InvalidKey { key: 4 }", ...
std::string to_debug_string(const ColumnDependencyError& error);

struct ColumnDependencies {
  // The derived columns, dependencies first.
  std::vector<std::uint64_t> order;
  // Cycle first, then forward references by column, then (rows analysis
  // only) the key findings in key order.
  std::vector<ColumnDependencyFinding> findings;
  friend bool operator==(const ColumnDependencies&, const ColumnDependencies&) = default;
};

// `columns[i]` is absent when column i has no derivation (it comes from the
// driver or an input), else the positions its derivation reads. `keys` are
// the dataset's key columns in key order. Reads of underived columns impose
// no order. The first refusal ends the call.
std::expected<ColumnDependencies, ColumnDependencyError> analyze_column_dependencies(
    std::span<const std::optional<std::vector<std::uint64_t>>> columns,
    std::span<const std::uint64_t> keys, ColumnDependencyMode mode);

}  // namespace quelt
