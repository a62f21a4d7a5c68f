// The imputation kernel: collected dates completed over a column.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/dataset/columnar/column_assembly.h"
#include "core/dataset/columnar/kernel_operation.h"
#include "core/dataset/columnar/plan_nodes.h"
#include "core/dataset/columnar/plan_view.h"
#include "core/dataset/columnar/run_state.h"
#include "core/dataset/columnar/scalar_kernels.h"
#include "core/dataset/columnar/value_nodes.h"
#include "core/dataset/imputation.h"
#include "core/diagnostic/catalogue.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {
namespace {

// Each of these four goes to count_node_outcome_handler beside a fixed label: this one with
// "missing", the others with "invalid", "partial" and "crossed_bounds". A kind and its label have
// to change together.
inline constexpr std::uint8_t kImputationMissingKind = 1;
inline constexpr std::uint8_t kImputationInvalidKind = 3;
inline constexpr std::uint8_t kImputationPartialKind = 7;
inline constexpr std::uint8_t kImputationCrossedKind = 8;

// `row` is a row of the frame, not a place in the batch, so callers translate first:
// rows[position] in the main loop, fallback_rows[index] and completion_rows[index] after it.
ExecutionError impute_row_failure(const RunState& run, const ColumnEvaluationContext& context,
                                  Diagnostic diagnostic, std::uint64_t row) {
  // The phase is read in its own statement because the next one moves the diagnostic; read inside
  // that call, it could come from an object already moved from.
  const bool impute = describe_diagnostic_kind(diagnostic.code).phase == Phase::Impute;
  return wrap_cell_failure(run, context, std::move(diagnostic), impute, row);
}

// The stored cell keeps the collected precision, which precision and
// imputation_flag over this column read back.
CalendarDate imputation_date_cell(const CollectedDateValue& value) {
  CalendarDate date = value.date;
  // A calendar date has no time part, so a precision collected finer than a day is capped before
  // it is stored. The datetime version below stores its precision unchanged.
  date.precision = cap_at_day(value.precision);
  return date;
}

DateTime imputation_datetime_cell(const CollectedDateTimeValue& value) {
  DateTime datetime = value.datetime;
  datetime.precision = value.precision;
  return datetime;
}

OwnedCell imputation_temporal_cell(const TemporalValue& value) {
  if (const auto* date = std::get_if<CollectedDateValue>(&value)) return imputation_date_cell(*date);
  if (const auto* datetime = std::get_if<CollectedDateTimeValue>(&value)) {
    return imputation_datetime_cell(*datetime);
  }
  // Any alternative other than a collected date or datetime becomes a Missing cell, so a row still
  // yields exactly one cell.
  return Missing{};
}

OwnedCell imputation_value_cell(const imputation_outcome::Value& value) {
  // The text is copied, not moved: the value may belong to an outcome kept for later rows with the
  // same source cell, and they need it intact.
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* date = std::get_if<CollectedDateValue>(&value)) return imputation_date_cell(*date);
  if (const auto* datetime = std::get_if<CollectedDateTimeValue>(&value)) {
    return imputation_datetime_cell(*datetime);
  }
  return Missing{};
}

// A completed date is pushed as it is, without going through an owned cell.
void push_imputation_value(ColumnBuffer& buffer, const imputation_outcome::Value& value) {
  if (const auto* date = std::get_if<CollectedDateValue>(&value)) {
    push_column_cell(buffer, CellRef{imputation_date_cell(*date)});
    return;
  }
  push_owned_cell(buffer, imputation_value_cell(value));
}

void push_imputation_temporal(ColumnBuffer& buffer, const TemporalValue& value) {
  if (const auto* date = std::get_if<CollectedDateValue>(&value)) {
    push_column_cell(buffer, CellRef{imputation_date_cell(*date)});
    return;
  }
  push_owned_cell(buffer, imputation_temporal_cell(value));
}

// Turns places in the batch into frame rows, in the order of `positions`: rows {10, 20, 30} with
// positions {0, 2} give {10, 30}. A column evaluated over the result therefore has its cell i for
// positions[i]. Each position must be below rows.size().
std::vector<std::uint64_t> imputation_rows_at(std::span<const std::uint64_t> rows,
                                              std::span<const std::uint64_t> positions) {
  std::vector<std::uint64_t> gathered;
  gathered.reserve(positions.size());
  for (std::uint64_t position : positions) gathered.push_back(rows[position]);
  return gathered;
}

}  // namespace

// The first loop sorts each row into one of three lists: direct (its cell is known at once),
// fallback, or completion (an interval still to be bounded). The fallback and the bounds are then
// evaluated over just the rows that need them, and the assembly puts the pieces back in batch
// order. Because the first loop runs to its end before that, a source failure in row 5 is reported
// even when the fallback of row 0 would fail too.
KernelResult evaluate_imputation_node(RunState& run, const ColumnEvaluationContext& context,
                                      std::uint32_t node_id, std::span<const std::uint64_t> rows) {
  const PlanValueNode& node = run.plan->value_node(node_id);
  const auto* payload = std::get_if<std::shared_ptr<const KernelOperation>>(&node.payload);
  QUELT_CHECK(payload != nullptr && *payload != nullptr, "an imputation node holds its operation");
  const auto* operation = std::get_if<ImputationOperation>(payload->get());
  QUELT_CHECK(operation != nullptr, "an imputation node holds its operation");
  const TemporalCall& call = operation->call;
  std::vector<std::uint32_t> operands;
  for (const NodeOperand& operand : node.operands) operands.push_back(operand.node);
  // The source, one operand per declared bound, and the fallback last.
  const std::size_t wanted = 1 + (call.not_before ? 1 : 0) + (call.not_after ? 1 : 0) +
                             (call.fallback ? 1 : 0);
  // Operands are found by place alone from here on, so the count must agree with the declared
  // parts. With both bounds and a fallback there are four: source at 0, not_before at 1, not_after
  // at 2, fallback at 3.
  QUELT_CHECK_EQ(operands.size(), wanted, "declared fallback operand");
  QUELT_ASSIGN_OR_RETURN(const ColumnBuffer source,
                         evaluate_value_node(run, context, operands.front(), rows, false));

  ColumnBuffer direct;
  std::vector<std::uint64_t> direct_positions;
  std::vector<std::uint64_t> fallback_positions;
  std::vector<std::uint64_t> completion_positions;
  std::vector<ImputationInterval> intervals;
  // A row's outcome depends on its source cell alone, and source cells
  // repeat (the same collection dates on many rows): over a batch each
  // distinct text or date (with its precision) is read once and its outcome
  // kept for the rows after. A failure is never kept, since it ends the
  // batch.
  const bool texts = source.variant() == BufferVariant::Text && rows.size() > 1;
  // A batch of one row has nothing to repeat, so both flags stay false and its outcome lives in
  // `fresh` without touching the maps.
  const bool dates = source.variant() == BufferVariant::Date && rows.size() > 1;
  // The keys are views of the source's text, not copies, so that text must stay unchanged while
  // the map is in use. `source` is const and declared earlier, so it outlives the map.
  std::unordered_map<std::string_view, ImputationRowOutcome> outcomes_of_texts;
  std::unordered_map<std::uint64_t, ImputationRowOutcome> outcomes_of_dates;
  for (std::uint64_t position = 0; position < rows.size(); ++position) {
    const CellRef cell = read_column_cell(source, position);
    const auto* text = texts ? std::get_if<std::string_view>(&cell) : nullptr;
    const auto* date = dates ? std::get_if<CalendarDate>(&cell) : nullptr;
    // Year, month, day and precision take separate bits: 2024-03-15 gives 0x7E8030F00 plus the
    // precision. Precision is part of the key because the same day collected at another precision
    // can complete differently. The 0 for a row without a date is never looked up.
    const std::uint64_t date_key =
        date == nullptr ? 0
                        : (std::uint64_t{date->year} << 24) | (std::uint64_t{date->month} << 16) |
                              (std::uint64_t{date->day} << 8) |
                              static_cast<std::uint64_t>(date->precision);
    // The row's outcome: the one kept for its cell, or one read now.
    ImputationRowOutcome fresh;
    // Points into a map or at `fresh`. `fresh` is declared outside the branch below so that it is
    // still alive when the outcome is read, and std::unordered_map keeps the addresses of its
    // elements when it rehashes.
    const ImputationRowOutcome* kept = nullptr;
    if (text != nullptr) {
      const auto seen = outcomes_of_texts.find(*text);
      if (seen != outcomes_of_texts.end()) kept = &seen->second;
    } else if (date != nullptr) {
      const auto seen = outcomes_of_dates.find(date_key);
      if (seen != outcomes_of_dates.end()) kept = &seen->second;
    }
    if (kept == nullptr) {
      fresh = evaluate_imputation_row(*operation, cell);
      if (auto* diagnostic = std::get_if<Diagnostic>(&fresh)) {
        return std::unexpected(
            impute_row_failure(run, context, std::move(*diagnostic), rows[position]));
      }
      if (text != nullptr) {
        // The lookup above found nothing, so this emplace inserts, and `fresh` is moved from
        // afterwards; the outcome must be read through `kept`.
        kept = &outcomes_of_texts.emplace(*text, std::move(fresh)).first->second;
      } else if (date != nullptr) {
        kept = &outcomes_of_dates.emplace(date_key, std::move(fresh)).first->second;
      } else {
        kept = &fresh;
      }
    }
    const ImputationRowOutcome& outcome = *kept;
    if (const auto* value = std::get_if<imputation_outcome::Value>(&outcome)) {
      push_imputation_value(direct, *value);
      direct_positions.push_back(position);
    } else if (std::holds_alternative<imputation_outcome::Substitute>(outcome)) {
      QUELT_CHECK(call.invalid.has_value(), "declared recovery");
      // Handlers are counted per row, not per distinct cell: three rows that share one invalid
      // text are evaluated once but counted three times. Counting comes before the push, so a
      // counting error returns with no cell added for the row.
      QUELT_RETURN_IF_ERROR(count_node_outcome_handler(run, node, kImputationInvalidKind,
                                                       call.call_path, "invalid"));
      push_column_cell(direct, borrow_cell(*call.invalid));
      direct_positions.push_back(position);
    } else if (std::holds_alternative<imputation_outcome::SourceMissing>(outcome)) {
      QUELT_RETURN_IF_ERROR(count_node_outcome_handler(run, node, kImputationMissingKind,
                                                       call.call_path, "missing"));
      // With a fallback declared, the row is only noted here and gets its cell in the second pass;
      // without one it is Missing at once.
      if (call.fallback) {
        fallback_positions.push_back(position);
      } else {
        push_missing_cell(direct);
        direct_positions.push_back(position);
      }
    } else if (std::holds_alternative<imputation_outcome::NoCompleteDate>(outcome)) {
      QUELT_RETURN_IF_ERROR(count_node_outcome_handler(run, node, kImputationPartialKind,
                                                       call.call_path, "partial"));
      // A source that is present but yields no complete date becomes Missing even when a fallback
      // is declared, since the fallback answers only a missing source.
      push_missing_cell(direct);
      direct_positions.push_back(position);
    } else {
      // The remaining alternative is an interval. `intervals` and `completion_positions` grow
      // together, so the same index reaches a row's interval and its place in the batch.
      intervals.push_back(std::get<ImputationInterval>(outcome));
      completion_positions.push_back(position);
    }
  }
  ColumnAssembly assembly = new_column_assembly(rows.size());
  // Every branch that pushed a cell to `direct` also pushed its position, so the two have equal
  // length and order, which is how the assembly can place the cells.
  add_column_piece(assembly, direct_positions, std::move(direct));

  // With no row waiting, the fallback operand is not evaluated at all, so an error it would raise
  // cannot fail the batch.
  if (!fallback_positions.empty()) {
    const std::vector<std::uint64_t> fallback_rows = imputation_rows_at(rows, fallback_positions);
    QUELT_ASSIGN_OR_RETURN(const ColumnBuffer fallbacks,
                           evaluate_value_node(run, context, operands.back(), fallback_rows, false));
    ColumnBuffer answered;
    for (std::uint64_t index = 0; index < fallback_rows.size(); ++index) {
      // `fallbacks` holds one cell per entry of `fallback_rows`, so it is read by index, not by
      // batch position. The cell passes through fallback_value, which can itself refuse it.
      auto value = fallback_value(*operation, read_column_cell(fallbacks, index));
      if (!value) {
        return std::unexpected(
            impute_row_failure(run, context, std::move(value).error(), fallback_rows[index]));
      }
      push_imputation_temporal(answered, *value);
    }
    add_column_piece(assembly, fallback_positions, std::move(answered));
  }

  if (!completion_positions.empty()) {
    const std::vector<std::uint64_t> completion_rows =
        imputation_rows_at(rows, completion_positions);
    std::optional<ColumnBuffer> lower;
    std::optional<ColumnBuffer> upper;
    // Operand 0 is the source, so bounds start at 1 and the counter advances past declared ones
    // only. With just not_after declared, it is operands[1]; with both, it is operands[2]. The two
    // branches must keep this order.
    std::size_t next_operand = 1;
    if (call.not_before) {
      QUELT_ASSIGN_OR_RETURN(lower, evaluate_value_node(run, context, operands[next_operand++],
                                                        completion_rows, false));
    }
    if (call.not_after) {
      QUELT_ASSIGN_OR_RETURN(upper, evaluate_value_node(run, context, operands[next_operand++],
                                                        completion_rows, false));
    }
    ColumnBuffer completed;
    for (std::uint64_t index = 0; index < completion_rows.size(); ++index) {
      // An undeclared bound is passed as Missing, just like a declared bound whose cell is Missing
      // in this row.
      const CellRef not_before = lower ? read_column_cell(*lower, index) : CellRef{Missing{}};
      const CellRef not_after = upper ? read_column_cell(*upper, index) : CellRef{Missing{}};
      auto bounded = apply_imputation_bounds(*operation, intervals[index], not_before, not_after);
      if (!bounded) {
        return std::unexpected(
            impute_row_failure(run, context, std::move(bounded).error(), completion_rows[index]));
      }
      // Crossed bounds are counted but do not end the batch: the value that came back with the
      // flag is still pushed, which keeps one cell per completion position.
      if (bounded->crossed) {
        QUELT_RETURN_IF_ERROR(count_node_outcome_handler(run, node, kImputationCrossedKind,
                                                         call.call_path, "crossed_bounds"));
      }
      push_imputation_temporal(completed, bounded->value);
    }
    add_column_piece(assembly, completion_positions, std::move(completed));
  }
  // By now each batch position has been given in exactly one piece, so the assembled column has
  // one cell for each of the requested rows.
  return finish_column_assembly(std::move(assembly));
}

}  // namespace quelt
