// The outcome of one column, dataset or output-key check as the run's result
// list holds it; the run report and the verification report read the list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/value/owned_cell.h"

namespace quelt {

// The diagnostic kind number a result carries when it has none.
inline constexpr std::uint16_t kNoCheckKind = 440;

// A failing row: its key cells in the plan's key order and its row number.
struct FailingKey {
  std::vector<OwnedCell> key;
  std::uint64_t row = 0;
  friend bool operator==(const FailingKey&, const FailingKey&) = default;
};

// The offending values of a codelist check, under the codelist's or the
// value-level entry's name.
struct CodelistValues {
  std::string name;
  std::vector<OwnedCell> values;
  friend bool operator==(const CodelistValues&, const CodelistValues&) = default;
};

struct CheckResult {
  // Only a not_missing check with a maximum fraction sets it: the rows it
  // examined.
  std::optional<std::uint64_t> evaluated_count;
  std::string id;
  std::vector<FailingKey> failing_keys;
  std::optional<CodelistValues> codelist;
  std::optional<std::vector<OwnedCell>> unexpected_values;
  std::optional<std::vector<std::uint64_t>> group_counts;
  std::optional<std::vector<std::uint64_t>> group_sizes;
  // Per failing row, the names of the value-level entries that matched it.
  std::optional<std::vector<std::vector<std::string>>> value_level_matches;
  // The rows (or groups) the check applied to.
  std::uint64_t evaluated = 0;
  std::uint64_t failure_count = 0;
  // The frame's rows.
  std::uint64_t total = 0;
  std::uint16_t kind = kNoCheckKind;

  bool fails() const { return failure_count > 0; }
  friend bool operator==(const CheckResult&, const CheckResult&);
};

using CheckResults = std::vector<CheckResult>;

}  // namespace quelt
