// The key grain: a dataset whose output holds one row per distinct complete
// key found in the primary input, instead of one row per input row. An input
// row whose key has a missing cell stays an output row of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/dataset/columnar/execution_error.h"

namespace quelt {

class RowSource;
struct Frame;
struct RunState;
struct TemplateRecord;

// Filters the primary input, completes the key-grain template's row bindings
// for every kept row, groups the kept rows by the key columns and appends one
// output row per group (ordered by the first input row it holds) with the
// bound cells of that first row.
std::expected<void, ExecutionError> run_key_grain(RunState& run, Frame& output,
                                                  std::span<const RowSource* const> driver_sources,
                                                  std::vector<TemplateRecord>& records);

// Output groups (lists of positions into the kept rows) ordered by their
// first member; an empty group is a broken invariant.
void sort_groups_by_first_row(std::vector<std::vector<std::uint64_t>>& groups);

}  // namespace quelt
