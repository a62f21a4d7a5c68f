// The Admit stage, which checks what the host supplied against the plan
// before any row is built, and the limits every growth of the output is
// checked against.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/dataset/columnar/buffers/execution_error.h"

namespace quelt {

struct RunState;

inline constexpr std::uint64_t kMaxTableColumns = 1024;
inline constexpr std::uint64_t kMaxTableRows = 10000000;
inline constexpr std::uint64_t kMaxTableCells = 640000000;
inline constexpr std::uint64_t kMaxExtraInputs = 63;

// Checks, in order: the project functions the plan calls; that every input
// the plan reads is supplied and fits its driver source (check_plan_inputs);
// the number of inputs; the size of each input (the primary once per given
// partition row count, an input read by partitions once per partition); and
// the empty output against the output limits.
std::expected<void, ExecutionError> run_admit_stage(
    RunState& run, std::optional<std::span<const std::uint64_t>> partition_rows);

// The output of `rows` rows and `columns` columns against the limits: more
// than 1,024 columns, 10,000,000 rows or 640,000,000 cells fails. A row cap
// does not enter: it limits what is handed out, not the frame that is built.
std::expected<void, ExecutionError> check_output_geometry(std::uint64_t rows,
                                                          std::uint64_t columns);

// The region's rows grow from `current` by `added`. Plain runs (and runs with
// a row cap) check the output geometry; marking runs record the row count at
// the current step instead, for the merge to check.
std::expected<void, ExecutionError> record_output_rows(RunState& run, std::uint64_t columns,
                                                       std::uint64_t current, std::uint64_t added);

// n bytes of `fill`, or the capacity failure.
std::expected<std::vector<std::uint8_t>, ExecutionError> new_row_mask(std::uint64_t n,
                                                                      std::uint8_t fill);

}  // namespace quelt
