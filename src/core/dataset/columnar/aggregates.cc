/*
 * Computes an aggregate's value over related rows, for one output row or for a column of them. An
 * evaluation selects the rows that belong to the current row by group, by key or by its source
 * rows, drops those the filter refuses, derives extra columns for the rest, reduces each binding
 * and, where the plan has one, evaluates the expression over the reductions. Groupings, filter
 * answers, lookup indexes and group answers are memos held by the run state and filled on first
 * use. Grouped aggregates over one numeric column can instead be answered for every group in a
 * single streamed pass.
 */
#include "core/dataset/columnar/aggregates.h"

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
#include "core/dataset/columnar/aggregate_plan.h"
#include "core/dataset/columnar/bit_list.h"
#include "core/dataset/columnar/cell_order.h"
#include "core/dataset/columnar/column_expressions.h"
#include "core/dataset/columnar/frame.h"
#include "core/dataset/columnar/group.h"
#include "core/dataset/columnar/key_index.h"
#include "core/dataset/columnar/node_field_reader.h"
#include "core/dataset/columnar/plan_nodes.h"
#include "core/dataset/columnar/plan_view.h"
#include "core/dataset/columnar/relation_frames.h"
#include "core/dataset/columnar/relations.h"
#include "core/dataset/columnar/run_state.h"
#include "core/dataset/columnar/value_nodes.h"
#include "core/diagnostic/catalogue.h"
#include "core/expression/evaluation_context.h"
#include "core/expression/evaluation_diagnostic.h"
#include "core/expression/truth_evaluator.h"
#include "core/expression/value_evaluator.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/specification/aggregates/aggregate_diagnostic.h"
#include "core/stop_poll/stop_poll.h"
#include "core/value/scalar_order.h"
#include "core/value/value_kinds.h"

namespace quelt {

// The grouping of one run window's rows by a group key: each position's
// group, and the member lists and the groups by key bytes, both built on
// demand. Aggregates of one region grouping the same window by the same key
// columns share it.
struct AggregateGrouping {
  // Indexed by position in the window, that is frame row minus the window's first row. Its size is
  // also the window's row count, and aggregate_row_group and evaluate_streamed_aggregate use it as
  // their bound.
  std::vector<std::uint32_t> group_of;
  std::uint64_t group_count = 0;
  std::shared_ptr<const RowGroups> groups;                      // built on demand
  std::unordered_map<std::string, std::uint64_t> group_by_key;  // filled on demand
};

// The group index of a grouped aggregate over one run window: its shared
// grouping and per group the aggregate's value once computed. The value is
// kept only for aggregates without derived columns, whose evaluation counts
// no handler; a group's first evaluation therefore decides for all its
// rows, failures included.
struct AggregateGroupIndex {
  // Points into AggregateMemos::groupings. Inserting into a std::map does not move its entries, so
  // the pointer stays good while other windows and key columns are added, and it ends with the
  // memos.
  AggregateGrouping* grouping = nullptr;
  // One entry per group number. An empty optional means the group has not been computed yet, while
  // an entry holding Missing is a finished answer; the two must not be mixed up, or a missing
  // answer would be computed again for each row.
  std::vector<std::optional<OwnedCell>> answers;
};

// A shared grouping's key: the region and frame it reads, its key columns
// and the window (first row, row count).
struct AggregateGroupingKey {
  // The frame is compared by address and the key columns in their listed order. Two aggregates
  // grouping by columns 2 and 5 share an entry, while one grouping by 5 and 2 gets its own.
  std::uint64_t region = 0;
  const void* frame = nullptr;
  std::vector<std::uint64_t> columns;
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  friend auto operator<=>(const AggregateGroupingKey&, const AggregateGroupingKey&) = default;
};

// What one run remembers between aggregate evaluations. Functions here hand out raw pointers to
// the mapped groupings, group indexes and answer lists and go on inserting into the same maps,
// which works because std::map keeps its entries in place. A container that moves its elements on
// growth would break those pointers.
struct AggregateMemos {
  explicit AggregateMemos(HashSeed seed) : indexes(seed) {}
  // By (node, window first row, window row count).
  std::map<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>, AggregateGroupIndex> groups;
  // Shared between nodes, whereas `groups` is kept per node: two aggregates over the same window
  // and key columns have one grouping and two separate lists of answers.
  std::map<AggregateGroupingKey, AggregateGrouping> groupings;
  // One byte per window position for a filter: 0 dropped, 1 kept, kAggregateUntested not tested
  // yet. The member-list evaluation and the streamed pass use the same key (node, window first
  // row, window row count), so that each reuses what the other has tested.
  std::map<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>, std::vector<std::uint8_t>>
      window_filters;
  // By (node, row source identity, 0).
  std::map<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>, std::vector<std::uint8_t>>
      source_filters;
  // Holds lookup indexes by row source and key columns. A stored null pointer is an entry too: it
  // records that no index came out of the build, so the build is not tried again for each row.
  IndexCache indexes;
};

// Deletes the memos where their type is complete; deleting through a pointer to an incomplete type
// would not run the destructors of the maps. A null pointer is accepted and does nothing.
void release_aggregate_memos(AggregateMemos* memos) { delete memos; }

namespace {

// A derive step's value that does not convert to its declared type is
// counted under the step's unconvertible handler, the kind the plan
// registers it with.
inline constexpr std::uint8_t kAggregateFallbackKind = 4;
// The third value of a filter memo's byte. It has to differ from 0 and 1, because new memos are
// filled with it and a test is skipped as soon as the byte holds anything else.
inline constexpr std::uint8_t kAggregateUntested = 2;

// Creates the memos on the first call of a run, with the run's hash seed for the index cache. Code
// that only looks, such as shared_groupings_by_columns, tests run.aggregates itself, so that
// looking does not create them.
AggregateMemos& aggregate_memos(RunState& run) {
  if (!run.aggregates) run.aggregates.reset(new AggregateMemos(run.seed));
  return *run.aggregates;
}

// The reference borrows from the shared pointer inside the node and must not outlive the node. Any
// other node kind, and an empty payload, is a broken invariant and not a failure that the run
// reports.
const AggregatePlan& aggregate_plan_of(const PlanValueNode& node) {
  QUELT_CHECK(node.kind == ValueNodeKind::Aggregate, "an aggregate node holds its aggregate");
  const auto* payload = std::get_if<std::shared_ptr<const AggregatePlan>>(&node.payload);
  QUELT_CHECK(payload != nullptr && *payload != nullptr, "an aggregate node holds its aggregate");
  return **payload;
}

// Turns the address of the row source into a number that can be part of a memo key. It identifies
// the object and not its contents, and it does not keep the source alive.
std::uint64_t aggregate_row_source_identity(const RowSource* source) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(source));
}

// The related rows of one evaluation: whether the key or group matched a
// row, the first such row, and the rows kept after range and filter.
struct AggregateSelection {
  // Can be true while `rows` is empty. If the key matches rows 4 and 7 and the filter drops both,
  // `any` is true and `first` is 4: the reductions answer Missing, yet names standing outside a
  // reduction are still read at row 4.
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
  // Holds references to the plan and the related view, so both must outlive this object and the
  // view must be settled before it is made. The derived cells start out empty and are filled by
  // derive_aggregate_columns once the selection is known.
  const AggregatePlan& plan;
  const AggregateRelated& related;
  // The first column number that means a derived column. With 5 view columns and 2 derived ones,
  // columns 0 to 4 are read from the view and column 6 is derived[position][1].
  std::uint64_t view_columns = 0;
  std::vector<std::uint64_t> derived_rows;  // ascending
  std::vector<std::vector<OwnedCell>> derived;

  // Returns a borrowed cell, which lives only as long as the view's storage or `derived` does. A
  // row that was not selected, or a derived number past the last one, takes the same OutOfBounds
  // failure as a bad view cell. Until the derive steps have run, every derived column fails this
  // way, and that covers the filter, which is tested before them.
  std::expected<CellRef, ExecutionError> read(std::uint64_t row, std::uint64_t column) const {
    std::expected<CellRef, OutOfBounds> cell;
    if (plan.derived.empty() || column < view_columns) {
      cell = read_frame_cell(related.view, row, column);
    } else {
      // The binary search needs derived_rows in ascending order. lower_bound also stops at the
      // next larger row when `row` is absent, hence the test for equality before the position is
      // used.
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
class AggregateNameReader final : public FieldResolver, public RowAccess {
 public:
  explicit AggregateNameReader(const AggregateRowCells& cells) : cells_(cells) {}

  // The binary search relies on plan.fields being sorted by name. An unknown name is a broken
  // invariant, so the returned optional holds a slot, and aggregate_answers dereferences it
  // without a test.
  std::optional<FieldSlot> find_field(std::string_view name) const override {
    const auto& fields = cells_.plan.fields;
    const auto found = std::lower_bound(
        fields.begin(), fields.end(), name,
        [](const AggregateFieldColumn& field, std::string_view key) { return field.name < key; });
    QUELT_CHECK(found != fields.end() && found->name == name, "admitted aggregate field");
    return FieldSlot{static_cast<std::uint64_t>(found - fields.begin())};
  }

  FieldRead read_field(FieldSlot slot) const override {
    // With no row set, the aggregate matched nothing. Names then read as Missing and the
    // expression is still evaluated, instead of failing on a read.
    if (!row) return OwnedCell(Missing{});
    QUELT_CHECK_LT(slot.position, cells_.plan.fields.size(), "admitted aggregate field");
    auto cell = cells_.read(*row, cells_.plan.fields[slot.position].column);
    if (!cell) {
      // The evaluator can carry only a diagnostic, so the real execution error is parked in
      // failure_ and an empty diagnostic is returned as a marker. Callers must ask take_failure
      // before they look at the evaluation's result, or they would report that empty diagnostic.
      failure_.emplace(std::move(cell).error());
      return FieldReadFailure{Diagnostic{}};
    }
    return *cell;
  }

  std::optional<ExecutionError> take_failure() const {
    std::optional<ExecutionError> failure = std::move(failure_);
    // Moving from an optional leaves it engaged with a moved-from value. Without the reset, the
    // next call would hand out a failure that did not happen.
    failure_.reset();
    return failure;
  }

  std::optional<std::uint64_t> row;

 private:
  const AggregateRowCells& cells_;
  mutable std::optional<ExecutionError> failure_;
};

// The names of the aggregate's filter predicate, read at a related row.
class AggregateFilterReader final : public NodeFieldReader {
 public:
  AggregateFilterReader(const PlanValueNode& node, std::span<const std::string> names,
                        const AggregateRowCells& cells)
      : NodeFieldReader(node, names, false), cells_(cells) {}

 private:
  std::expected<CellRef, ExecutionError> read_node_cell(std::string_view, std::uint64_t row,
                                                        std::uint32_t column) const override {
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
    // When this is false, test_rows leaves the column path alone and sends every row through the
    // row evaluator. A predicate that reads no names at all passes, since all_of over nothing is
    // true.
    return std::all_of(node_.reads.begin(), node_.reads.end(),
                       [](const NodeRead& read) { return read.kind == ReadKind::SourceField; });
  }

  // `cells` and `failed` are indexed by position in `rows`, not by row number. A failed read only
  // sets its mark and its error is dropped here; the errors that a filter test reports come from
  // the row evaluator.
  void gather_name_cells(std::uint64_t slot, std::span<const std::uint64_t> rows,
                         std::span<CellRef> cells, std::span<std::uint8_t> failed) const override {
    QUELT_CHECK_LT(slot, node_.reads.size(), "a bound name has a read");
    const std::uint64_t column = node_.reads[slot].first;
    // On false nothing has been written to `cells`, because the window gather checks every row
    // before it reads one. The loop below can therefore start from an untouched span.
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
  // A column of the frame under a window view, read whole from the frame
  // when every row lies in the window; false leaves the rows to the cell
  // reads, which report a row outside it.
  bool gather_window_cells(std::uint64_t column, std::span<const std::uint64_t> rows,
                           std::span<CellRef> cells) const {
    const auto* window = std::get_if<frame_view::Window>(&cells_.related.view);
    if (window == nullptr || window->frame == nullptr) return false;
    // Derived columns are numbered after the view's columns and have no buffer in the frame. They
    // are turned away before the number is used as a frame column, where it could otherwise name
    // an unrelated one.
    if (!cells_.plan.derived.empty() && column >= cells_.view_columns) return false;
    const Frame& frame = *window->frame;
    if (column >= frame.column_count()) return false;
    std::vector<std::uint64_t> frame_rows(rows.size());
    for (std::size_t position = 0; position < rows.size(); ++position) {
      // The position is checked against the window before the first row is added, and the sum
      // against the frame afterwards. In a window of 20 rows starting at frame row 100, position 5
      // reads frame row 105, and position 20 is refused even when the frame has a row 120.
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
    const auto* window = std::get_if<frame_view::Window>(&cells_.related.view);
    if (window == nullptr || window->frame == nullptr) return std::nullopt;
    if (!cells_.plan.derived.empty() && column >= cells_.view_columns) return std::nullopt;
    const Frame& frame = *window->frame;
    if (column >= frame.column_count()) return std::nullopt;
    const ColumnBuffer& buffer = frame.columns[column];
    const auto* reals = buffer.get_if<column_storage::FloatValues>();
    const auto* days = buffer.get_if<column_storage::DateValues>();
    if (reals == nullptr && days == nullptr) return std::nullopt;
    const std::uint64_t size = reals != nullptr ? reals->values.size() : days->values.size();
    // The first position that may not be read: the smallest of the window's rows, the frame's rows
    // after the window start and the buffer's rows after it. Each start is capped before the
    // subtraction so that the unsigned difference cannot wrap. With first 90, 20 window rows and
    // 100 rows in frame and buffer, end is min(20, 10, 10) = 10; with first 120, it is 0 and no
    // row passes.
    const std::uint64_t end = std::min({window->rows, frame.row_count() - std::min(window->first, frame.row_count()),
                                        size - std::min(window->first, size)});
    for (const std::uint64_t row : rows) {
      if (row >= end) return std::nullopt;
    }
    return gather_frame_typed(buffer, window->first, rows, values, present);
  }

  // A float, date or text column of the frame under a window view, lent
  // when every row lies in the window; none leaves the rows to the gathers.
  std::optional<LentColumn> lend_name_column(std::uint64_t slot,
                                             std::span<const std::uint64_t> rows) const override {
    QUELT_CHECK_LT(slot, node_.reads.size(), "a bound name has a read");
    const std::uint64_t column = node_.reads[slot].first;
    const auto* window = std::get_if<frame_view::Window>(&cells_.related.view);
    if (window == nullptr || window->frame == nullptr) return std::nullopt;
    if (!cells_.plan.derived.empty() && column >= cells_.view_columns) return std::nullopt;
    const Frame& frame = *window->frame;
    if (column >= frame.column_count()) return std::nullopt;
    const ColumnBuffer& buffer = frame.columns[column];
    // What is lent is a pointer to the frame's own storage and the window's first row; no cell is
    // copied. The rows stay window positions, so the reader has to add `first` to reach a value,
    // and the buffer must not change while the loan is in use.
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
    const std::uint64_t size = buffer.rows();
    const std::uint64_t end =
        std::min({window->rows, frame.row_count() - std::min(window->first, frame.row_count()),
                  size - std::min(window->first, size)});
    for (const std::uint64_t row : rows) {
      if (row >= end) return std::nullopt;
    }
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
    // Without a filter all the optional members stay empty, and kept and test_rows recognise this
    // by the empty evaluation_.
    if (!plan.filter) return;
    const PlanValueNode& node = run.plan->value_node(*plan.filter);
    const BoundNamesPayload& predicate =
        node_predicate(node, "an aggregate filter holds its predicate");
    // The order is fixed: the expression is prepared against the reader, and the evaluation
    // context is made from both. They are declared in the same order, so destruction takes them
    // down in reverse.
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
    // The evaluation context is reused for each row, so what the previous row left in the route
    // has to be cleared before the next evaluation.
    evaluation_->route.clear();
    auto truth = evaluate_truth_value(*evaluation_, prepared_->bound().tree.root);
    if (auto failure = reader_->take_failure()) return std::unexpected(std::move(*failure));
    if (!truth) {
      return std::unexpected(
          ExecutionError(execution_failure::Condition{std::move(*truth.error()), row}));
    }
    // Only True keeps a row. Every other truth value drops it without being a failure.
    return *truth == TruthValue::True;
  }

  // The answer for a row through a memo of one byte per row (rows past its
  // end are tested every time).
  std::expected<bool, ExecutionError> kept_memoised(std::vector<std::uint8_t>& answers,
                                                    std::uint64_t row) {
    if (row < answers.size() && answers[row] != kAggregateUntested) return answers[row] == 1;
    // A failing test returns here before the memo is written. The row stays untested, and asking
    // for it again meets the failure again instead of a wrong answer.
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
    // The column path is tried only for two or more untested rows; a single one goes straight to
    // the row evaluator. If `words` stays empty, each untested row is treated as unsure below.
    if (untested.size() > 1 && columns_->reads_fields()) {
      words = evaluate_truth_words(*prepared_, *columns_, untested, scratch_);
    }
    // The positions the column path is unsure of come in order.
    std::size_t next_unsure = 0;
    for (std::size_t position = 0; position < untested.size(); ++position) {
      const std::uint64_t row = untested[position];
      bool unsure = !words;
      // `unsure` lists positions in `untested`, and one cursor walks it. With untested rows 3, 5
      // and 9 and unsure position 1, rows 3 and 9 take truth bits 0 and 2, and row 5 is evaluated
      // on its own.
      if (words && next_unsure < words->unsure.size() && words->unsure[next_unsure] == position) {
        unsure = true;
        ++next_unsure;
      }
      // A row given twice in `rows` stands twice in `untested` and is already answered at its
      // second place. The cursor above moves on before this skip; otherwise it would wait at a
      // position already passed and miss the later unsure ones.
      if (answers[row] != kAggregateUntested) continue;
      if (!unsure) {
        answers[row] = word_bit(words->truth.data(), position) ? 1 : 0;
        continue;
      }
      auto kept_row = kept(row);
      if (!kept_row) {
        // The scratch list goes back to the run's buffers on the failing path as well. The memo
        // keeps the answers written so far, so a later call starts after them.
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
  std::optional<EvaluationContext> evaluation_;
  std::optional<AggregateFilterColumns> columns_;
};

std::expected<std::vector<std::uint8_t>*, ExecutionError> aggregate_answer_memo(
    std::map<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>, std::vector<std::uint8_t>>&
        memo,
    std::tuple<std::uint32_t, std::uint64_t, std::uint64_t> key, std::uint64_t rows) {
  // An entry that exists is returned as it is, without comparing its length to `rows`. The key
  // must therefore settle the row count: window keys contain it, and source keys name a source
  // whose view gives the count.
  auto found = memo.find(key);
  if (found != memo.end()) return &found->second;
  try {
    return &memo.emplace(key, std::vector<std::uint8_t>(rows, kAggregateUntested)).first->second;
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
}

std::uint64_t aggregate_window_rows(const ColumnEvaluationContext& context) {
  // The window's end can lie past the frame, so it is cut to the frame's row count. With run_first
  // 40 and 100 frame rows, an open end gives 60 rows; a window starting at or behind that end
  // gives 0 and not a wrapped difference.
  const std::uint64_t end = std::min(context.run_end, context.frame->row_count());
  return end > context.run_first ? end - context.run_first : 0;
}

// Reads the group key cells of frame rows for the grouping.
class AggregateGroupKeyReader final : public KeyCellReader {
 public:
  AggregateGroupKeyReader(const Frame& frame, std::span<const std::uint64_t> columns,
                          std::uint64_t first)
      : frame_(frame), columns_(columns), first_(first) {}
  // Positions count from the window's first row, and `key` is the place in the list of key
  // columns, not a frame column. The list is borrowed, so it has to outlive the reader.
  CellRef key_cell(std::uint64_t position, std::uint64_t key) const override {
    return read_builder_cell(frame_, first_ + position, columns_[key]);
  }
  std::optional<KeyColumnRows> key_column_rows(std::uint64_t key) const override {
    return KeyColumnRows{&frame_.columns[columns_[key]], first_, {}};
  }

 private:
  const Frame& frame_;
  std::span<const std::uint64_t> columns_;
  std::uint64_t first_;
};

// Joins the encoded key cells of one frame row in the order of `columns`. aggregate_row_group
// treats equal strings as equal keys, so the rows stored in its map and the rows looked up must
// both be encoded by this function with the same column list.
std::string aggregate_group_key_bytes(const Frame& frame, std::span<const std::uint64_t> columns,
                                      std::uint64_t row) {
  std::string key;
  for (const std::uint64_t column : columns) {
    append_key_scalar(key, read_builder_cell(frame, row, column), true);
  }
  return key;
}

// The run's grouping of frame rows [first, first + count) by the columns,
// made on first use.
std::expected<AggregateGrouping*, CapacityFailure> shared_grouping(
    RunState& run, const ColumnEvaluationContext& context, std::span<const std::uint64_t> columns,
    std::uint64_t first, std::uint64_t count) {
  AggregateMemos& memos = aggregate_memos(run);
  try {
    AggregateGroupingKey grouping_key{context.region, context.frame,
                                      std::vector<std::uint64_t>(columns.begin(), columns.end()),
                                      first, count};
    auto shared = memos.groupings.find(grouping_key);
    // A hit returns before the columns are checked. This is enough, because the key contains the
    // frame and the columns, and the entry was stored only after they had passed.
    if (shared != memos.groupings.end()) return &shared->second;
    for (const std::uint64_t column : columns) {
      QUELT_CHECK_LT(column, context.frame->column_count(), "a grouping key column lies in the frame");
    }
    AggregateGrouping grouping;
    const AggregateGroupKeyReader reader(*context.frame, columns, first);
    auto assignment = assign_positions_by_key(count, columns.size(), reader, run.seed);
    if (!assignment) return std::unexpected(assignment.error());
    grouping.group_count = assignment->group_count;
    // assign_positions_by_key numbers groups in 64 bits, while the grouping stores 32 to halve the
    // list. The check stands before the narrowing loop so that no group number can be cut off by
    // the cast.
    QUELT_CHECK_LE(grouping.group_count, UINT32_MAX, "a window's groups are numbered in 32 bits");
    grouping.group_of.resize(count);
    for (std::uint64_t position = 0; position < count; ++position) {
      grouping.group_of[position] = static_cast<std::uint32_t>(assignment->group_of[position]);
    }
    // The 64-bit working list goes back to the run's buffers once its numbers have been copied.
    // The pointer returned below is to the entry in the map, not to the local grouping.
    run.buffers.give_back(std::move(assignment->group_of));
    return &memos.groupings.emplace(std::move(grouping_key), std::move(grouping)).first->second;
  } catch (const std::bad_alloc&) {
    return std::unexpected(CapacityFailure{count});
  }
}

// The group index of the window, built on first use.
std::expected<AggregateGroupIndex*, ExecutionError> aggregate_group_index(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node,
    const AggregatePlan& plan, std::uint64_t first, std::uint64_t count) {
  AggregateMemos& memos = aggregate_memos(run);
  const auto key = std::make_tuple(node, first, count);
  auto found = memos.groups.find(key);
  if (found != memos.groups.end()) return &found->second;
  for (const std::uint64_t column : plan.group_keys) {
    // A group key outside the frame is reported here as a failed field read under the aggregate's
    // name. shared_grouping would treat the same column as a broken invariant, so this test has to
    // come first.
    if (column >= context.frame->column_count()) {
      return std::unexpected(ExecutionError(execution_failure::FieldRead{
          plan.name, OutOfBounds{0, column}, std::nullopt, 0}));
    }
  }
  auto shared = shared_grouping(run, context, plan.group_keys, first, count);
  if (!shared) return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  AggregateGroupIndex index;
  index.grouping = *shared;
  try {
    // Sized to the group count, so that a group number from the grouping can index the answers
    // without a further test. The entries start empty, meaning not computed.
    index.answers.resize(index.grouping->group_count);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  return &memos.groups.emplace(key, std::move(index)).first->second;
}

// The member lists of a grouping, built on first use; the working list
// comes from `buffers` when they are given.
std::expected<const RowGroups*, CapacityFailure> grouping_members(AggregateGrouping& grouping,
                                                                  RunBuffers* buffers = nullptr) {
  // groups_of_assignment takes 64-bit group numbers, so the stored 32-bit list is widened into a
  // working copy for the call. The result is kept in the grouping, and later calls return it
  // without looking at `buffers`.
  if (!grouping.groups) {
    GroupAssignment assignment;
    try {
      if (buffers != nullptr) assignment.group_of = buffers->take<std::uint64_t>(grouping.group_of.size());
      assignment.group_of.assign(grouping.group_of.begin(), grouping.group_of.end());
    } catch (const std::bad_alloc&) {
      return std::unexpected(CapacityFailure{grouping.group_of.size()});
    }
    assignment.group_count = grouping.group_count;
    auto groups = groups_of_assignment(assignment);
    // Returned before the error check, so that the working list goes back whether or not the
    // member lists could be built.
    if (buffers != nullptr) buffers->give_back(std::move(assignment.group_of));
    if (!groups) return std::unexpected(groups.error());
    grouping.groups = std::make_shared<const RowGroups>(std::move(*groups));
  }
  return grouping.groups.get();
}

// The member lists of the index's groups, built on first use.
std::expected<const RowGroups*, ExecutionError> aggregate_group_members(AggregateGroupIndex& index) {
  auto groups = grouping_members(*index.grouping);
  if (!groups) return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  return *groups;
}

// The group of frame row `row` in the index: its own position's group when
// the row lies in the window, otherwise the group whose key equals the
// row's key (none when no window row has it).
std::expected<std::optional<std::uint64_t>, ExecutionError> aggregate_row_group(
    AggregateGroupIndex& index, const Frame& frame, std::span<const std::uint64_t> columns,
    std::uint64_t first, std::uint64_t row) {
  AggregateGrouping& grouping = *index.grouping;
  // The row is compared with `first` before the subtraction, which would wrap for an earlier row.
  // In a window of 5 rows starting at 10, row 12 takes group_of[2], while rows 9 and 15 are looked
  // up by their key.
  if (row >= first && row - first < grouping.group_of.size()) return grouping.group_of[row - first];
  // The map is filled at the first row outside the window, with one key per group. A grouping
  // without groups is excluded, since its map stays empty however often it is filled.
  if (grouping.group_by_key.empty() && grouping.group_count != 0) {
    QUELT_ASSIGN_OR_RETURN(const RowGroups* groups, aggregate_group_members(index));
    for (std::uint64_t group = 0; group < grouping.group_count; ++group) {
      // One member can stand for the group, since all of them have the same key; every group needs
      // at least one member for front() to be valid. Members are window positions, so `first` is
      // added to get the frame row.
      const std::uint64_t member = row_group_members(*groups, group).front();
      grouping.group_by_key.emplace(aggregate_group_key_bytes(frame, columns, first + member), group);
    }
  }
  const auto found = grouping.group_by_key.find(aggregate_group_key_bytes(frame, columns, row));
  if (found == grouping.group_by_key.end()) return std::optional<std::uint64_t>();
  return found->second;
}

std::expected<void, ExecutionError> select_grouped_rows(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node,
    const AggregatePlan& plan, const AggregateRowCells& cells, AggregateGroupIndex& index,
    std::optional<std::uint64_t> group, AggregateSelection& selection) {
  // No group means that no window row has the current row's key. The selection stays as it was
  // made, with `any` false and no rows, and the bindings then answer Missing.
  if (!group) return {};
  QUELT_ASSIGN_OR_RETURN(const RowGroups* groups, aggregate_group_members(index));
  const std::span<const std::uint64_t> members = row_group_members(*groups, *group);
  if (members.empty()) return {};
  // Set before the filter is applied, so a group whose members are all dropped still counts as
  // matched, and its first member stays available to names outside the reductions.
  selection.any = true;
  selection.first = members.front();
  if (!plan.filter) {
    selection.rows.assign(members.begin(), members.end());
    return {};
  }
  QUELT_ASSIGN_OR_RETURN(
      std::vector<std::uint8_t>* answers,
      aggregate_answer_memo(aggregate_memos(run).window_filters,
                            std::make_tuple(node, context.run_first, index.grouping->group_of.size()),
                            index.grouping->group_of.size()));
  AggregateFilterTest filter(run, plan, cells);
  // Only the members of this group are tested, so the memo fills group by group. A row that would
  // make the filter fail causes no failure here until its own group is asked for.
  QUELT_RETURN_IF_ERROR(filter.test_rows(*answers, members));
  for (const std::uint64_t member : members) {
    if ((*answers)[member] == 1) selection.rows.push_back(member);
  }
  return {};
}

std::expected<void, ExecutionError> select_driver_rows(RunState& run,
                                                       const ColumnEvaluationContext& context,
                                                       const AggregatePlan& plan,
                                                       const AggregateRowCells& cells,
                                                       std::uint64_t row,
                                                       AggregateSelection& selection) {
  QUELT_CHECK_LT(row, context.frame->row_count(), "the current row lies in the frame");
  // The related rows are the source rows recorded for the output row itself, so no key is
  // compared. An output row without source rows leaves the selection unmatched.
  const RowSourceRows sources = row_source_rows(*context.frame, row);
  if (sources.empty()) return {};
  selection.any = true;
  selection.first = sources.front();
  AggregateFilterTest filter(run, plan, cells);
  for (const std::uint64_t source : sources.rows()) {
    // Tested without a memo: a source row that belongs to two output rows is tested once for each
    // of them.
    QUELT_ASSIGN_OR_RETURN(const bool kept, filter.kept(source));
    if (kept) selection.rows.push_back(source);
  }
  return {};
}

// A key or range type conflict met while matching related rows, as the
// diagnostic failure the run reports.
ExecutionError aggregate_match_failure(const AggregatePlan& plan, const FrameView& view,
                                       std::span<const std::uint64_t> key_columns,
                                       MatchFailure failure) {
  // A ready execution error passes through unchanged. The two type conflicts are turned into
  // diagnostics below.
  if (auto* error = std::get_if<ExecutionError>(&failure)) return std::move(*error);
  if (const auto* key = std::get_if<match_failure::KeyType>(&failure)) {
    QUELT_CHECK_LT(key->term, key_columns.size(), "a conflicting key value");
    const std::uint64_t column = key_columns[key->term];
    // key->term is the place in the terms that select_keyed_rows built, which run parallel to
    // key_columns. The binding is then found by column and not by that place, because the keys of
    // a relation come in the order of select_relation_key_values.
    const auto binding = std::find_if(
        plan.key_bindings.begin(), plan.key_bindings.end(),
        [column](const AggregateKeyBinding& entry) { return entry.column == column; });
    QUELT_CHECK(binding != plan.key_bindings.end(), "resolved key belongs to the admitted aggregate");
    const std::span<const FieldDescriptor> fields = frame_view_fields(view);
    const std::string column_name = column < fields.size() ? fields[column].name : std::string();
    const std::string label = key_part_label(KeyBindingForm::Named, binding->name, column_name);
    const ContextReference reference{ContextReferenceKind::Intermediate, binding->name};
    // A side whose kind is Missing has no definite kind to name, so the diagnostic lists all kinds
    // for it.
    const ValueKinds expected =
        key->value == ValueKind::Missing ? ValueKinds::all() : value_kinds_of(key->value);
    const ValueKinds actual =
        key->cell == ValueKind::Missing ? ValueKinds::all() : value_kinds_of(key->cell);
    return ExecutionError(execution_failure::DiagnosticFailure{
        new_type_mismatch_diagnostic(label, reference, binding->name, expected, actual)});
  }
  // Both other alternatives have returned by now, so this get succeeds. A further alternative
  // added to MatchFailure would make it throw and needs its own branch above.
  const auto& range = std::get<match_failure::RangeType>(failure);
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::LookupRangeTypes;
  diagnostic.with("value_type", json_string_value(value_kind_word(range.value)))
      .with("lower_type", json_string_value(value_kind_word(range.lower)))
      .with("upper_type", json_string_value(value_kind_word(range.upper)))
      .with("intermediate", json_string_value(plan.range ? plan.range->operand_name : plan.name));
  return ExecutionError(execution_failure::DiagnosticFailure{std::move(diagnostic)});
}

// The key parts of the current row: (related column, value) per key.
std::expected<std::vector<std::pair<std::uint64_t, OwnedCell>>, ExecutionError>
aggregate_key_values(RunState& run, const ColumnEvaluationContext& context,
                     const AggregatePlan& plan, const aggregate_source::Keyed& keyed,
                     std::uint64_t row) {
  std::vector<std::pair<std::uint64_t, OwnedCell>> keys;
  // With a named relation the keys follow its declaration, otherwise the plan's key bindings, each
  // pairing a related column with a column of the current frame. The values are owned cells,
  // because select_keyed_rows borrows from them for the whole match.
  if (keyed.relation) {
    const RelationDeclaration& declaration = run.plan->relation(*keyed.relation).declaration;
    QUELT_ASSIGN_OR_RETURN(RelationKeyValues values,
                           select_relation_key_values(run, context, declaration, row));
    keys.reserve(values.size());
    for (RelationKeyValue& value : values) keys.emplace_back(value.column, std::move(value.value));
    return keys;
  }
  keys.reserve(plan.key_bindings.size());
  for (const AggregateKeyBinding& binding : plan.key_bindings) {
    QUELT_CHECK_LT(binding.current_column, context.frame->column_count(),
                   "a key binding reads a frame column");
    keys.emplace_back(binding.column,
                      read_builder_owned_cell(*context.frame, row, binding.current_column));
  }
  return keys;
}

std::expected<void, ExecutionError> select_keyed_rows(RunState& run,
                                                      const ColumnEvaluationContext& context,
                                                      std::uint32_t node, const AggregatePlan& plan,
                                                      const aggregate_source::Keyed& keyed,
                                                      const AggregateRowCells& cells,
                                                      std::uint64_t row,
                                                      AggregateSelection& selection) {
  const FrameView& view = cells.related.view;
  QUELT_ASSIGN_OR_RETURN(const auto keys, aggregate_key_values(run, context, plan, keyed, row));
  OwnedCell operand;
  // The range operand is read before the keys are tested for Missing, so an operand that cannot be
  // read is reported even for a row whose key would match nothing.
  if (plan.range) {
    const RelationReference reference{false, 0, plan.name};
    QUELT_ASSIGN_OR_RETURN(operand, read_current_field(run, context, reference, plan.range->operand,
                                                       plan.range->operand_name, true, row));
  }
  for (const auto& [column, value] : keys) {
    // A missing key value matches no row, not even one whose own key cell is missing. The
    // selection stays unmatched, as it does for a missing range operand below.
    if (std::holds_alternative<Missing>(value)) return {};
  }
  if (plan.range && std::holds_alternative<Missing>(operand)) return {};

  std::vector<std::uint64_t> key_columns;
  std::vector<std::pair<std::uint64_t, CellRef>> bound;
  std::vector<SelectionTerm> terms;
  // Builds three lists with the same order of keys. `bound` and `terms` borrow the cells in
  // `keys`, which therefore has to stay alive and unchanged until the match is done.
  for (const auto& [column, value] : keys) {
    key_columns.push_back(column);
    bound.emplace_back(column, borrow_cell(value));
    terms.push_back(SelectionTerm{column, borrow_cell(value)});
  }
  const std::vector<ValueKind> types = column_logical_types(view, key_columns);

  // Candidates through the lookup index of a row source when every key value
  // fits its column; otherwise every row.
  std::vector<std::uint64_t> candidates;
  // Tells an index that found no rows from no index used at all, since `candidates` is empty in
  // both cases. Without the flag, a key that is absent from the index would cause a scan of the
  // whole view.
  bool looked_up = false;
  const auto* source = std::get_if<frame_view::Source>(&view);
  AggregateMemos& memos = aggregate_memos(run);
  // The index serves only a row source and only values whose kinds fit the key columns. Other
  // values go through the scan, where match_rows_by_terms can report the type conflict. The test
  // is made for each current row, since the kinds may change from row to row.
  if (!keys.empty() && source != nullptr && value_kinds_match_logical_types(bound, types)) {
    IndexCacheKey cache_key{aggregate_row_source_identity(source->source), key_columns};
    std::optional<CachedIndex> cached = memos.indexes.find(cache_key);
    // An empty optional means that no build has been tried for this source and these columns. A
    // null pointer inside it means that one was tried and gave no index, and then the scan below
    // is used.
    if (!cached) {
      std::vector<std::uint64_t> all_rows(view_row_count(view));
      for (std::uint64_t position = 0; position < all_rows.size(); ++position)
        all_rows[position] = position;
      QUELT_ASSIGN_OR_RETURN(
          std::optional<RelatedIndex> built,
          build_key_index(view, plan.name, key_columns, types, all_rows, run.seed));
      CachedIndex value =
          built ? std::make_shared<const RelatedIndex>(std::move(*built)) : CachedIndex{};
      memos.indexes.store(std::move(cache_key), value);
      cached = std::move(value);
    }
    if (*cached != nullptr) {
      candidates = lookup_index_key(**cached, bound);
      looked_up = true;
    }
  }
  if (!looked_up) {
    candidates.resize(view_row_count(view));
    for (std::uint64_t position = 0; position < candidates.size(); ++position)
      candidates[position] = position;
  }

  std::optional<RangeBounds> range;
  if (plan.range) range = RangeBounds{plan.range->lower, plan.range->upper};
  // Candidates from the index pass through the same match as those of a scan, because the range
  // test and the first key match are taken from its result. The index only shortens the list.
  auto matched = match_rows_by_terms(candidates, terms, types, range, borrow_cell(operand), view,
                                     plan.name);
  if (!matched) {
    return std::unexpected(
        aggregate_match_failure(plan, view, key_columns, std::move(matched).error()));
  }
  // Without a key match `any` stays false. With one, the first match is recorded even if the range
  // or the filter leaves `rows` empty.
  if (!matched->first_key_match) return {};
  selection.any = true;
  selection.first = *matched->first_key_match;
  std::vector<std::uint8_t>* answers = nullptr;
  // Filter answers are remembered only for a row source, whose address names it for the memo. Any
  // other view is tested directly for each current row. The third part of the key is a constant 0,
  // so that the key has the same type as the window filters' key.
  if (plan.filter && source != nullptr) {
    QUELT_ASSIGN_OR_RETURN(
        answers, aggregate_answer_memo(
                     memos.source_filters,
                     std::make_tuple(node, aggregate_row_source_identity(source->source), 0),
                     view_row_count(view)));
  }
  AggregateFilterTest filter(run, plan, cells);
  for (const std::uint64_t candidate : matched->rows) {
    bool kept = true;
    if (answers != nullptr) {
      QUELT_ASSIGN_OR_RETURN(kept, filter.kept_memoised(*answers, candidate));
    } else {
      QUELT_ASSIGN_OR_RETURN(kept, filter.kept(candidate));
    }
    if (kept) selection.rows.push_back(candidate);
  }
  return {};
}

// The values the derive steps read besides the related record, laid out
// row-major with `width` cells per selected record: the variables (filled
// in as the steps compute them), then the current row's values of
// `derive_current`, read once at output row `row` and copied to every
// record.
std::expected<std::vector<OwnedCell>, ExecutionError> derive_step_values(
    RunState& run, const ColumnEvaluationContext& context, const AggregatePlan& plan,
    std::uint64_t records, std::uint64_t row) {
  // One record's cells lie side by side, variables first. With 2 derived columns and 1 current
  // value the width is 3, and record 1 has its variables at 3 and 4 and the current value at 5.
  const std::uint64_t width = plan.derived.size() + plan.derive_current.size();
  std::vector<OwnedCell> values(records * width);
  for (std::size_t index = 0; index < plan.derive_current.size(); ++index) {
    const AggregateCurrentRead& current = plan.derive_current[index];
    std::expected<OwnedCell, ExecutionError> read;
    if (current.read.kind == ReadKind::Relation &&
        run.plan->relation(current.read.first).join == nullptr) {
      // Counted under the handlers of the step that reads it.
      read = evaluate_named_relation(run, context, RelationReference{false, 0, current.name},
                                     current.read.first, current.read.second, row, true);
    } else {
      read = read_bound_reference(run, context, current.read, current.name, row);
    }
    if (!read) return std::unexpected(std::move(read).error());
    const OwnedCell& cell = *read;
    // The current row is read once and its cell copied to each record, so a reference that counts
    // a handler is evaluated once per output row and not once per related row.
    for (std::uint64_t record = 0; record < records; ++record) {
      values[record * width + plan.derived.size() + index] = cell;
    }
  }
  return values;
}

// The derived cells of every selected row, column by column over a scratch
// frame whose row k stands for the k-th selected related row. A step reads
// the variables of the steps before it, and the current row's values, as
// the current values of its record.
std::expected<void, ExecutionError> derive_aggregate_columns(
    RunState& run, const ColumnEvaluationContext& context, const AggregatePlan& plan,
    AggregateRowCells& cells, const std::vector<std::uint64_t>& selected, std::uint64_t row) {
  cells.derived_rows = selected;
  // Sorted because AggregateRowCells::read searches this list by halves. Only the copy is sorted;
  // the selection keeps its own order for the reductions.
  std::sort(cells.derived_rows.begin(), cells.derived_rows.end());
  cells.derived.assign(cells.derived_rows.size(), std::vector<OwnedCell>(plan.derived.size()));
  // With nothing selected no step runs and no current value is read, so an empty selection can
  // neither fail here nor count a handler.
  if (cells.derived_rows.empty()) return {};
  Frame scratch = new_frame_builder(context.frame->column_count());
  for (const std::uint64_t related : cells.derived_rows) {
    const std::uint64_t sources[] = {related};
    append_builder_row(scratch, kNoRowTemplate, RowOriginKind::BuiltRow, related, sources);
  }
  // Copies the outer context and then exchanges what a step must see differently: the related view
  // as its source, and the scratch frame as its frame with a window over all of it. The memos key
  // groupings and windows by such values, so leaving the outer window in place would make a step
  // use the wrong rows.
  ColumnEvaluationContext related_context = context;
  related_context.source = cells.related.view;
  related_context.frame = &scratch;
  related_context.run_first = 0;
  related_context.run_end = kRunToFrameEnd;
  const std::uint64_t width = plan.derived.size() + plan.derive_current.size();
  QUELT_ASSIGN_OR_RETURN(std::vector<OwnedCell> step_values,
                         derive_step_values(run, context, plan, cells.derived_rows.size(), row));
  const DerivationContext steps{step_values, width, &context, cells.related.view};
  related_context.derivation = &steps;
  std::vector<std::uint64_t> scratch_rows(cells.derived_rows.size());
  for (std::uint64_t position = 0; position < scratch_rows.size(); ++position)
    scratch_rows[position] = position;
  // Each step is finished for all records before the next one starts, since a later step reads the
  // variables of the earlier ones. The plan's order of derived columns is therefore also the order
  // in which they may depend on each other.
  for (std::size_t derived = 0; derived < plan.derived.size(); ++derived) {
    const AggregateDerivedColumn& column = plan.derived[derived];
    QUELT_ASSIGN_OR_RETURN(
        ColumnBuffer values,
        evaluate_value_node(run, related_context, column.node, scratch_rows, false));
    for (std::uint64_t position = 0; position < scratch_rows.size(); ++position) {
      ScalarConversion converted =
          convert_scalar(own_cell(read_column_cell(values, position)), column.type);
      if (!converted.converted()) {
        // Without a handler, a value that does not convert is a failure of the output row. With
        // one, the handler is interned and the declared fallback takes the value's place; this
        // happens for each record that fails, not once per column.
        if (column.fallback_handler.empty()) {
          return std::unexpected(ExecutionError(execution_failure::Conversion{
              new_conversion_context(converted, column.label), column.label,
              read_complete_row_key(run, context, row), row}));
        }
        if (auto refused = intern_handler_name(run.handlers, run.plan->handlers(),
                                               column.fallback_handler, kAggregateFallbackKind)) {
          return std::unexpected(unavailable_handler_failure(*refused));
        }
        // The fallback has to take the declared type as well. If it does not, the failure below
        // describes the conversion of the fallback, because `converted` has been overwritten.
        converted = convert_scalar(column.fallback, column.type);
        if (!converted.converted()) {
          return std::unexpected(ExecutionError(execution_failure::Conversion{
              new_conversion_context(converted, column.label), column.label,
              read_complete_row_key(run, context, row), row}));
        }
      }
      // The cell is stored twice: in step_values for the steps that follow, and in cells.derived
      // for the bindings. The copy has to come before take_cell on the next line, which moves the
      // value away.
      step_values[position * width + derived] = converted.cell();
      cells.derived[position][derived] = std::move(converted).take_cell();
    }
  }
  return {};
}

// The view the group key record reads the current row's first source row
// from: an aggregate read through its region's driver source reads the
// driver source of the row's template, any other the context's source.
FrameView group_key_view(const RunState& run, const ColumnEvaluationContext& context,
                         const AggregatePlan& plan, std::uint64_t row) {
  if (!plan.region || !row_has_template(*context.frame, row)) return context.source;
  const std::uint64_t driver =
      region_driver_source_index(run, context.region, row_template_id(*context.frame, row));
  // Index 0 stands for the context's own source, and higher ones count the inputs from 1, so
  // driver 2 reads inputs[1].
  if (driver == 0) return context.source;
  QUELT_CHECK_LE(driver, context.inputs.size(), "a template's driver source is a declared input");
  return context.inputs[driver - 1];
}

// The group key record of the current output row for the multiple-records
// diagnostic: the aggregate's group_by columns, or without them the group
// keys of the row's template (none for a row without a template or an
// ungrouped template), read at the row's first source row. An aggregate
// over the grouped output rows names its group_by columns with the row's
// own cells.
std::expected<std::vector<aggregate_error::GroupKey>, ExecutionError> aggregate_group_key_record(
    const RunState& run, const ColumnEvaluationContext& context, const AggregatePlan& plan,
    std::uint64_t row) {
  std::vector<aggregate_error::GroupKey> keys;
  QUELT_CHECK(context.frame != nullptr, "an aggregate reads its frame");
  // A grouped aggregate needs no source row here. Its key columns belong to the region, so the
  // names come from the region's columns and the values from the output row itself.
  if (plan.group_by.empty() && std::holds_alternative<aggregate_source::Grouped>(plan.source)) {
    const std::span<const FieldDescriptor> columns = run.plan->region(context.region).columns;
    for (const std::uint64_t column : plan.group_keys) {
      QUELT_CHECK_LT(column, columns.size(), "a group_by column of the region");
      keys.push_back(aggregate_error::GroupKey{
          columns[column].name, read_builder_owned_cell(*context.frame, row, column)});
    }
    return keys;
  }
  const FrameView view = group_key_view(run, context, plan, row);
  std::vector<std::pair<std::string_view, std::uint64_t>> columns;
  if (!plan.group_by.empty()) {
    for (const auto& [name, column] : plan.group_by) columns.emplace_back(name, column);
  } else if (row_has_template(*context.frame, row)) {
    const PlanRegion region = run.plan->region(context.region);
    // A row stores its template's number within the region, while the plan numbers templates
    // across regions. With first_template 6, the row's template 2 is template 8 of the plan and
    // has to lie below end_template.
    const std::uint64_t template_id =
        std::uint64_t{region.first_template} + row_template_id(*context.frame, row);
    QUELT_CHECK_LT(template_id, region.end_template, "a row's template lies in its region");
    const PlanTemplate row_template =
        run.plan->row_template(TemplateId{static_cast<std::uint32_t>(template_id)});
    const std::span<const FieldDescriptor> fields = frame_view_fields(view);
    for (const std::uint64_t column : row_template.group_keys) {
      QUELT_CHECK_LT(column, fields.size(), "a template's group key is a driver field");
      columns.emplace_back(fields[column].name, column);
    }
  }
  // Returns before the source rows are asked for, so an ungrouped row without any source row gets
  // an empty record and does not trip the check below.
  if (columns.empty()) return keys;
  const RowSourceRows sources = row_source_rows(*context.frame, row);
  QUELT_CHECK(!sources.empty(), "an output row has a source row");
  for (const auto& [name, column] : columns) {
    auto cell = read_frame_cell(view, sources.front(), column);
    if (!cell) {
      return std::unexpected(ExecutionError(execution_failure::FieldRead{
          std::string(name), cell.error(), std::nullopt, sources.front()}));
    }
    keys.push_back(aggregate_error::GroupKey{std::string(name), own_cell(*cell)});
  }
  return keys;
}

std::optional<DiagnosticKind> aggregate_arithmetic_kind(const ArithmeticFailure& failure) {
  static constexpr DiagnosticKind kinds[] = {
      DiagnosticKind::IntegerOverflow, DiagnosticKind::DivisionByZero,
      DiagnosticKind::SqrtOfNegative,  DiagnosticKind::LnOfNonpositive,
      DiagnosticKind::InvalidPower,    DiagnosticKind::InvalidProbability};
  // Indexed by the place of the alternative in ArithmeticFailure. The table must keep the order of
  // those alternatives and have an entry for each; reordering either one alone would report the
  // wrong kind.
  return kinds[failure.index()];
}

ExecutionError aggregate_arithmetic_failure(RunState& run, const ColumnEvaluationContext& context,
                                            const AggregatePlan& plan,
                                            std::optional<DiagnosticKind> kind,
                                            std::string reason, std::uint64_t row) {
  std::optional<RowKey> key;
  // The row's key is read only for kinds of the derivation phase. A failure without a kind, such
  // as a count overflow, carries none.
  if (kind && describe_diagnostic_kind(*kind).phase == Phase::Derivation) {
    key = read_complete_row_key(run, context, row);
  }
  return ExecutionError(
      execution_failure::AggregateArithmetic{plan.name, kind, std::move(reason), std::move(key)});
}

std::string aggregate_binding_text(const AggregatePlan& plan, const AggregateBinding& binding) {
  return binding.kind == AggregateBindingKind::Field ? binding.field : plan.expression_text;
}

// One binding's values reduced, every reduction failure turned into the
// failure the run reports.
std::expected<OwnedCell, ExecutionError> reduce_binding_values(
    RunState& run, const ColumnEvaluationContext& context, const AggregatePlan& plan,
    const AggregateBinding& binding, std::span<const CellRef> values, std::uint64_t row) {
  // The reducer reports a failure only by its cause. The branches below add what a reader of the
  // diagnostic needs, which is the aggregate's name, its expression text and, for some causes, the
  // key of the output row.
  auto reduced = apply_reduction(values, binding.reducer, plan.options, plan.expression_text);
  if (reduced) return std::move(*reduced);
  ReductionFailure& failure = reduced.error();
  if (const auto* several = std::get_if<reduction_failure::MoreThanOneValue>(&failure)) {
    QUELT_ASSIGN_OR_RETURN(auto group_keys, aggregate_group_key_record(run, context, plan, row));
    const AggregateError error = aggregate_error::MultipleRecords{
        plan.name, plan.expression_text, plan.region, several->count, plan.name,
        std::move(group_keys)};
    // A diagnostic that cannot be built from the error becomes a Representation failure, so the
    // run still stops with an error and not with a missing value.
    std::optional<Diagnostic> diagnostic = aggregate_error_diagnostic(error);
    if (!diagnostic) return std::unexpected(ExecutionError(execution_failure::Representation{}));
    std::optional<RowKey> key;
    if (plan.region) key = read_complete_row_key(run, context, row);
    return std::unexpected(
        ExecutionError(execution_failure::Cell{std::move(*diagnostic), std::move(key)}));
  }
  if (std::holds_alternative<reduction_failure::NotComparable>(failure)) {
    std::vector<ValueKind> kinds;
    kinds.reserve(values.size());
    for (const CellRef& value : values) {
      // Missing values are left out, so the list names only kinds that took part in the
      // comparison.
      if (!std::holds_alternative<Missing>(value)) kinds.push_back(value_kind_of(value));
    }
    const AggregateError error = aggregate_error::IncomparableSources{
        plan.name, plan.expression_text, aggregate_binding_text(plan, binding), std::move(kinds)};
    std::optional<Diagnostic> diagnostic = aggregate_error_diagnostic(error);
    if (!diagnostic) return std::unexpected(ExecutionError(execution_failure::Representation{}));
    return std::unexpected(ExecutionError(execution_failure::Cell{std::move(*diagnostic), {}}));
  }
  if (const auto* text = std::get_if<reduction_failure::NotConvertible>(&failure)) {
    QUELT_CHECK_LT(text->position, values.size(), "an unwritable value of the reduction");
    // The reducer gives only the position of the value that could not become text, so the
    // conversion is repeated here to obtain its details. If it succeeds this time, there are no
    // details to report, and the failure is reported as Representation.
    const ScalarConversion conversion =
        convert_scalar(own_cell(values[text->position]), ColumnType::Str);
    if (conversion.converted()) {
      return std::unexpected(ExecutionError(execution_failure::Representation{}));
    }
    return std::unexpected(ExecutionError(execution_failure::Conversion{
        new_conversion_context(conversion, plan.name), plan.name,
        read_complete_row_key(run, context, row), row}));
  }
  if (const auto* refused = std::get_if<reduction_failure::NotNumeric>(&failure)) {
    return std::unexpected(ExecutionError(execution_failure::ReductionInput{
        plan.name, plan.expression_text, aggregate_binding_text(plan, binding),
        static_cast<std::uint8_t>(binding.reducer), refused->kind}));
  }
  if (std::holds_alternative<reduction_failure::IntegerOverflow>(failure)) {
    return std::unexpected(aggregate_arithmetic_failure(
        run, context, plan, DiagnosticKind::IntegerOverflow, "integer overflow", row));
  }
  if (std::holds_alternative<reduction_failure::Domain>(failure)) {
    return std::unexpected(aggregate_arithmetic_failure(
        run, context, plan, DiagnosticKind::LnOfNonpositive, "logarithm of a non-positive number",
        row));
  }
  if (const auto* arithmetic = std::get_if<reduction_failure::Arithmetic>(&failure)) {
    return std::unexpected(aggregate_arithmetic_failure(
        run, context, plan, aggregate_arithmetic_kind(arithmetic->failure), "arithmetic", row));
  }
  // Only the count overflow is tested, and whatever remains is worded as a joined text that is too
  // long. A new reduction failure needs its own branch above, or it would be reported with that
  // text.
  const char* reason = std::holds_alternative<reduction_failure::CountOverflow>(failure)
                           ? "count overflow"
                           : "joined text too long";
  return std::unexpected(aggregate_arithmetic_failure(run, context, plan, std::nullopt, reason, row));
}

OwnedCell aggregate_numeric_cell(const NumericValue& value) {
  return std::visit([](const auto& number) { return OwnedCell(number); }, value);
}

ExecutionError aggregate_expression_failure(RunState& run, const ColumnEvaluationContext& context,
                                            EvaluationFailure& failure, std::uint64_t row) {
  std::optional<RowKey> key;
  // The kind is worked out before `failure` is moved into the result below. The caller's object is
  // left moved-from.
  const auto kind = evaluation_diagnostic_kind(failure.cause);
  if (kind && describe_diagnostic_kind(*kind).phase == Phase::Derivation) {
    key = read_complete_row_key(run, context, row);
  }
  return ExecutionError(execution_failure::Expression{std::move(failure), std::move(key)});
}

// The answers of every binding over the selection.
std::expected<std::vector<OwnedCell>, ExecutionError> aggregate_answers(
    RunState& run, const ColumnEvaluationContext& context, const AggregatePlan& plan,
    const AggregateRowCells& cells, const AggregateSelection& selection,
    const PreparedExpression* prepared, AggregateNameReader& reader, std::uint64_t row) {
  // STR_JOIN bindings see the rows under order_by, sorted stably.
  std::vector<std::uint64_t> sorted;
  const bool joins = std::any_of(plan.bindings.begin(), plan.bindings.end(),
                                 [](const AggregateBinding& binding) {
                                   return binding.reducer == Reducer::StrJoin;
                                 });
  // Only STR_JOIN sees the sorted rows, so the sort is skipped when no binding joins or the plan
  // gives no order. The other reducers go through the selection in its own order.
  if (joins && !plan.order_by.empty() && !selection.rows.empty()) {
    std::vector<std::pair<std::uint64_t, std::vector<CellRef>>> records;
    records.reserve(selection.rows.size());
    for (const std::uint64_t related : selection.rows) {
      std::vector<CellRef> keys;
      for (const RelationOrderTerm& term : plan.order_by) {
        // All sort cells are read before the sort, because a comparison has no way to hand back a
        // failed read.
        QUELT_ASSIGN_OR_RETURN(const CellRef cell, cells.read(related, term.column));
        keys.push_back(cell);
      }
      records.emplace_back(related, std::move(keys));
    }
    std::stable_sort(records.begin(), records.end(), [&](const auto& left, const auto& right) {
      for (std::size_t term = 0; term < plan.order_by.size(); ++term) {
        const std::weak_ordering order = compare_cells_for_order(
            left.second[term], right.second[term],
            CellOrder{plan.order_by[term].descending, plan.order_by[term].missing_first});
        // The first term that tells the rows apart decides. If all terms are equal, neither row
        // comes first, and the stable sort leaves them in selection order: rows 4 and 2 with equal
        // cells are joined as 4, 2.
        if (order != 0) return order < 0;
      }
      return false;
    });
    for (const auto& record : records) sorted.push_back(record.first);
  }

  std::vector<OwnedCell> answers;
  answers.reserve(plan.bindings.size());
  for (const AggregateBinding& binding : plan.bindings) {
    const std::vector<std::uint64_t>& rows =
        !sorted.empty() && binding.reducer == Reducer::StrJoin ? sorted : selection.rows;
    // Every kind of binding answers Missing over no rows, the row count included: a count here is
    // at least 1 or it is missing, but never 0.
    if (rows.empty()) {
      answers.emplace_back(Missing{});
      continue;
    }
    switch (binding.kind) {
      case AggregateBindingKind::RowCount:
        answers.emplace_back(static_cast<std::int64_t>(rows.size()));
        break;
      case AggregateBindingKind::Field: {
        const std::uint64_t field = reader.find_field(binding.field)->position;
        std::vector<CellRef> values;
        values.reserve(rows.size());
        for (const std::uint64_t related : rows) {
          QUELT_ASSIGN_OR_RETURN(const CellRef cell,
                                 cells.read(related, plan.fields[field].column));
          values.push_back(cell);
        }
        QUELT_ASSIGN_OR_RETURN(OwnedCell answer,
                               reduce_binding_values(run, context, plan, binding, values, row));
        answers.push_back(std::move(answer));
        break;
      }
      case AggregateBindingKind::Expression: {
        QUELT_CHECK(prepared != nullptr && binding.reduction.has_value(),
                    "an expression binding evaluates its reduction's argument");
        // The computed arguments are temporary values, so they are kept here while the reduction
        // works on references to them. Field bindings need no such list, since their cells stay in
        // the view or in the derived cells.
        std::vector<OwnedCell> owned;
        owned.reserve(rows.size());
        for (const std::uint64_t related : rows) {
          reader.row = related;
          auto value = evaluate_reduction_argument(*prepared, *binding.reduction, reader);
          // Asked before `value` is looked at, since a failed read leaves only an empty marker in
          // the evaluation's own failure.
          if (auto failure = reader.take_failure()) return std::unexpected(std::move(*failure));
          if (!value) {
            return std::unexpected(aggregate_expression_failure(run, context, *value.error(), row));
          }
          owned.push_back(aggregate_numeric_cell(*value));
        }
        std::vector<CellRef> values;
        values.reserve(owned.size());
        for (const OwnedCell& cell : owned) values.push_back(borrow_cell(cell));
        QUELT_ASSIGN_OR_RETURN(OwnedCell answer,
                               reduce_binding_values(run, context, plan, binding, values, row));
        answers.push_back(std::move(answer));
        break;
      }
    }
  }
  return answers;
}

std::expected<OwnedCell, ExecutionError> evaluate_aggregate_selection(
    RunState& run, const ColumnEvaluationContext& context, const AggregatePlan& plan,
    AggregateRowCells& cells, const AggregateSelection& selection, std::uint64_t row) {
  // Derivation comes after selection and before any binding is read, because the bindings may read
  // derived columns and those exist only for the selected rows.
  if (!plan.derived.empty()) {
    QUELT_RETURN_IF_ERROR(derive_aggregate_columns(run, context, plan, cells, selection.rows, row));
  }
  AggregateNameReader reader(cells);
  std::optional<PreparedExpression> prepared;
  if (plan.expression != nullptr) prepared.emplace(*plan.expression, reader);
  QUELT_ASSIGN_OR_RETURN(std::vector<OwnedCell> answers,
                         aggregate_answers(run, context, plan, cells, selection,
                                           prepared ? &*prepared : nullptr, reader, row));
  // The aggregate is then one of its bindings, and the binding's cell is returned with its kind
  // unchanged. No expression is evaluated over it.
  if (plan.variable) {
    QUELT_CHECK_LT(*plan.variable, answers.size(), "the aggregate's variable is a binding");
    return std::move(answers[*plan.variable]);
  }
  QUELT_CHECK(prepared.has_value(), "an expression aggregate holds its expression");
  const BoundExpression& bound = *plan.expression;
  // `results` follows the numbering of the expression's reductions, while `answers` follows the
  // plan's bindings. If reduction 0 belongs to binding 1, results[0] takes answers[1].
  std::vector<OwnedCell> results(bound.reductions.size());
  for (std::size_t entry = 0; entry < bound.reductions.size(); ++entry) {
    const auto binding =
        std::find_if(plan.bindings.begin(), plan.bindings.end(), [entry](const AggregateBinding& b) {
          return b.reduction == entry;
        });
    QUELT_CHECK(binding != plan.bindings.end(), "every reduction node has its binding");
    results[entry] = answers[static_cast<std::size_t>(binding - plan.bindings.begin())];
  }
  // A name outside the reductions is read at the first matched row, also when the filter or the
  // range has dropped that row. Without any match no row is set and such names read as Missing.
  reader.row = selection.any ? std::optional<std::uint64_t>(selection.first) : std::nullopt;
  auto value = evaluate_with_reductions(*prepared, reader, results);
  if (auto failure = reader.take_failure()) return std::unexpected(std::move(*failure));
  if (!value) return std::unexpected(aggregate_expression_failure(run, context, *value.error(), row));
  return aggregate_numeric_cell(*value);
}

// A grouped MEAN, SUM, MIN, MAX or COUNT of one int or float column,
// reduced for every group in one pass over the window's rows in row order:
// a group's values meet the accumulator in the order of its member list, so
// each answer is the one the reduction over that list gives. Missing cells
// are skipped as the reductions skip them.
struct StreamedGroupAnswers {
  // Decides which of the two value lists is filled; the other stays empty. A group whose `present`
  // byte is 0 has only a filler value there, so `present` must be tested before a value is used.
  CellKind kind = CellKind::Missing;  // Int or Float; the answers' kind
  LargeVector<std::int64_t> ints;
  LargeVector<double> floats;
  LargeVector<std::uint8_t> present;
};

// The column a grouped aggregate reduces in one pass, and its reducer; none
// when the aggregate needs the member lists (derived columns, an expression
// over its answers, several bindings, a COUNT of distinct values or another
// reducer). A filter is tested row by row before the pass.
struct StreamedReduction {
  Reducer reducer = Reducer::Mean;
  const ColumnBuffer* column = nullptr;
};

std::optional<StreamedReduction> streamed_reduction(const AggregatePlan& plan, const Frame& frame,
                                                    std::uint64_t first, std::uint64_t count) {
  // An empty `variable` is also unequal to 0, so an aggregate that evaluates an expression over
  // its answers is refused together with one of several bindings.
  if (!plan.derived.empty() || plan.bindings.size() != 1 || plan.variable != 0u) {
    return std::nullopt;
  }
  const AggregateBinding& binding = plan.bindings.front();
  if (binding.kind != AggregateBindingKind::Field) return std::nullopt;
  switch (binding.reducer) {
    case Reducer::Sum:
    case Reducer::Mean:
    case Reducer::Min:
    case Reducer::Max:
      break;
    case Reducer::Count:
      if (plan.options.distinct) return std::nullopt;
      break;
    default:
      return std::nullopt;
  }
  const auto field = std::lower_bound(
      plan.fields.begin(), plan.fields.end(), binding.field,
      [](const AggregateFieldColumn& entry, const std::string& name) { return entry.name < name; });
  if (field == plan.fields.end() || field->name != binding.field) return std::nullopt;
  if (field->column >= frame.column_count()) return std::nullopt;
  const ColumnBuffer& column = frame.columns[field->column];
  if (column.variant() != BufferVariant::Int && column.variant() != BufferVariant::Float) {
    return std::nullopt;
  }
  // Written as two comparisons so that first + count cannot overflow. A buffer of 100 rows with
  // first 90 and count 20 is refused, since 10 rows are left; the passes then index it without
  // further tests.
  if (column.rows() < first || column.rows() - first < count) return std::nullopt;
  return StreamedReduction{binding.reducer, &column};
}

// The answers of every group; none when an int sum leaves the 64-bit range,
// which the reduction over the member lists then reports. `kept` holds the
// filter's answer per position (1 kept); empty, every position is kept. A
// group that keeps no position answers Missing, its COUNT included.
template <class T>
std::optional<StreamedGroupAnswers> stream_group_answers(RunBuffers& buffers,
                                                         const column_storage::Values<T>& data,
                                                         Reducer reducer,
                                                         std::span<const std::uint32_t> group_of,
                                                         std::uint64_t group_count,
                                                         std::uint64_t first,
                                                         std::span<const std::uint8_t> kept) {
  constexpr bool kFloats = std::is_same_v<T, double>;
  const bool filtered = !kept.empty();
  // Two numberings meet here: the filter's answers are indexed by window position, the validity
  // bits by frame row. Every pass that reads a value asks this first, because a missing cell has
  // only a filler in the value list.
  const auto counted = [&](std::uint64_t position) {
    return (!filtered || kept[position] == 1) && word_bit(data.validity.words(), first + position);
  };
  StreamedGroupAnswers answers;
  answers.present = buffers.take_filled<std::uint8_t>(group_count, 0);
  const T* values = data.values.data() + first;
  switch (reducer) {
    case Reducer::Count: {
      answers.kind = CellKind::Int;
      answers.ints = buffers.take_filled<std::int64_t>(group_count, 0);
      if (!filtered) {
        // Without a filter every group has a row, so its count is present even if it is 0. With a
        // filter, one kept row is enough: a group whose three kept cells are all missing answers
        // 0, while a group whose three rows are all dropped answers Missing.
        answers.present.assign(group_count, 1);
      } else {
        for (std::uint64_t position = 0; position < group_of.size(); ++position) {
          if (kept[position] == 1) answers.present[group_of[position]] = 1;
        }
      }
      for (std::uint64_t position = 0; position < group_of.size(); ++position) {
        if (counted(position)) ++answers.ints[group_of[position]];
      }
      return answers;
    }
    case Reducer::Min:
    case Reducer::Max: {
      const bool maximum = reducer == Reducer::Max;
      // Holds the best value of each group so far and hides the parameter of the same name within
      // this case. `counted` was bound before and still reads the filter's answers.
      LargeVector<T> kept = buffers.take_filled<T>(group_count, T{});
      for (std::uint64_t position = 0; position < group_of.size(); ++position) {
        if (!counted(position)) continue;
        const std::uint32_t group = group_of[position];
        const T value = values[position];
        // Only a strictly better value replaces the kept one, so that of equal
        // values (0.0 and -0.0 among them) the first stays.
        if (answers.present[group] == 0) {
          answers.present[group] = 1;
          kept[group] = value;
        } else if (maximum ? value > kept[group] : value < kept[group]) {
          kept[group] = value;
        }
      }
      answers.kind = kFloats ? CellKind::Float : CellKind::Int;
      if constexpr (kFloats) {
        answers.floats = std::move(kept);
      } else {
        answers.ints = std::move(kept);
      }
      return answers;
    }
    default:
      break;
  }
  // SUM and MEAN: an int sum stays exact; a float sum that is not finite
  // makes the answer missing.
  const bool mean = reducer == Reducer::Mean;
  LargeVector<T> sums = buffers.take_filled<T>(group_count, T{});
  LargeVector<std::int64_t> counts = buffers.take_filled<std::int64_t>(group_count, 0);
  for (std::uint64_t position = 0; position < group_of.size(); ++position) {
    if (!counted(position)) continue;
    const std::uint32_t group = group_of[position];
    if constexpr (kFloats) {
      sums[group] += values[position];
    } else if (__builtin_add_overflow(sums[group], values[position], &sums[group])) {
      // Gives up the answers of all groups, not just of this one. The running sum decides: the
      // largest 64-bit integer followed by 1 and -1 ends here, although the total would fit.
      return std::nullopt;
    }
    ++counts[group];
  }
  // A mean is a float even over an int column: the ints 1, 2 and 4 are summed exactly to 7 and
  // divided as doubles, giving about 2.33. An int SUM stays an int.
  answers.kind = mean || kFloats ? CellKind::Float : CellKind::Int;
  if (answers.kind == CellKind::Float) {
    answers.floats = buffers.take_filled<double>(group_count, 0.0);
  } else {
    answers.ints = buffers.take_filled<std::int64_t>(group_count, 0);
  }
  for (std::uint64_t group = 0; group < group_count; ++group) {
    // A group without a counted value keeps its `present` byte at 0 and so answers Missing. It
    // also keeps the mean below from dividing by zero.
    if (counts[group] == 0) continue;
    if constexpr (kFloats) {
      // A sum that was once not finite stays so: infinities do not cancel
      // back to finite values, and NaN never becomes finite.
      if (!std::isfinite(sums[group])) continue;
    }
    if (!mean && !kFloats) {
      answers.ints[group] = static_cast<std::int64_t>(sums[group]);
      answers.present[group] = 1;
      continue;
    }
    const double sum = static_cast<double>(sums[group]);
    const double value = mean ? sum / static_cast<double>(counts[group]) : sum;
    if (!std::isfinite(value)) continue;
    answers.floats[group] = value;
    answers.present[group] = 1;
  }
  buffers.give_back(std::move(sums));
  buffers.give_back(std::move(counts));
  return answers;
}

OwnedCell streamed_answer_cell(const StreamedGroupAnswers& answers, std::uint64_t group) {
  if (answers.present[group] == 0) return Missing{};
  if (answers.kind == CellKind::Int) return answers.ints[group];
  return answers.floats[group];
}

// The aggregate's column over the requested rows of the window, each row
// taking its group's answer, as the answers pushed one by one would build it.
template <class T>
ColumnBuffer streamed_answer_column(RunBuffers& buffers, const LargeVector<T>& group_values,
                                    std::span<const std::uint8_t> present,
                                    std::span<const std::uint32_t> group_of,
                                    std::span<const std::uint64_t> rows, std::uint64_t first) {
  LargeVector<T> values = buffers.take_filled<T>(rows.size(), T{});
  BitList validity = new_bit_list(rows.size(), false);
  LargeVector<std::uint64_t>& bits = validity.mutable_words();
  bool any = false;
  for (std::uint64_t position = 0; position < rows.size(); ++position) {
    // `rows` holds frame rows and group_of is indexed by window position, hence the subtraction;
    // every row must lie in the window, which evaluate_streamed_aggregate has checked. Rows may
    // repeat or come in any order, since the output follows the request.
    const std::uint32_t group = group_of[rows[position] - first];
    if (present[group] == 0) continue;
    values[position] = group_values[group];
    // The validity bit of each output row sits in 64-bit words, lowest bit first: position 70 sets
    // bit 6 of word 1.
    bits[position / 64] |= std::uint64_t{1} << (position % 64);
    any = true;
  }
  if (!any) {
    buffers.give_back(std::move(values));
    return ColumnBuffer(column_storage::AllMissing{rows.size()});
  }
  return ColumnBuffer(column_storage::Values<T>{std::move(values), std::move(validity)});
}

// The filter's answer for every position of the window, through the memo
// the member-list road reads too; none when a test fails, so that the
// member-list road meets and reports the failure as it always has.
std::optional<std::vector<std::uint8_t>*> streamed_filter_answers(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node,
    const AggregatePlan& plan, std::uint64_t count) {
  auto memo = aggregate_answer_memo(aggregate_memos(run).window_filters,
                                    std::make_tuple(node, context.run_first, count), count);
  if (!memo) return std::nullopt;
  AggregateRelated related{context.source, std::nullopt, std::nullopt};
  // Replaces the context's source by a view of the window, as evaluate_aggregate_node does. Both
  // roads must number the rows alike, since they fill the same memo by window position.
  related.view = FrameView(frame_view::Window{context.frame, context.run_first, count,
                                              run.plan->region(context.region).columns});
  const AggregateRowCells cells{plan, related, frame_view_fields(related.view).size(), {}, {}};
  AggregateFilterTest filter(run, plan, cells);
  LargeVector<std::uint64_t> positions = run.buffers.take<std::uint64_t>(count);
  for (std::uint64_t position = 0; position < count; ++position) positions.push_back(position);
  // The error itself is dropped, but the answers before the failing row stay in the memo. The
  // member-list road then tests only the groups that are asked for, so a failing row in another
  // group does not fail the evaluation.
  const bool tested = filter.test_rows(**memo, positions).has_value();
  run.buffers.give_back(std::move(positions));
  if (!tested) return std::nullopt;
  return *memo;
}

// The grouped aggregate over rows that all lie in the window, through one
// streamed pass; none when the aggregate or its column does not allow it.
// The group index keeps every group's answer for later single rows. The
// stop poll is asked between the passes; stopped, the column is an empty
// one, for a caller that asks the poll again.
std::optional<ColumnBuffer> evaluate_streamed_aggregate(RunState& run,
                                                        const ColumnEvaluationContext& context,
                                                        std::uint32_t node,
                                                        const AggregatePlan& plan,
                                                        AggregateGroupIndex& groups,
                                                        std::span<const std::uint64_t> rows) {
  const std::uint64_t first = context.run_first;
  const std::uint64_t count = groups.grouping->group_of.size();
  for (const std::uint64_t row : rows) {
    // One row outside the window sends the whole request to the row-by-row road, since such a row
    // finds its group by key and not by position.
    if (row < first || row - first >= count) return std::nullopt;
  }
  const std::optional<StreamedReduction> reduction = streamed_reduction(plan, *context.frame, first, count);
  if (!reduction) return std::nullopt;
  // Small windows do not ask the poll at all; only from kStopPollRows rows on is it asked between
  // the passes.
  const auto stopped = [count] { return count >= kStopPollRows && stop_polled(); };
  std::span<const std::uint8_t> kept;
  if (plan.filter) {
    const std::optional<std::vector<std::uint8_t>*> answers =
        streamed_filter_answers(run, context, node, plan, count);
    if (!answers) return std::nullopt;
    kept = **answers;
    // This is an engaged optional holding an empty column, so the caller must ask the poll before
    // using it. An empty optional would instead send the caller on to the row-by-row road.
    if (stopped()) return ColumnBuffer();
  }
  std::optional<StreamedGroupAnswers> answers;
  // streamed_reduction lets only int and float buffers through, so whatever is not int here is
  // float, and the pointer below is dereferenced without a test.
  if (const auto* ints = reduction->column->get_if<column_storage::IntValues>()) {
    answers = stream_group_answers(run.buffers, *ints, reduction->reducer, groups.grouping->group_of, groups.grouping->group_count,
                                   first, kept);
  } else {
    answers = stream_group_answers(run.buffers,
                                   *reduction->column->get_if<column_storage::FloatValues>(),
                                   reduction->reducer, groups.grouping->group_of, groups.grouping->group_count, first,
                                   kept);
  }
  if (!answers) return std::nullopt;
  if (stopped()) return ColumnBuffer();
  for (std::uint64_t group = 0; group < groups.grouping->group_count; ++group) {
    // Answers already stored are left alone. All other groups are stored too, including those
    // without a requested row, so that later requests over this window find them.
    if (!groups.answers[group]) groups.answers[group] = streamed_answer_cell(*answers, group);
  }
  ColumnBuffer column =
      answers->kind == CellKind::Int
          ? streamed_answer_column(run.buffers, answers->ints, answers->present,
                                   groups.grouping->group_of, rows, first)
          : streamed_answer_column(run.buffers, answers->floats, answers->present,
                                   groups.grouping->group_of, rows, first);
  run.buffers.give_back(std::move(answers->ints));
  run.buffers.give_back(std::move(answers->floats));
  run.buffers.give_back(std::move(answers->present));
  return column;
}

}  // namespace

std::expected<OwnedCell, ExecutionError> evaluate_aggregate_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node, std::uint64_t row) {
  QUELT_CHECK(context.frame != nullptr, "an aggregate reads its frame");
  const AggregatePlan& plan = aggregate_plan_of(run.plan->value_node(node));
  AggregateRelated related{context.source, std::nullopt, std::nullopt};
  AggregateGroupIndex* groups = nullptr;
  std::optional<std::uint64_t> group;
  if (std::holds_alternative<aggregate_source::Grouped>(plan.source)) {
    const std::uint64_t count = aggregate_window_rows(context);
    related.view = FrameView(frame_view::Window{context.frame, context.run_first, count,
                                                run.plan->region(context.region).columns});
    QUELT_ASSIGN_OR_RETURN(groups,
                           aggregate_group_index(run, context, node, plan, context.run_first, count));
    QUELT_ASSIGN_OR_RETURN(group, aggregate_row_group(*groups, *context.frame, plan.group_keys,
                                                      context.run_first, row));
    // A stored answer returns before any related row is read. Aggregates with derived columns are
    // kept out, because their steps count handlers for each output row and a reused answer would
    // leave those counts out.
    if (group && plan.derived.empty() && groups->answers[*group]) return *groups->answers[*group];
  } else if (const auto* keyed = std::get_if<aggregate_source::Keyed>(&plan.source);
             keyed != nullptr && keyed->relation) {
    const RelationReference reference{false, 0, plan.name};
    // The optional frame in `related` owns what the view may point into, so it has to live until
    // the value has been computed. When no frame comes back, the rows are read from the relation's
    // source view.
    QUELT_ASSIGN_OR_RETURN(related.frame,
                           materialize_named_relation(run, context, *keyed->relation, reference, row));
    const RelationDeclaration& declaration = run.plan->relation(*keyed->relation).declaration;
    related.view = related.frame ? relation_frame_view(*related.frame)
                                 : relation_source_view(declaration, context);
    related.relation = *keyed->relation;
  }

  // `cells` refers to `related`, so the view has to be final by this point. The view's field count
  // marks where the derived columns begin.
  AggregateRowCells cells{plan, related, frame_view_fields(related.view).size(), {}, {}};
  if (const auto* source = std::get_if<frame_view::Source>(&related.view)) {
    cells.view_columns = source->source->fields().size();
  }
  AggregateSelection selection;
  // Exactly one selection runs: by group when an index was made, by key for a keyed source,
  // otherwise by the source rows of the current row. All three fill the same AggregateSelection,
  // so the rest of the evaluation does not depend on the source.
  if (groups != nullptr) {
    QUELT_RETURN_IF_ERROR(
        select_grouped_rows(run, context, node, plan, cells, *groups, group, selection));
  } else if (const auto* keyed = std::get_if<aggregate_source::Keyed>(&plan.source)) {
    QUELT_RETURN_IF_ERROR(
        select_keyed_rows(run, context, node, plan, *keyed, cells, row, selection));
  } else {
    QUELT_RETURN_IF_ERROR(select_driver_rows(run, context, plan, cells, row, selection));
  }
  QUELT_ASSIGN_OR_RETURN(OwnedCell value,
                         evaluate_aggregate_selection(run, context, plan, cells, selection, row));
  // Stored under the same conditions as the early return above, so that an answer found there is
  // one that was put here or by the streamed pass. A row without a group has no place in the index
  // and is evaluated each time.
  if (groups != nullptr && group && plan.derived.empty()) groups->answers[*group] = value;
  return value;
}

std::expected<ColumnBuffer, ExecutionError> evaluate_aggregate_value_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node,
    std::span<const std::uint64_t> rows) {
  ColumnBuffer column;
  const AggregatePlan& plan = aggregate_plan_of(run.plan->value_node(node));
  // Derived columns and sources other than groups take the plain loop at the end, where each row
  // is evaluated in full.
  if (std::holds_alternative<aggregate_source::Grouped>(plan.source) && plan.derived.empty() &&
      !rows.empty()) {
    // A group's value is computed once, at its first row in request order;
    // every later row of the group takes it from the group index.
    QUELT_CHECK(context.frame != nullptr, "an aggregate reads its frame");
    QUELT_ASSIGN_OR_RETURN(
        AggregateGroupIndex* groups,
        aggregate_group_index(run, context, node, plan, context.run_first,
                              aggregate_window_rows(context)));
    try {
      if (std::optional<ColumnBuffer> streamed =
              evaluate_streamed_aggregate(run, context, node, plan, *groups, rows)) {
        // A stopped pass hands back an empty column, which would have the wrong number of rows.
        // The poll is therefore asked again before the column is accepted.
        if (stop_polled()) return stopped_run(run);
        return std::move(*streamed);
      }
    } catch (const std::bad_alloc&) {
      return std::unexpected(ExecutionError(execution_failure::Capacity{}));
    }
    // Room for every row once the column has taken its kind.
    bool reserved = false;
    StopPollCountdown stop_poll;
    for (std::uint64_t position = 0; position < rows.size(); ++position) {
      if (stop_poll.tick()) return stopped_run(run);
      const std::uint64_t row = rows[position];
      QUELT_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> group,
                             aggregate_row_group(*groups, *context.frame, plan.group_keys,
                                                 context.run_first, row));
      if (group && groups->answers[*group]) {
        push_column_cell(column, borrow_cell(*groups->answers[*group]));
      } else {
        // Looks up the same group index again and stores the group's answer there, which is what
        // lets the branch above serve the group's next row.
        QUELT_ASSIGN_OR_RETURN(OwnedCell cell, evaluate_aggregate_node(run, context, node, row));
        push_owned_cell(column, std::move(cell));
      }
      // Leading missing cells leave the column without a storage kind, so there is nothing to
      // reserve for until the first typed cell. If that is at position 3 of 1000 rows, room is
      // asked for the 996 still to come; the flag keeps this to one attempt.
      if (!reserved && column.variant() != BufferVariant::AllMissing) {
        reserved = true;
        if (!reserve_column_rows(column, rows.size() - position - 1)) {
          return std::unexpected(ExecutionError(execution_failure::Capacity{}));
        }
      }
    }
    return column;
  }
  for (const std::uint64_t row : rows) {
    QUELT_ASSIGN_OR_RETURN(OwnedCell cell, evaluate_aggregate_node(run, context, node, row));
    push_owned_cell(column, std::move(cell));
  }
  return column;
}

std::expected<SharedFrameGrouping, CapacityFailure> shared_frame_grouping(
    RunState& run, const ColumnEvaluationContext& context, std::span<const std::uint64_t> columns,
    std::uint64_t first, std::uint64_t count) {
  QUELT_CHECK(context.frame != nullptr, "an evaluation has its frame");
  QUELT_ASSIGN_OR_RETURN(AggregateGrouping* const grouping,
                         shared_grouping(run, context, columns, first, count));
  // The member lists have to be built before the result is made, since grouping->groups is null
  // until then. Handing out the shared pointer lets a caller keep the lists beyond the life of the
  // memos.
  QUELT_RETURN_IF_ERROR(grouping_members(*grouping, &run.buffers));
  return SharedFrameGrouping{grouping->group_of, grouping->group_count, grouping->groups};
}

std::vector<std::shared_ptr<const RowGroups>> shared_groupings_by_columns(
    const RunState& run, std::span<const std::uint64_t> columns, std::uint64_t rows) {
  std::vector<std::shared_ptr<const RowGroups>> found;
  if (!run.aggregates) return found;
  std::vector<std::uint64_t> wanted(columns.begin(), columns.end());
  // Both column lists are sorted before they are compared, so a request for 5 and 2 finds a
  // grouping by 2 and 5: the order of the keys does not change which rows fall together. A
  // repeated column still counts, so 2, 2, 5 does not equal 2, 5.
  std::sort(wanted.begin(), wanted.end());
  for (const auto& [key, grouping] : run.aggregates->groupings) {
    // Accepts only a window that starts at row 0 and covers exactly `rows` rows, and only if its
    // member lists are already built; nothing is built here. Region and frame are not compared, so
    // several groupings can be returned.
    if (key.first != 0 || key.count != rows || grouping.groups == nullptr) continue;
    std::vector<std::uint64_t> listed = key.columns;
    std::sort(listed.begin(), listed.end());
    if (listed == wanted) found.push_back(grouping.groups);
  }
  return found;
}

}  // namespace quelt
