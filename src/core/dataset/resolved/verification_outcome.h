// What a run found when it evaluated one verification, output key check or
// submission column check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind_fwd.h"
#include "core/value/owned_cell.h"

namespace quelt {

// A failing row or group: one value per key column (the group_by values of
// a grouped row_count check) and the row's position.
struct OffendingKey {
  std::vector<OwnedCell> values;
  std::uint64_t row = 0;
};

struct VerificationOutcome {
  // The kind of the failure the outcome stands for.
  DiagnosticKind kind{};
  // The rendered spec path of the declaration evaluated: the only link
  // between the outcome and its declaration.
  std::string spec_path;
  // The rows or groups looked at.
  std::uint64_t evaluated_count = 0;
  // Failing rows, keys or groups; 0 means the check passed.
  std::uint64_t failure_count = 0;
  // The observed row count, above every offending key's row position.
  std::uint64_t total_count = 0;
  // Of a not_missing check declared with max_fraction.
  std::optional<std::uint64_t> denominator;
  // In increasing row order.
  std::vector<OffendingKey> offending_keys;
  // The codelist a codelist check tested, and one failing value per key.
  std::optional<std::string> codelist;
  std::vector<OwnedCell> failing_values;
  // The texts that failed an inventory check.
  std::optional<std::vector<OwnedCell>> inventory_values;
  // One count (and denominator, with fractions) per failing group of a
  // grouped row_count check.
  std::optional<std::vector<std::uint64_t>> group_counts;
  std::optional<std::vector<std::uint64_t>> group_denominators;
  // Per offending key, the names of the value-level entries that selected
  // its row.
  std::optional<std::vector<std::vector<std::string>>> value_level_matches;
};

}  // namespace quelt
