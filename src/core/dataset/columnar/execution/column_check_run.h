// The column checks, run while the output frame is built: every check whose
// column the cursor has reached runs, in column order, as soon as every
// column it reads and every key column is complete. Each leaves its result;
// a failing check of severity error fails the run once the dataset checks
// have been judged too, so that every declared check is reported.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/dataset/columnar/buffers/check_result.h"
#include "core/dataset/columnar/buffers/execution_error.h"

namespace quelt {

struct ColumnEvaluationContext;
struct Frame;
class PlanView;
struct RunState;

// Runs the checks of the columns from `cursor` on while their columns are
// complete (`completed` holds one byte per region column) and moves the
// cursor past each column whose checks have all run. Nothing runs until
// every key column is complete.
std::expected<void, ExecutionError> run_column_checks(RunState& run,
                                                      const ColumnEvaluationContext& context,
                                                      std::span<const std::uint8_t> completed,
                                                      std::uint64_t& cursor, CheckResults& results);

// The positions of the column checks whose column (less `column_base`) is
// `cursor`, in plan order.
std::vector<std::uint32_t> column_checks_at_cursor(const PlanView& plan, std::uint64_t cursor,
                                                   std::uint32_t column_base);

// The listed rows whose cell in the column is Missing, in order.
std::vector<std::uint64_t> collect_missing_rows(const Frame& frame, std::uint64_t column,
                                                std::span<const std::uint64_t> rows);

// The key of each listed row; every key cell must be completed.
FailingKeys collect_failing_keys(const Frame& frame, std::span<const std::uint64_t> keys,
                                 std::vector<std::uint64_t> rows);

// The key columns of region 0 as frame column positions.
std::vector<std::uint64_t> output_key_positions(const PlanView& plan);

// Whether a failing result blocks the run: its identifier names no plan
// check, or names one whose severity is not warning.
bool check_result_blocks(const PlanView& plan, const CheckResult& result);

}  // namespace quelt
