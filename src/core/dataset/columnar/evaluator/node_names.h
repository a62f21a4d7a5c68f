// The names a value node binds, read for frame rows: a read in place (a
// frame column, a field of the row's first source row, a current value of a
// derivation or a bound value of a key expression) or a read through a
// relation, which the evaluator reaches through its table; one at a time
// for the row evaluator, or a whole column for the column path.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/buffers/run_buffers.h"
#include "core/dataset/columnar/evaluator/column_context.h"
#include "core/dataset/columnar/evaluator/column_expressions.h"
#include "core/dataset/columnar/evaluator/evaluator_reach_port.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/expression/evaluation_context.h"
#include "core/expression/row_access.h"
#include "core/internal_error.h"
#include "core/large_blocks.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct NodeRead;
struct RunState;

// Current value `value` of donor row `row`, as the derivation context holds
// it; a value or row outside the held values is a broken invariant.
CellRef read_aggregate_value(const DerivationContext& derivation, std::uint64_t value,
                             std::uint64_t row);

// A name a node binds, read for a frame row: a column of the frame (Missing
// until the row's cell is completed) or a field of the row's first source
// row. A read outside the source view fails with the field read failure
// naming `name` and the source row. A lookup read counts its outcomes as
// `outcomes` says.
std::expected<OwnedCell, ExecutionError> read_bound_reference(
    RunState& run, const ColumnEvaluationContext& context, const NodeRead& read,
    std::string_view name, std::uint64_t row, LookupOutcomeCount outcomes = {});

// A float or date frame column's cells at `first` plus each of `rows`, as
// typed values: floats as they are (NaN counts as missing), dates as their
// order keys; `present` says which rows hold one. None for another kind of
// column. The rows must lie in the column.
std::optional<TypedNameKind> gather_frame_typed(const ColumnBuffer& buffer, std::uint64_t first,
                                                std::span<const std::uint64_t> rows,
                                                std::span<double> values,
                                                std::span<std::uint8_t> present);
// A whole read's cells, one per batch row, as typed values: floats and
// dates as gather_frame_typed takes them, ints as the floats that hold them
// exactly (none when one is not held exactly).
std::optional<TypedNameKind> gather_whole_typed(const ColumnBuffer& buffer, std::span<double> values,
                                                std::span<std::uint8_t> present);

// The columns of the current region, looked up once per evaluated batch
// rather than once per read: the plan answers them through its view.
struct RegionColumns {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
};

RegionColumns region_columns(const PlanView& plan, const ColumnEvaluationContext& context,
                             std::span<const NodeRead> reads);

inline std::uint64_t frame_column_position(RegionColumns region, ColumnId column) {
  QUELT_CHECK(column.value >= region.first, "a column of the current region");
  QUELT_CHECK_LT(column.value, region.end, "a column of the current region");
  return column.value - region.first;
}

inline std::uint64_t first_source_row(const Frame& frame, std::uint64_t row) {
  QUELT_CHECK_LT(row, frame.row_count(), "an evaluated row lies in the frame");
  const RowSourceRows sources = row_source_rows(frame, row);
  QUELT_CHECK(!sources.empty(), "an output row has a source row");
  return sources.front();
}

// A read whose cell lies in the frame, the driving source, the derivation's
// current values or the key expression's record; a relation read computes
// its cell instead.
inline bool read_lies_in_place(const NodeRead& read) {
  return read.kind == ReadKind::Column || read.kind == ReadKind::SourceField ||
         read.kind == ReadKind::CurrentValue || read.kind == ReadKind::KeyValue;
}

std::expected<CellRef, ExecutionError> read_placed_cell(const ColumnEvaluationContext& context,
                                                        RegionColumns region, const NodeRead& read,
                                                        std::string_view name, std::uint64_t row);

// The cells of a read in place for each of `rows`: a row whose read fails
// is marked in `failed`.
void gather_placed_cells(const ColumnEvaluationContext& context, RegionColumns region,
                         const NodeRead& read, std::string_view name,
                         std::span<const std::uint64_t> rows, std::span<CellRef> cells,
                         std::span<std::uint8_t> failed);

std::optional<TypedNameKind> gather_placed_typed(RunBuffers& buffers,
                                                 const ColumnEvaluationContext& context,
                                                 RegionColumns region, const NodeRead& read,
                                                 std::span<const std::uint64_t> rows,
                                                 std::span<double> values,
                                                 std::span<std::uint8_t> present);

std::optional<LentColumn> lend_placed_column(const ColumnEvaluationContext& context,
                                             RegionColumns region, const NodeRead& read,
                                             std::span<const std::uint64_t> rows,
                                             RunBuffers& scratch,
                                             LargeVector<std::uint64_t>& sources,
                                             const std::uint64_t*& sources_of);

// The names of one node, read through its reads for the current frame row.
// A failed read is kept here and handed to the evaluator as a read failure;
// the node evaluators return the kept failure unchanged.
//
// When every read of the node lies in place the cells are lent, not copied:
// all of a row's reads then reach the frame or the row's own source row, and
// nothing read in between moves them. A relation read may decode another
// partition of a scanned source under a lent text, so a node with one owns
// every cell it reads.
//
// The same cells are gathered a whole column at a time for the column path,
// which only a node that lends its cells takes: its reads have no effects,
// so reading a row twice (once for the column, once more when the row
// evaluator answers an unsure row) answers the same.
class NodeNameReader final : public FieldResolver, public NameColumnSource {
 public:
  // `outcomes`: whether and under which name the outcomes of the node's
  // lookup reads are counted (see `read_bound_reference`).
  NodeNameReader(RunState& run, const ColumnEvaluationContext& context, const PlanValueNode& node,
                 std::span<const std::string> names, LookupOutcomeCount outcomes)
      : run_(run),
        context_(context),
        node_(node),
        names_(names),
        outcomes_(outcomes),
        region_(region_columns(*run.plan, context, node.reads)),
        lends_cells_(std::all_of(node.reads.begin(), node.reads.end(), read_lies_in_place)) {}

  std::optional<FieldSlot> find_field(std::string_view name) const override {
    return find_sorted_field(names_, name);
  }

  FieldRead read_field(FieldSlot slot) const {
    QUELT_CHECK_LT(slot.position, node_.reads.size(), "a bound name has a read");
    const NodeRead& read = node_.reads[slot.position];
    if (lends_cells_) {
      auto cell = read_placed_cell(context_, region_, read, names_[slot.position], row);
      if (!cell) return keep_failure(std::move(cell).error());
      return *cell;
    }
    if (slot.position < read_whole_.size() && read_whole_[slot.position]) {
      return read_column_cell(*read_whole_[slot.position], position);
    }
    auto cell = read_bound_reference(run_, context_, read, names_[slot.position], row, outcomes_);
    if (!cell) return keep_failure(std::move(cell).error());
    return std::move(*cell);
  }

  // The node's relation reads taken for all of `rows` at once where they
  // can be, before the rows are evaluated one by one: a row's read then
  // answers from its `position` among them.
  void read_relations_whole(std::span<const std::uint64_t> rows);

  void gather_name_cells(std::uint64_t slot, std::span<const std::uint64_t> rows,
                         std::span<CellRef> cells, std::span<std::uint8_t> failed) const override {
    QUELT_CHECK_LT(slot, node_.reads.size(), "a bound name has a read");
    if (const ColumnBuffer* whole = whole_read(slot, rows)) {
      for (std::size_t position = 0; position < rows.size(); ++position) {
        cells[position] = read_column_cell(*whole, position);
      }
      return;
    }
    QUELT_CHECK(read_lies_in_place(node_.reads[slot]),
                "the column path reads nodes whose reads lie in place");
    gather_placed_cells(context_, region_, node_.reads[slot], names_[slot], rows, cells, failed);
  }

  std::optional<TypedNameKind> gather_typed_name(std::uint64_t slot,
                                                 std::span<const std::uint64_t> rows,
                                                 std::span<double> values,
                                                 std::span<std::uint8_t> present) const override {
    QUELT_CHECK_LT(slot, node_.reads.size(), "a bound name has a read");
    if (const ColumnBuffer* whole = whole_read(slot, rows)) return gather_whole_typed(*whole, values, present);
    QUELT_CHECK(read_lies_in_place(node_.reads[slot]),
                "the column path reads nodes whose reads lie in place");
    return gather_placed_typed(run_.buffers, context_, region_, node_.reads[slot], rows, values, present);
  }

  std::optional<LentColumn> lend_name_column(std::uint64_t slot,
                                             std::span<const std::uint64_t> rows) const override {
    QUELT_CHECK_LT(slot, node_.reads.size(), "a bound name has a read");
    if (whole_read(slot, rows) != nullptr) return std::nullopt;
    QUELT_CHECK(read_lies_in_place(node_.reads[slot]),
                "the column path reads nodes whose reads lie in place");
    return lend_placed_column(context_, region_, node_.reads[slot], rows, run_.buffers,
                              sources_, sources_of_);
  }

  NodeNameReader(const NodeNameReader&) = delete;
  NodeNameReader& operator=(const NodeNameReader&) = delete;
  ~NodeNameReader() { run_.buffers.give_back(std::move(sources_)); }

  bool lends_cells() const { return lends_cells_; }
  // Whether the column path can read every name of the node: its reads lie
  // in place, or the ones that do not were taken whole for its rows.
  bool reads_columns() const { return lends_cells_ || whole_ready_; }

  std::uint64_t row = 0;
  // The row's position among the rows whose relation reads were taken
  // whole.
  std::uint64_t position = 0;

  // The failure a read kept, taken once.
  std::optional<ExecutionError> take_failure() const {
    std::optional<ExecutionError> failure = std::move(failure_);
    failure_.reset();
    return failure;
  }

 private:
  // The values of a read taken whole for exactly these rows; null for any
  // other read.
  const ColumnBuffer* whole_read(std::uint64_t slot, std::span<const std::uint64_t> rows) const {
    if (slot >= read_whole_.size() || !read_whole_[slot]) return nullptr;
    QUELT_CHECK_EQ(read_whole_[slot]->rows(), rows.size(), "a whole read covers the rows read");
    return &*read_whole_[slot];
  }

  FieldRead keep_failure(ExecutionError failure) const {
    failure_.emplace(std::move(failure));
    return FieldReadFailure{Diagnostic{}};
  }

  RunState& run_;
  const ColumnEvaluationContext& context_;
  const PlanValueNode& node_;
  std::span<const std::string> names_;
  LookupOutcomeCount outcomes_;
  RegionColumns region_;
  bool lends_cells_;
  mutable std::optional<ExecutionError> failure_;
  // The first source rows of the batch a lent source column reads at,
  // listed once for all the node's source reads.
  mutable LargeVector<std::uint64_t> sources_;
  mutable const std::uint64_t* sources_of_ = nullptr;
  // Per read: its values for the rows taken whole, when they were.
  std::vector<std::optional<ColumnBuffer>> read_whole_;
  bool whole_ready_ = false;
};

// A source column read for frame rows through its table, whole; none when
// the source is not a decoded table or a row lies outside it, which the
// cell reads then report; the failure Stopped when the thread's stop poll
// answers stop during the read.
std::expected<std::optional<ColumnBuffer>, ExecutionError> read_driving_table_column(
    RunBuffers& buffers, const ColumnEvaluationContext& context, const NodeRead& read,
    std::span<const std::uint64_t> rows);

// A source column read for frame rows that are its entries in order, every
// one of them, owned whole when the run hands the column over (its one
// reader reading it last); none otherwise, and the column is copied.
std::optional<ColumnBuffer> take_driving_table_column(RunState& run,
                                                      const ColumnEvaluationContext& context,
                                                      const NodeRead& read,
                                                      std::span<const std::uint64_t> rows);

}  // namespace quelt
