// The related rows of one evaluation of an aggregate and their readers: the
// rows selected, the view they are read in with the derived cells of the
// selected rows, the names of the aggregate's expression at one row, and the
// test of the aggregate's filter with its answers kept per row.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/conversion/conversion_diagnostic.h"
#include "core/conversion/scalar_conversion.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/plan/aggregate_plan.h"
#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/dataset/columnar/buffers/cell_order.h"
#include "core/dataset/columnar/evaluator/column_expressions.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/group.h"
#include "core/dataset/columnar/buffers/key_index.h"
#include "core/dataset/columnar/plan/node_field_reader.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/relations/relation_memo.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/diagnostic/catalogue.h"
#include "core/expression/evaluation_context.h"
#include "core/expression/evaluation_diagnostic.h"
#include "core/expression/truth_evaluator.h"
#include "core/expression/value_evaluator.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/specification/aggregates/aggregate_diagnostic.h"
#include "core/value/scalar_order.h"
#include "core/value/value_kinds.h"

namespace quelt {

// A filter answer not yet computed, in the answers kept per row.
inline constexpr std::uint8_t kAggregateUntested = 2;

// The related rows of one evaluation: whether the key or group matched a
// row, the first such row, and the rows kept after range and filter.
struct AggregateSelection {
  bool any = false;
  std::uint64_t first = 0;
  std::vector<std::uint64_t> rows;
};

// Where the related rows are read: the view, and the named relation's
// position when the view is a relation's.
struct AggregateRelated {
  FrameView view;
  std::optional<std::uint64_t> relation;
  std::optional<FrameWindow> frame;  // keeps a relation's frame alive
};

// The related view with the derived cells of the selected rows appended:
// row r's derived column k is derived[position of r][k].
struct AggregateRowCells {
  const AggregatePlan& plan;
  const AggregateRelated& related;
  std::uint64_t view_columns = 0;
  std::vector<std::uint64_t> derived_rows;  // ascending
  std::vector<std::vector<OwnedCell>> derived;

  std::expected<CellRef, ExecutionError> read(std::uint64_t row, std::uint64_t column) const {
    std::expected<CellRef, OutOfBounds> cell;
    if (plan.derived.empty() || column < view_columns) {
      cell = read_frame_cell(related.view, row, column);
    } else {
      const auto found = std::lower_bound(derived_rows.begin(), derived_rows.end(), row);
      const std::uint64_t derived_column = column - view_columns;
      if (found != derived_rows.end() && *found == row &&
          derived_column < derived[static_cast<std::size_t>(found - derived_rows.begin())].size()) {
        return borrow_cell(
            derived[static_cast<std::size_t>(found - derived_rows.begin())][derived_column]);
      }
      cell = std::unexpected(OutOfBounds{row, column});
    }
    if (cell) return *cell;
    return std::unexpected(ExecutionError(
        execution_failure::FieldRead{plan.name, cell.error(), related.relation, row}));
  }
};

// The names of the aggregate's expression, read at one related row (none:
// every name answers Missing). A failed read is kept and handed back.
class AggregateNameReader final : public FieldResolver {
 public:
  explicit AggregateNameReader(const AggregateRowCells& cells) : cells_(cells) {}

  std::optional<FieldSlot> find_field(std::string_view name) const override {
    const auto& fields = cells_.plan.fields;
    const auto found = std::lower_bound(
        fields.begin(), fields.end(), name,
        [](const AggregateFieldColumn& field, std::string_view key) { return field.name < key; });
    QUELT_CHECK(found != fields.end() && found->name == name, "admitted aggregate field");
    return FieldSlot{static_cast<std::uint64_t>(found - fields.begin())};
  }

  FieldRead read_field(FieldSlot slot) const {
    if (!row) return OwnedCell(Missing{});
    QUELT_CHECK_LT(slot.position, cells_.plan.fields.size(), "admitted aggregate field");
    auto cell = cells_.read(*row, cells_.plan.fields[slot.position].column);
    if (!cell) {
      failure_.emplace(std::move(cell).error());
      return FieldReadFailure{Diagnostic{}};
    }
    return *cell;
  }

  std::optional<ExecutionError> take_failure() const {
    std::optional<ExecutionError> failure = std::move(failure_);
    failure_.reset();
    return failure;
  }

  std::optional<std::uint64_t> row;

 private:
  const AggregateRowCells& cells_;
  mutable std::optional<ExecutionError> failure_;
};

// The names of the aggregate's filter predicate, read at a related row.
class AggregateFilterReader final : public NodeFieldReader<AggregateFilterReader> {
 public:
  AggregateFilterReader(const PlanValueNode& node, std::span<const std::string> names,
                        const AggregateRowCells& cells)
      : NodeFieldReader(node, names, false), cells_(cells) {}

 private:
  friend class NodeFieldReader<AggregateFilterReader>;

  std::expected<CellRef, ExecutionError> read_node_cell(std::string_view, std::uint64_t row,
                                                        std::uint32_t column) const {
    return cells_.read(row, column);
  }

  const AggregateRowCells& cells_;
};

// The names of the aggregate's filter predicate, gathered over related rows
// for the column path. Each is a field of the related rows: reading it has
// no effects, so an unsure row read again by the row evaluator reads the
// same cells.
class AggregateFilterColumns final : public NameColumnSource {
 public:
  AggregateFilterColumns(const PlanValueNode& node, const AggregateRowCells& cells)
      : node_(node), cells_(cells) {}

  // Whether every name is a field read, the only reads the filter's row
  // reader takes.
  bool reads_fields() const {
    return std::all_of(node_.reads.begin(), node_.reads.end(),
                       [](const NodeRead& read) { return read.kind == ReadKind::SourceField; });
  }

  void gather_name_cells(std::uint64_t slot, std::span<const std::uint64_t> rows,
                         std::span<CellRef> cells, std::span<std::uint8_t> failed) const override {
    QUELT_CHECK_LT(slot, node_.reads.size(), "a bound name has a read");
    const std::uint64_t column = node_.reads[slot].first;
    if (gather_window_cells(column, rows, cells)) return;
    for (std::size_t position = 0; position < rows.size(); ++position) {
      auto cell = cells_.read(rows[position], column);
      if (cell) {
        cells[position] = *cell;
      } else {
        failed[position] = 1;
      }
    }
  }

 private:
  // The window view over a frame that holds `column` as one of the frame's
  // own columns; none for another view, a derived column or one beyond the
  // frame.
  const frame_view::Window* window_over_column(std::uint64_t column) const {
    const auto* window = std::get_if<frame_view::Window>(&cells_.related.view);
    if (window == nullptr || window->frame == nullptr) return nullptr;
    if (!cells_.plan.derived.empty() && column >= cells_.view_columns) return nullptr;
    if (column >= window->frame->column_count()) return nullptr;
    return window;
  }

  // Whether every row lies in the window and within a column of `size` rows
  // of its frame.
  static bool window_holds_rows(const frame_view::Window& window, std::uint64_t size,
                                std::span<const std::uint64_t> rows) {
    const std::uint64_t row_count = window.frame->row_count();
    const std::uint64_t end = std::min({window.rows, row_count - std::min(window.first, row_count),
                                        size - std::min(window.first, size)});
    for (const std::uint64_t row : rows) {
      if (row >= end) return false;
    }
    return true;
  }

  // A column of the frame under a window view, read whole from the frame
  // when every row lies in the window; false leaves the rows to the cell
  // reads, which report a row outside it.
  bool gather_window_cells(std::uint64_t column, std::span<const std::uint64_t> rows,
                           std::span<CellRef> cells) const {
    const frame_view::Window* window = window_over_column(column);
    if (window == nullptr) return false;
    const Frame& frame = *window->frame;
    std::vector<std::uint64_t> frame_rows(rows.size());
    for (std::size_t position = 0; position < rows.size(); ++position) {
      if (rows[position] >= window->rows) return false;
      frame_rows[position] = window->first + rows[position];
      if (frame_rows[position] >= frame.row_count()) return false;
    }
    gather_column_buffer_cells(frame.columns[column], frame_rows, cells);
    return true;
  }

 public:
  // A float or date column of the frame under a window view, read as typed
  // values when every row lies in the window; none leaves the rows to the
  // cell gather.
  std::optional<TypedNameKind> gather_typed_name(std::uint64_t slot,
                                                 std::span<const std::uint64_t> rows,
                                                 std::span<double> values,
                                                 std::span<std::uint8_t> present) const override {
    QUELT_CHECK_LT(slot, node_.reads.size(), "a bound name has a read");
    const std::uint64_t column = node_.reads[slot].first;
    const frame_view::Window* window = window_over_column(column);
    if (window == nullptr) return std::nullopt;
    const ColumnBuffer& buffer = window->frame->columns[column];
    const auto* reals = buffer.get_if<column_storage::FloatValues>();
    const auto* days = buffer.get_if<column_storage::DateValues>();
    if (reals == nullptr && days == nullptr) return std::nullopt;
    const std::uint64_t size = reals != nullptr ? reals->values.size() : days->values.size();
    if (!window_holds_rows(*window, size, rows)) return std::nullopt;
    return gather_frame_typed(buffer, window->first, rows, values, present);
  }

  // A float, date or text column of the frame under a window view, lent
  // when every row lies in the window; none leaves the rows to the gathers.
  std::optional<LentColumn> lend_name_column(std::uint64_t slot,
                                             std::span<const std::uint64_t> rows) const override {
    QUELT_CHECK_LT(slot, node_.reads.size(), "a bound name has a read");
    const std::uint64_t column = node_.reads[slot].first;
    const frame_view::Window* window = window_over_column(column);
    if (window == nullptr) return std::nullopt;
    const ColumnBuffer& buffer = window->frame->columns[column];
    LentColumn lent;
    lent.first = window->first;
    if (const auto* reals = buffer.get_if<column_storage::FloatValues>()) {
      lent.column = reals;
    } else if (const auto* days = buffer.get_if<column_storage::DateValues>()) {
      lent.column = days;
    } else if (const auto* texts = buffer.get_if<column_storage::Text>()) {
      lent.column = texts;
    } else {
      return std::nullopt;
    }
    if (!window_holds_rows(*window, buffer.rows(), rows)) return std::nullopt;
    return lent;
  }

 private:
  const PlanValueNode& node_;
  const AggregateRowCells& cells_;
};

// The aggregate's filter, prepared once and tested row after row in one
// evaluation context, so that neither the slots nor the route are allocated
// again per row. Without a filter every row is kept.
class AggregateFilterTest {
 public:
  AggregateFilterTest(RunState& run, const AggregatePlan& plan, const AggregateRowCells& cells)
      : scratch_(run.buffers) {
    if (!plan.filter) return;
    const PlanValueNode& node = run.plan->value_node(*plan.filter);
    const BoundNamesPayload& predicate =
        node_predicate(node, "an aggregate filter holds its predicate");
    reader_.emplace(node, predicate.names, cells);
    prepared_.emplace(*predicate.expression, *reader_);
    evaluation_.emplace(*prepared_, *reader_);
    columns_.emplace(node, cells);
  }
  AggregateFilterTest(const AggregateFilterTest&) = delete;
  AggregateFilterTest& operator=(const AggregateFilterTest&) = delete;

  std::expected<bool, ExecutionError> kept(std::uint64_t row) {
    if (!evaluation_) return true;
    reader_->row = row;
    evaluation_->route.clear();
    auto truth = evaluate_truth_value(*evaluation_, prepared_->bound().tree.root);
    if (auto failure = reader_->take_failure()) return std::unexpected(std::move(*failure));
    if (!truth) {
      return std::unexpected(
          ExecutionError(execution_failure::Condition{std::move(*truth.error()), row}));
    }
    return *truth == TruthValue::True;
  }

  // The answer for a row through a memo of one byte per row (rows past its
  // end are tested every time).
  std::expected<bool, ExecutionError> kept_memoised(std::vector<std::uint8_t>& answers,
                                                    std::uint64_t row) {
    if (row < answers.size() && answers[row] != kAggregateUntested) return answers[row] == 1;
    QUELT_ASSIGN_OR_RETURN(const bool kept_row, kept(row));
    if (row < answers.size()) answers[row] = kept_row ? 1 : 0;
    return kept_row;
  }

  // The memo filled for `rows` (each below its end), in order: the rows
  // untested so far answered a column at a time, a row the column path is
  // unsure of by the row evaluator. The first failing row ends the test,
  // the memo holding the answers of the rows before it.
  std::expected<void, ExecutionError> test_rows(std::vector<std::uint8_t>& answers,
                                                std::span<const std::uint64_t> rows) {
    if (!evaluation_) {
      for (const std::uint64_t row : rows) answers[row] = 1;
      return {};
    }
    LargeVector<std::uint64_t> untested = scratch_.take<std::uint64_t>(rows.size());
    for (const std::uint64_t row : rows) {
      QUELT_CHECK_LT(row, answers.size(), "a memoised row");
      if (answers[row] == kAggregateUntested) untested.push_back(row);
    }
    std::optional<TruthWords> words;
    if (untested.size() > 1 && columns_->reads_fields()) {
      words = evaluate_truth_words(*prepared_, *columns_, untested, scratch_);
    }
    // The positions the column path is unsure of come in order.
    std::size_t next_unsure = 0;
    for (std::size_t position = 0; position < untested.size(); ++position) {
      const std::uint64_t row = untested[position];
      bool unsure = !words;
      if (words && next_unsure < words->unsure.size() && words->unsure[next_unsure] == position) {
        unsure = true;
        ++next_unsure;
      }
      if (answers[row] != kAggregateUntested) continue;
      if (!unsure) {
        answers[row] = word_bit(words->truth.data(), position) ? 1 : 0;
        continue;
      }
      auto kept_row = kept(row);
      if (!kept_row) {
        scratch_.give_back(std::move(untested));
        return std::unexpected(std::move(kept_row).error());
      }
      answers[row] = *kept_row ? 1 : 0;
    }
    scratch_.give_back(std::move(untested));
    return {};
  }

 private:
  RunBuffers& scratch_;
  std::optional<AggregateFilterReader> reader_;
  std::optional<PreparedExpression> prepared_;
  std::optional<EvaluationContext<AggregateFilterReader>> evaluation_;
  std::optional<AggregateFilterColumns> columns_;
};

}  // namespace quelt
