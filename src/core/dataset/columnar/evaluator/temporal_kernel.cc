// The temporal kernel: typed temporal operations over a column, one argument
// column per operand.
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/calls/resolved_call.h"
#include "core/calls/temporal_options.h"
#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/evaluator/kernel_operation.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/evaluator/scalar_kernels.h"
#include "core/dataset/columnar/buffers/typed_column_builder.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/dataset/temporal_evaluation.h"
#include "core/dataset/temporal_operation.h"
#include "core/diagnostic/catalogue.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt {
namespace {

inline constexpr std::uint8_t kTemporalInvalidKind = 3;
inline constexpr std::size_t kTemporalMostArguments = 6;

// Whether the operation is a difference of dates, study_day or
// to_epoch_day: one whole number per row from dates alone.
bool is_day_count_operation(const TemporalVerbCall& call) {
  return static_cast<std::uint8_t>(call.verb.code) <=
         static_cast<std::uint8_t>(TemporalVerbCode::ToEpochDay);
}

// Whether a column of dates (or of missing cells only) passes the argument
// check at `index` for every row: a missing cell always does, and a date
// does for every row once it does for one.
bool temporal_dates_admitted(const TemporalVerbCall& call, std::size_t index,
                             const ColumnBuffer& column) {
  if (column.variant() == BufferVariant::AllMissing) return true;
  if (column.variant() != BufferVariant::Date) return false;
  return std::holds_alternative<temporal_argument::Admitted>(
      check_temporal_argument(call, index, CellRef{CalendarDate{}}));
}

// The day counts of a date operation over argument columns of dates: what
// pushing each row's operation result gives (a missing date answers a
// missing count; no count at all leaves the column all missing). Stopped by
// the thread's stop poll, the rows left are not counted: the caller asks
// the poll again.
ColumnBuffer day_count_column(const TemporalVerbCall& call, std::span<const ColumnBuffer> columns,
                              std::uint64_t rows) {
  std::array<const column_storage::DateValues*, kTemporalMostArguments> dates{};
  for (std::size_t index = 0; index < columns.size(); ++index) {
    dates[index] = columns[index].get_if<column_storage::DateValues>();
    if (dates[index] != nullptr) {
      QUELT_CHECK_EQ(dates[index]->values.size(), rows, "an argument column per row");
    }
  }
  TypedColumnBuilder<std::int64_t> out(rows);
  StopPollCountdown stop_poll;
  // study_day, the common case, straight from the two date columns.
  if (call.verb.code == TemporalVerbCode::StudyDay && columns.size() == 2 && dates[0] != nullptr &&
      dates[1] != nullptr) {
    const std::uint64_t* source_words = dates[0]->validity.words().data();
    const std::uint64_t* reference_words = dates[1]->validity.words().data();
    for (std::uint64_t position = 0; position < rows; ++position) {
      if (stop_poll.tick()) break;
      if (word_bit(source_words, position) && word_bit(reference_words, position)) {
        out.set(position, study_day_of(dates[0]->values[position], dates[1]->values[position]));
      }
    }
    return std::move(out).finish();
  }
  std::array<std::optional<CalendarDate>, kTemporalMostArguments> arguments{};
  const std::span<const std::optional<CalendarDate>> row_dates(arguments.data(), columns.size());
  for (std::uint64_t position = 0; position < rows; ++position) {
    if (stop_poll.tick()) break;
    for (std::size_t index = 0; index < columns.size(); ++index) {
      const column_storage::DateValues* column = dates[index];
      if (column != nullptr && word_bit(column->validity.words().data(), position)) {
        arguments[index] = column->values[position];
      } else {
        arguments[index].reset();
      }
    }
    const DateOperationResult result = evaluate_date_operation(call, row_dates);
    if (const auto* days = std::get_if<std::int64_t>(&result)) {
      out.set(position, *days);
    } else {
      QUELT_CHECK(std::holds_alternative<Missing>(result), "a date operation");
    }
  }
  return std::move(out).finish();
}

}  // namespace

KernelResult evaluate_temporal_node(RunState& run, const ColumnEvaluationContext& context,
                                    std::uint32_t node_id, std::span<const std::uint64_t> rows) {
  const PlanValueNode& node = run.plan->value_node(node_id);
  const auto* payload = std::get_if<std::shared_ptr<const KernelOperation>>(&node.payload);
  QUELT_CHECK(payload != nullptr && *payload != nullptr, "a temporal node holds its operation");
  const auto* call = std::get_if<TemporalVerbCall>(payload->get());
  QUELT_CHECK(call != nullptr, "a temporal node holds its operation");
  const std::uint64_t arity = temporal_operation_arity(call->verb);
  QUELT_CHECK_LE(node.operands.size(), arity, "admitted operand index");
  QUELT_CHECK_LE(arity, kTemporalMostArguments, "admitted temporal arity");
  const bool dtc = call->verb.code == TemporalVerbCode::Dtc;

  // Argument i of the row at position p is cell k of columns[i], where k
  // counts the positions before p that still had argument i: live lists
  // only shrink and keep row order, so one cursor per column follows them.
  // The lists and the operand columns are the run's working memory: they
  // go back to its buffers once the answers are made.
  std::vector<ColumnBuffer> columns;
  columns.reserve(node.operands.size());
  LargeVector<std::uint8_t> collected = run.buffers.take_filled<std::uint8_t>(rows.size(), 0);
  LargeVector<std::uint64_t> live = run.buffers.take<std::uint64_t>(rows.size());
  for (std::uint64_t position = 0; position < rows.size(); ++position) live.push_back(position);
  LargeVector<std::uint64_t> live_rows = run.buffers.take<std::uint64_t>(rows.size());
  const auto give_back_working = [&] {
    run.buffers.give_back(std::move(collected));
    run.buffers.give_back(std::move(live));
    run.buffers.give_back(std::move(live_rows));
    for (ColumnBuffer& column : columns) run.buffers.reclaim(std::move(column));
  };
  // A day count over a batch whose arguments all come as dates is computed
  // from the typed dates; any other batch goes row by row.
  bool day_counts = !dtc && is_day_count_operation(*call) && node.operands.size() == arity &&
                    rows.size() > 1;
  for (std::size_t index = 0; index < node.operands.size(); ++index) {
    live_rows.clear();
    for (const std::uint64_t position : live) live_rows.push_back(rows[position]);
    QUELT_ASSIGN_OR_RETURN(
        ColumnBuffer column,
        evaluate_value_node(run, context, node.operands[index].node, live_rows, false));
    if (day_counts && temporal_dates_admitted(*call, index, column)) {
      // Every live row keeps its argument: no row leaves the live list.
      for (const std::uint64_t position : live) ++collected[position];
      columns.push_back(std::move(column));
      continue;
    }
    day_counts = false;
    std::size_t kept = 0;
    StopPollCountdown stop_poll;
    for (std::uint64_t k = 0; k < live.size(); ++k) {
      if (stop_poll.tick()) {
        give_back_working();
        return stopped_run(run);
      }
      const CellRef cell = read_column_cell(column, k);
      TemporalArgumentCheck check = check_temporal_argument(*call, index, cell);
      if (auto* diagnostic = std::get_if<Diagnostic>(&check)) {
        return std::unexpected(
            ExecutionError(execution_failure::DiagnosticFailure{std::move(*diagnostic)}));
      }
      QUELT_CHECK(std::holds_alternative<temporal_argument::Admitted>(check),
                  "admitted operand index");
      ++collected[live[k]];
      if (dtc && std::holds_alternative<Missing>(cell)) continue;
      live[kept++] = live[k];
    }
    live.resize(kept);
    columns.push_back(std::move(column));
  }

  if (day_counts) {
    ColumnBuffer counts = day_count_column(*call, columns, rows.size());
    give_back_working();
    if (stop_polled()) return stopped_run(run);
    return counts;
  }

  ColumnBuffer result;
  std::array<std::uint64_t, kTemporalMostArguments> cursors{};
  std::array<CellRef, kTemporalMostArguments> arguments{};
  StopPollCountdown stop_poll;
  for (std::uint64_t position = 0; position < rows.size(); ++position) {
    if (stop_poll.tick()) {
      give_back_working();
      return stopped_run(run);
    }
    for (std::size_t index = 0; index < arity; ++index) {
      arguments[index] = index < collected[position]
                             ? read_column_cell(columns[index], cursors[index]++)
                             : CellRef{Missing{}};
    }
    TemporalResult outcome = apply_temporal_operation(
        *call, std::span(arguments.data(), static_cast<std::size_t>(arity)));
    if (auto* value = std::get_if<OwnedCell>(&outcome)) {
      push_owned_cell(result, std::move(*value));
    } else if (std::holds_alternative<temporal_outcome::Invalid>(outcome)) {
      QUELT_CHECK(call->invalid.has_value(), "declared recovery");
      QUELT_RETURN_IF_ERROR(
          count_node_outcome_handler(run, node, kTemporalInvalidKind, call->call_path, "invalid"));
      push_column_cell(result, borrow_cell(*call->invalid));
    } else if (auto* diagnostic = std::get_if<Diagnostic>(&outcome)) {
      if (describe_diagnostic_kind(diagnostic->code).phase == Phase::Validation) {
        return std::unexpected(
            ExecutionError(execution_failure::DiagnosticFailure{std::move(*diagnostic)}));
      }
      return std::unexpected(
          wrap_cell_failure(*run.plan, context, std::move(*diagnostic), true, rows[position]));
    } else {
      internal_error("admitted temporal arity");
    }
  }
  give_back_working();
  return result;
}

}  // namespace quelt
