/*
 * Measures the inputs of a run before rows are built, and measures the output as it grows.
 * `run_admit_stage` goes from cheap plan checks to the size of each input and returns the first
 * failure it meets. It ends by passing an empty output through `record_output_rows`, which either
 * checks the limits at once or leaves a row mark in the run state, depending on the run's mode and
 * row cap.
 */
#include "core/dataset/columnar/plan/admission.h"

#include <algorithm>
#include <new>

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/plan/host_function_port.h"
#include "core/dataset/columnar/plan/plan_inputs.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {
namespace {

// `input` is 0 for the primary and n + 1 for extra input n. A size equal to a limit passes. The
// cell limit can fail where the other two pass: 1,024 columns reach 640,000,000 cells at 625,000
// rows, so 625,001 rows are refused.
std::expected<void, ExecutionError> check_input_size(std::uint64_t input, std::uint64_t rows,
                                                     std::uint64_t columns) {
  const auto fail = [input](LimitResource resource, std::uint64_t limit, std::uint64_t actual) {
    return std::unexpected(
        ExecutionError(execution_failure::InputLimit{input, resource, limit, actual}));
  };
  if (columns > kMaxTableColumns) return fail(LimitResource::Columns, kMaxTableColumns, columns);
  if (rows > kMaxTableRows) return fail(LimitResource::Rows, kMaxTableRows, rows);
  std::uint64_t cells = 0;
  if (__builtin_mul_overflow(rows, columns, &cells)) cells = UINT64_MAX;
  if (cells > kMaxTableCells) return fail(LimitResource::Cells, kMaxTableCells, cells);
  return {};
}

}  // namespace

std::expected<void, ExecutionError> run_admit_stage(
    RunState& run, std::optional<std::span<const std::uint64_t>> partition_rows) {
  const PlanView& plan = *run.plan;
  QUELT_RETURN_IF_ERROR(poll_stage_checkpoint(run, RowStage{row_stage::Admit{}}));
  for (const std::string& function : plan.project_functions()) {
    // A run without a function port offers nothing, but it still passes when the plan calls no
    // project function.
    if (run.functions == nullptr || !run.functions->offers(function)) {
      return std::unexpected(ExecutionError(execution_failure::ProjectFunction{function}));
    }
  }
  QUELT_RETURN_IF_ERROR(check_plan_inputs(plan, *run.host_rows, run.extra_inputs));
  const std::uint64_t expected_extras = expected_extra_inputs(plan);
  if (expected_extras > kMaxExtraInputs) {
    // The reported numbers count the primary as a source too: 64 extra inputs are reported as 65
    // against a limit of 64.
    return std::unexpected(ExecutionError(execution_failure::Limit{
        LimitResource::Sources, kMaxExtraInputs + 1, expected_extras + 1}));
  }
  const RowSource& primary = *run.host_rows;
  const std::uint64_t primary_columns = primary.fields().size();
  // With partition counts given, the primary's total row count is not measured, and the counts are
  // not added up, so partitions that each fit may together exceed the row limit.
  if (partition_rows) {
    for (std::uint64_t rows : *partition_rows) {
      QUELT_RETURN_IF_ERROR(check_input_size(0, rows, primary_columns));
    }
  } else {
    QUELT_RETURN_IF_ERROR(check_input_size(0, primary.row_count(), primary_columns));
  }
  // Only the inputs the plan reads are measured. An input read partition by
  // partition (the scanned driver, also listed among the inputs) is never
  // held whole: each of its partitions is measured alone. The input check
  // above made sure every one of them is present.
  for (std::uint64_t extra = 0; extra < expected_extras; ++extra) {
    const RowSource& input = *run.extra_inputs[extra];
    const std::uint64_t columns = input.fields().size();
    const std::span<const RowRange> partitions = input.scanned_partitions();
    if (partitions.empty()) {
      QUELT_RETURN_IF_ERROR(check_input_size(extra + 1, input.row_count(), columns));
      continue;
    }
    for (const RowRange& range : partitions) {
      QUELT_RETURN_IF_ERROR(check_input_size(extra + 1, row_range_length(range), columns));
    }
  }
  // Only the width of region 0 matters here, since zero rows cannot exceed the row or cell limit.
  // In a marking run this call records a count of 0 for the current step instead.
  const PlanRegion output = plan.region(0);
  return record_output_rows(run, output.end_column - output.first_column, 0, 0);
}

std::expected<void, ExecutionError> check_output_geometry(std::uint64_t rows,
                                                          std::uint64_t columns) {
  if (columns > kMaxTableColumns) {
    return std::unexpected(ExecutionError(execution_failure::PathLimit{
        {"output.columns"}, LimitResource::OutputColumns, kMaxTableColumns, columns}));
  }
  if (rows > kMaxTableRows) {
    return std::unexpected(ExecutionError(
        execution_failure::Limit{LimitResource::OutputRows, kMaxTableRows, rows}));
  }
  std::uint64_t cells = 0;
  // A product that does not fit 64 bits becomes the largest value, so it fails the comparison
  // below instead of wrapping to a small number that would pass.
  if (__builtin_mul_overflow(rows, columns, &cells)) cells = UINT64_MAX;
  if (cells > kMaxTableCells) {
    return std::unexpected(ExecutionError(
        execution_failure::Limit{LimitResource::OutputCells, kMaxTableCells, cells}));
  }
  return {};
}

std::expected<void, ExecutionError> record_output_rows(RunState& run, std::uint64_t columns,
                                                       std::uint64_t current, std::uint64_t added) {
  std::uint64_t rows = 0;
  // Checked in every mode, because a wrapped sum would be recorded as a small row count. The
  // failure carries no actual count, as the true one cannot be represented.
  if (__builtin_add_overflow(current, added, &rows)) {
    return std::unexpected(ExecutionError(
        execution_failure::Limit{LimitResource::OutputRows, kMaxTableRows, std::nullopt}));
  }
  if (run.mode == RunMode::Plain || run.row_cap != 0) return check_output_geometry(rows, columns);
  auto& marks = run.marks.row_counts;
  // Repeated growth within one step overwrites its mark, so the mark keeps the step's latest
  // count: growing by 5 and then by 3 from 10 leaves 18, not two marks. Only the last mark is
  // compared.
  if (!marks.empty() && marks.back().step == run.step) {
    marks.back().rows = rows;
  } else {
    marks.push_back(RowCountMark{run.step, rows});
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, ExecutionError> new_row_mask(std::uint64_t n,
                                                                      std::uint8_t fill) {
  try {
    return std::vector<std::uint8_t>(n, fill);
  } catch (const std::bad_alloc&) {
    // The vector throws bad_alloc when memory runs out and length_error when `n` exceeds its
    // maximum size; both become the same failure, so neither exception leaves this function.
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  } catch (const std::length_error&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
}

}  // namespace quelt
