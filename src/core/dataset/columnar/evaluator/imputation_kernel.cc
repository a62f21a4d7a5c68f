// The imputation kernel: collected dates completed over a column.
#include <array>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/dataset/columnar/buffers/column_assembly.h"
#include "core/dataset/columnar/evaluator/kernel_operation.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/evaluator/scalar_kernels.h"
#include "core/dataset/columnar/buffers/typed_column_builder.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/dataset/imputation.h"
#include "core/diagnostic/catalogue.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/stop_poll/stop_poll.h"
#include "core/value/iso_date.h"

namespace quelt {
namespace {

inline constexpr std::uint8_t kImputationMissingKind = 1;
inline constexpr std::uint8_t kImputationInvalidKind = 3;
inline constexpr std::uint8_t kImputationPartialKind = 7;
inline constexpr std::uint8_t kImputationCrossedKind = 8;
// The collected precisions, none to second.
inline constexpr std::size_t kImputationPrecisions = 7;

ExecutionError impute_row_failure(const RunState& run, const ColumnEvaluationContext& context,
                                  Diagnostic diagnostic, std::uint64_t row) {
  const bool impute = describe_diagnostic_kind(diagnostic.code).phase == Phase::Impute;
  return wrap_cell_failure(*run.plan, context, std::move(diagnostic), impute, row);
}

// The stored cell keeps the collected precision, which precision and
// imputation_flag over this column read back.
CalendarDate imputation_date_cell(const CollectedDateValue& value) {
  CalendarDate date = value.date;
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
  return Missing{};
}

OwnedCell imputation_value_cell(const imputation_outcome::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* date = std::get_if<CollectedDateValue>(&value)) return imputation_date_cell(*date);
  if (const auto* datetime = std::get_if<CollectedDateTimeValue>(&value)) {
    return imputation_datetime_cell(*datetime);
  }
  return Missing{};
}

// A completed date, a text or a missing cell is pushed as it is, without
// going through an owned cell.
void push_imputation_value(ColumnBuffer& buffer, const imputation_outcome::Value& value) {
  if (const auto* date = std::get_if<CollectedDateValue>(&value)) {
    push_column_cell(buffer, CellRef{imputation_date_cell(*date)});
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    push_column_cell(buffer, CellRef{std::string_view(*text)});
  } else if (std::holds_alternative<Missing>(value)) {
    push_column_cell(buffer, CellRef{Missing{}});
  } else {
    push_owned_cell(buffer, imputation_value_cell(value));
  }
}

void push_imputation_temporal(ColumnBuffer& buffer, const TemporalValue& value) {
  if (const auto* date = std::get_if<CollectedDateValue>(&value)) {
    push_column_cell(buffer, CellRef{imputation_date_cell(*date)});
    return;
  }
  push_owned_cell(buffer, imputation_temporal_cell(value));
}

std::vector<std::uint64_t> imputation_rows_at(std::span<const std::uint64_t> rows,
                                              std::span<const std::uint64_t> positions) {
  std::vector<std::uint64_t> gathered;
  gathered.reserve(positions.size());
  for (std::uint64_t position : positions) gathered.push_back(rows[position]);
  return gathered;
}

// The positions below `count` in neither ascending list.
std::vector<std::uint64_t> imputation_positions_outside(std::uint64_t count,
                                                        std::span<const std::uint64_t> first,
                                                        std::span<const std::uint64_t> second) {
  std::vector<std::uint64_t> outside;
  outside.reserve(count - first.size() - second.size());
  std::size_t in_first = 0;
  std::size_t in_second = 0;
  for (std::uint64_t position = 0; position < count; ++position) {
    if (in_first < first.size() && first[in_first] == position) {
      ++in_first;
    } else if (in_second < second.size() && second[in_second] == position) {
      ++in_second;
    } else {
      outside.push_back(position);
    }
  }
  return outside;
}

// Whether a complete date text (YYYY-MM-DD naming a calendar date) gives
// that date collected to the day, as impute to a date and to_date do.
bool completes_date_texts(const TemporalCall& call) {
  return call.options.operation == TemporalOperation::ImputeDate ||
         call.options.operation == TemporalOperation::ToDate;
}

// Whether a date source cell's outcome depends on its collected precision
// alone, as for precision and imputation_flag.
bool reads_date_precision_alone(const TemporalCall& call) {
  return call.options.operation == TemporalOperation::Precision ||
         call.options.operation == TemporalOperation::ImputationFlag;
}

// The complete date texts of the column set in `dates` at their rows; the
// rows of every other cell (missing ones included), ascending.
std::vector<std::uint64_t> read_complete_date_texts(const column_storage::Text& texts,
                                                    TypedColumnBuilder<CalendarDate>& dates) {
  std::vector<std::uint64_t> others;
  const std::uint64_t* words = texts.validity.words().data();
  const char* bytes = texts.bytes.data();
  const std::uint64_t rows = texts.offsets.size();
  // Stopped, the rows left are not read: the caller asks the poll again.
  StopPollCountdown stop_poll;
  for (std::uint64_t position = 0; position < rows; ++position) {
    if (stop_poll.tick()) break;
    if (word_bit(words, position)) {
      const column_storage::TextRange range = texts.offsets[position];
      if (range.end - range.start == kIsoDateBytes) {
        const auto date = parse_iso_date(std::string_view(bytes + range.start, kIsoDateBytes));
        if (date) {
          dates.set(position, *date);
          continue;
        }
      }
    }
    others.push_back(position);
  }
  return others;
}

// The column of a batch of dates whose outcome the collected precision
// alone decides, when every outcome is a text or a missing cell to store
// (as imputation_flag gives): each distinct precision (or a missing date)
// is read once, then the texts are laid out at once. None when some
// outcome is anything else, which the general path then answers.
std::optional<ColumnBuffer> precision_text_column(const ImputationOperation& operation,
                                                  const column_storage::DateValues& dates) {
  // The key of a row: its date's precision, or kImputationPrecisions for a
  // missing date.
  const std::uint64_t rows = dates.values.size();
  const std::uint64_t* words = dates.validity.words().data();
  LargeVector<std::uint8_t> keys(rows);
  std::array<bool, kImputationPrecisions + 1> read{};
  std::array<std::optional<std::string>, kImputationPrecisions + 1> texts;
  // Stopped: none, and the general path stops in its first block.
  StopPollCountdown stop_poll;
  for (std::uint64_t row = 0; row < rows; ++row) {
    if (stop_poll.tick()) return std::nullopt;
    const bool present = word_bit(words, row);
    std::size_t key = kImputationPrecisions;
    if (present) {
      key = static_cast<std::size_t>(dates.values[row].precision);
      if (key >= kImputationPrecisions) return std::nullopt;
    }
    keys[row] = static_cast<std::uint8_t>(key);
    if (read[key]) continue;
    read[key] = true;
    const ImputationRowOutcome outcome = evaluate_imputation_row(
        operation, present ? CellRef{dates.values[row]} : CellRef{Missing{}});
    const auto* value = std::get_if<imputation_outcome::Value>(&outcome);
    if (value == nullptr) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(value)) {
      texts[key] = *text;
    } else if (!std::holds_alternative<Missing>(*value)) {
      return std::nullopt;
    }
  }
  std::uint64_t bytes = 0;
  bool any = false;
  for (const std::uint8_t key : keys) {
    if (!texts[key]) continue;
    bytes += texts[key]->size();
    any = true;
  }
  if (!any) return ColumnBuffer(column_storage::AllMissing{rows});
  column_storage::Text out;
  out.bytes.resize(bytes);
  out.validity = new_bit_list(rows, false);
  std::uint64_t* bits = out.validity.mutable_words().data();
  char* target = out.bytes.data();
  std::uint64_t end = 0;
  out.offsets.append_ranges(rows, bytes, [&](std::uint64_t row) {
    const std::uint64_t start = end;
    if (const std::optional<std::string>& text = texts[keys[row]]) {
      std::memcpy(target + start, text->data(), text->size());
      end += text->size();
      bits[row / 64] |= std::uint64_t{1} << (row % 64);
    }
    return column_storage::TextRange{start, end};
  });
  return ColumnBuffer(std::move(out));
}

// The rows of a batch sorted by their outcomes: cells stored as they are,
// rows whose fallback is to be read, and rows to complete within their
// bounds, each list by ascending position.
struct ImputationRowPieces {
  ColumnBuffer direct;
  // Kept only while a typed date column takes the dates and missing cells
  // of the direct rows; otherwise every row in no other list is direct.
  std::vector<std::uint64_t> direct_positions;
  std::vector<std::uint64_t> fallback_positions;
  std::vector<std::uint64_t> completion_positions;
  std::vector<ImputationInterval> intervals;
};

// Where the direct rows' cells go: pushed onto the direct piece, or with a
// typed date column, a date or a missing cell set (or left missing) there.
class ImputationDirectCells {
 public:
  ImputationDirectCells(ImputationRowPieces& pieces, TypedColumnBuilder<CalendarDate>* dates)
      : pieces_(pieces), dates_(dates) {}

  void store_value(std::uint64_t position, const imputation_outcome::Value& value) {
    if (dates_ != nullptr) {
      if (const auto* date = std::get_if<CollectedDateValue>(&value)) {
        dates_->set(position, imputation_date_cell(*date));
        return;
      }
      if (std::holds_alternative<Missing>(value)) return;
    }
    push_imputation_value(pieces_.direct, value);
    note(position);
  }
  void store_missing() {
    if (dates_ != nullptr) return;
    push_column_cell(pieces_.direct, CellRef{Missing{}});
  }
  void store_cell(std::uint64_t position, const CellRef& cell) {
    push_column_cell(pieces_.direct, cell);
    note(position);
  }

 private:
  void note(std::uint64_t position) {
    if (dates_ != nullptr) pieces_.direct_positions.push_back(position);
  }

  ImputationRowPieces& pieces_;
  TypedColumnBuilder<CalendarDate>* dates_;
};

// The outcomes of the rows at positions position_at(0 .. count - 1),
// ascending, sorted into `pieces`. A row's outcome depends on its source
// cell alone, and source cells repeat (the same collection dates on many
// rows): over a batch (`memoise`) each distinct text or date (with its
// precision) is read once and its outcome kept for the rows after. A
// failure is never kept, since it ends the batch.
template <class PositionAt>
std::expected<void, ExecutionError> sort_imputation_rows(
    RunState& run, const ColumnEvaluationContext& context, const PlanValueNode& node,
    const ImputationOperation& operation, const ColumnBuffer& source,
    std::span<const std::uint64_t> rows, std::uint64_t count, const PositionAt& position_at,
    bool memoise, ImputationDirectCells& cells, ImputationRowPieces& pieces) {
  const TemporalCall& call = operation.call;
  const bool texts = memoise && source.variant() == BufferVariant::Text;
  const bool dates = memoise && source.variant() == BufferVariant::Date;
  const bool by_precision = dates && reads_date_precision_alone(call);
  std::unordered_map<std::string_view, ImputationRowOutcome> outcomes_of_texts;
  std::unordered_map<std::uint64_t, ImputationRowOutcome> outcomes_of_dates;
  std::array<std::optional<ImputationRowOutcome>, kImputationPrecisions> outcomes_of_precisions;
  StopPollCountdown stop_poll;
  for (std::uint64_t k = 0; k < count; ++k) {
    if (stop_poll.tick()) return stopped_run(run);
    const std::uint64_t position = position_at(k);
    const CellRef cell = read_column_cell(source, position);
    const auto* text = texts ? std::get_if<std::string_view>(&cell) : nullptr;
    const auto* date = dates ? std::get_if<CalendarDate>(&cell) : nullptr;
    const std::uint64_t date_key =
        date == nullptr ? 0
                        : (std::uint64_t{date->year} << 24) | (std::uint64_t{date->month} << 16) |
                              (std::uint64_t{date->day} << 8) |
                              static_cast<std::uint64_t>(date->precision);
    const auto precision = date == nullptr ? outcomes_of_precisions.size()
                                           : static_cast<std::size_t>(date->precision);
    std::optional<ImputationRowOutcome>* precision_slot =
        by_precision && precision < outcomes_of_precisions.size()
            ? &outcomes_of_precisions[precision]
            : nullptr;
    // The row's outcome: the one kept for its cell, or one read now.
    ImputationRowOutcome fresh;
    const ImputationRowOutcome* kept = nullptr;
    if (precision_slot != nullptr) {
      if (precision_slot->has_value()) kept = &**precision_slot;
    } else if (text != nullptr) {
      const auto seen = outcomes_of_texts.find(*text);
      if (seen != outcomes_of_texts.end()) kept = &seen->second;
    } else if (date != nullptr) {
      const auto seen = outcomes_of_dates.find(date_key);
      if (seen != outcomes_of_dates.end()) kept = &seen->second;
    }
    if (kept == nullptr) {
      fresh = evaluate_imputation_row(operation, cell);
      if (auto* diagnostic = std::get_if<Diagnostic>(&fresh)) {
        return std::unexpected(
            impute_row_failure(run, context, std::move(*diagnostic), rows[position]));
      }
      if (precision_slot != nullptr) {
        kept = &precision_slot->emplace(std::move(fresh));
      } else if (text != nullptr) {
        kept = &outcomes_of_texts.emplace(*text, std::move(fresh)).first->second;
      } else if (date != nullptr) {
        kept = &outcomes_of_dates.emplace(date_key, std::move(fresh)).first->second;
      } else {
        kept = &fresh;
      }
    }
    const ImputationRowOutcome& outcome = *kept;
    if (const auto* value = std::get_if<imputation_outcome::Value>(&outcome)) {
      cells.store_value(position, *value);
    } else if (std::holds_alternative<imputation_outcome::Substitute>(outcome)) {
      QUELT_CHECK(call.invalid.has_value(), "declared recovery");
      QUELT_RETURN_IF_ERROR(count_node_outcome_handler(run, node, kImputationInvalidKind,
                                                       call.call_path, "invalid"));
      cells.store_cell(position, borrow_cell(*call.invalid));
    } else if (std::holds_alternative<imputation_outcome::SourceMissing>(outcome)) {
      QUELT_RETURN_IF_ERROR(count_node_outcome_handler(run, node, kImputationMissingKind,
                                                       call.call_path, "missing"));
      if (call.fallback) {
        pieces.fallback_positions.push_back(position);
      } else {
        cells.store_missing();
      }
    } else if (std::holds_alternative<imputation_outcome::NoCompleteDate>(outcome)) {
      QUELT_RETURN_IF_ERROR(count_node_outcome_handler(run, node, kImputationPartialKind,
                                                       call.call_path, "partial"));
      cells.store_missing();
    } else {
      pieces.intervals.push_back(std::get<ImputationInterval>(outcome));
      pieces.completion_positions.push_back(position);
    }
  }
  return {};
}

}  // namespace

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
  QUELT_CHECK_EQ(operands.size(), wanted, "declared fallback operand");
  QUELT_ASSIGN_OR_RETURN(const ColumnBuffer source,
                         evaluate_value_node(run, context, operands.front(), rows, false));

  const bool batch = rows.size() > 1;
  if (const auto* source_dates = source.get_if<column_storage::DateValues>();
      batch && source_dates != nullptr && reads_date_precision_alone(call)) {
    if (std::optional<ColumnBuffer> texts = precision_text_column(*operation, *source_dates)) {
      return std::move(*texts);
    }
  }
  ImputationRowPieces pieces;
  // Over a batch of date texts, the complete ones (the common case) are
  // read straight into a date column; the other rows take the general path,
  // their dates and missing cells joining the same column.
  const auto* source_texts = source.get_if<column_storage::Text>();
  std::optional<TypedColumnBuilder<CalendarDate>> dates;
  if (batch && source_texts != nullptr && completes_date_texts(call)) {
    dates.emplace(rows.size());
    const std::vector<std::uint64_t> others = read_complete_date_texts(*source_texts, *dates);
    if (stop_polled()) return stopped_run(run);
    ImputationDirectCells cells(pieces, &*dates);
    QUELT_RETURN_IF_ERROR(sort_imputation_rows(
        run, context, node, *operation, source, rows, others.size(),
        [&others](std::uint64_t k) { return others[k]; }, batch, cells, pieces));
  } else {
    ImputationDirectCells cells(pieces, nullptr);
    QUELT_RETURN_IF_ERROR(sort_imputation_rows(run, context, node, *operation, source, rows,
                                               rows.size(), [](std::uint64_t k) { return k; },
                                               batch, cells, pieces));
  }
  const bool direct_only =
      pieces.fallback_positions.empty() && pieces.completion_positions.empty();
  // The direct piece covering every row in order is the column itself.
  if (!dates && direct_only) return std::move(pieces.direct);
  if (dates && direct_only && pieces.direct_positions.empty()) return std::move(*dates).finish();

  ColumnAssembly assembly = new_column_assembly(rows.size());
  // The assembly reads its pieces' positions until it is finished.
  LargeVector<std::uint64_t> every_row;
  if (dates) {
    // The date column holds a cell (or a missing one) for every row; the
    // pieces after it claim theirs over it.
    every_row = run.buffers.take<std::uint64_t>(rows.size());
    for (std::uint64_t position = 0; position < rows.size(); ++position) {
      every_row.push_back(position);
    }
    add_column_piece(assembly, every_row, std::move(*dates).finish());
  } else {
    pieces.direct_positions = imputation_positions_outside(
        rows.size(), pieces.fallback_positions, pieces.completion_positions);
  }
  add_column_piece(assembly, pieces.direct_positions, std::move(pieces.direct));

  if (!pieces.fallback_positions.empty()) {
    const std::vector<std::uint64_t> fallback_rows = imputation_rows_at(rows, pieces.fallback_positions);
    QUELT_ASSIGN_OR_RETURN(const ColumnBuffer fallbacks,
                           evaluate_value_node(run, context, operands.back(), fallback_rows, false));
    ColumnBuffer answered;
    for (std::uint64_t index = 0; index < fallback_rows.size(); ++index) {
      auto value = fallback_value(*operation, read_column_cell(fallbacks, index));
      if (!value) {
        return std::unexpected(
            impute_row_failure(run, context, std::move(value).error(), fallback_rows[index]));
      }
      push_imputation_temporal(answered, *value);
    }
    add_column_piece(assembly, pieces.fallback_positions, std::move(answered));
  }

  if (!pieces.completion_positions.empty()) {
    const std::vector<std::uint64_t> completion_rows =
        imputation_rows_at(rows, pieces.completion_positions);
    std::optional<ColumnBuffer> lower;
    std::optional<ColumnBuffer> upper;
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
    StopPollCountdown stop_poll;
    for (std::uint64_t index = 0; index < completion_rows.size(); ++index) {
      if (stop_poll.tick()) return stopped_run(run);
      const CellRef not_before = lower ? read_column_cell(*lower, index) : CellRef{Missing{}};
      const CellRef not_after = upper ? read_column_cell(*upper, index) : CellRef{Missing{}};
      auto bounded = apply_imputation_bounds(*operation, pieces.intervals[index], not_before, not_after);
      if (!bounded) {
        return std::unexpected(
            impute_row_failure(run, context, std::move(bounded).error(), completion_rows[index]));
      }
      if (bounded->crossed) {
        QUELT_RETURN_IF_ERROR(count_node_outcome_handler(run, node, kImputationCrossedKind,
                                                         call.call_path, "crossed_bounds"));
      }
      push_imputation_temporal(completed, bounded->value);
    }
    add_column_piece(assembly, pieces.completion_positions, std::move(completed));
  }
  ColumnBuffer answers = finish_column_assembly(std::move(assembly));
  run.buffers.give_back(std::move(every_row));
  return answers;
}

}  // namespace quelt
