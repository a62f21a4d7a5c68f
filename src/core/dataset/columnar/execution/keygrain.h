// The key grain: the template of a dataset that declares no row templates.
// The output holds one row per distinct complete key found among the kept
// rows of the primary input, instead of one row per input row; a row whose
// key has a missing part stays an output row of its own. The rows of one
// key must agree on every value their bindings read, so that none is lost.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/dataset/columnar/buffers/execution_error.h"

namespace quelt {

class RowSource;
struct Frame;
struct RunState;
struct TemplateRecord;

// Filters the primary input, completes the key-grain template's row bindings
// for every kept row, groups the kept rows by the key columns and appends
// one output row per group (ordered by the first input row it holds) with
// the bound cells of that first row. The key columns' count and the
// input's rows are checked against the table limits first. Rows of one
// group that read different values of one input field fail the run with
// the multiple-values failure, named by the group's key.
std::expected<void, ExecutionError> run_key_grain(RunState& run, Frame& output,
                                                  std::span<const RowSource* const> driver_sources,
                                                  std::vector<TemplateRecord>& records);

// Output groups (lists of positions into the kept rows) ordered by their
// first member; an empty group is a broken invariant.
void sort_groups_by_first_row(std::vector<std::span<const std::uint64_t>>& groups);

}  // namespace quelt
