// The window room's types: a window node's payload (its spec, operation and
// named reads) and the evaluated state of a window over one run, with the
// map of those states that the grouping room's run state holds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/large_blocks.h"
#include "core/plan/plan_records.h"

namespace quelt {

struct RowGroups;

enum class WindowFunction : std::uint8_t {
  RowNumber,
  RankCompetition,
  RankDense,
  RowValue,
  Locf,
  BaselineFlag,
};

// Columns are window-view columns. `source` serves RowValue, Locf and
// BaselineFlag; `date` and `reference` BaselineFlag; `offset` (never 0)
// RowValue; `flag` is include_current of Locf and inclusive of BaselineFlag.
struct WindowOperation {
  WindowFunction function = WindowFunction::RowNumber;
  std::uint64_t source = 0;
  std::uint64_t date = 0;
  std::uint64_t reference = 0;
  std::int64_t offset = 0;
  bool flag = true;
};

struct WindowOrderTerm {
  std::uint64_t column = 0;
  bool descending = false;
  bool missing_first = false;
  friend bool operator==(const WindowOrderTerm&, const WindowOrderTerm&) = default;
};

// The filter is a predicate node whose reads name window-view columns: a
// read of kind 0 a frame column by its ColumnId, a read of kind 3 the
// window-view column `first`, a read of kind 1 a field of the row's first
// source row.
struct WindowSpec {
  std::vector<std::uint64_t> group_by;
  std::vector<WindowOrderTerm> order;
  std::optional<std::uint32_t> filter;
  WindowOperation operation;
};

// A value read by name for every row of the run, through the row's
// collection, from column `source_column` of the source view.
struct WindowNamedRead {
  std::string name;
  std::uint64_t source_column = 0;
};

// The payload of a window value node. The named reads are those of the
// named-read form; the plain form has none.
struct WindowNode {
  WindowSpec spec;
  ColumnId target;
  std::string label;
  std::uint32_t window = 0;
  bool named_form = false;
  std::vector<WindowNamedRead> named_reads;
};

enum class WindowValueKind : std::uint8_t { Missing, Flag, Ambiguous, Int, CellAt };

// The working lists of ordering one partition by words of its order terms
// (see the windows' sort), kept from partition to partition: per member and
// term a word that sorts as the present cells do (inverted for a
// descending term) and a rank that puts missing cells before or after the
// present ones, and the members' places in order.
struct WindowOrderWords {
  std::vector<std::uint64_t> words;
  std::vector<std::uint8_t> ranks;
  std::vector<std::uint32_t> places;
};

// The partitions of a run put in window order, one partition at a time as
// windows ask for them, and shared by every window over the same rows of
// the same frame with the same partitions and order terms: the members of
// partition p lie at the partitions' offsets p to p + 1, once `ordered[p]`
// is set.
struct OrderedPartitions {
  std::shared_ptr<const RowGroups> partitions;
  std::vector<WindowOrderTerm> order;
  std::uint64_t frame_version = 0;
  std::uint64_t run_start = 0;
  std::uint64_t run_length = 0;
  LargeVector<std::uint64_t> members;
  std::vector<std::uint8_t> ordered;
  // Set when every order term's column holds a fixed-width kind: the
  // partitions then sort by words, others by their cells.
  std::optional<WindowOrderWords> words;
  bool words_tried = false;
};

// The evaluated state of one window over one run. Values are kept as a kind
// per position and one word: the integer, the position a CellAt value reads
// (its column is the operation's source) or the partition of an Ambiguous
// value (whose baseline and tie count are the partition's).
struct WindowState {
  std::shared_ptr<const WindowNode> node;
  std::uint64_t run_start = 0;
  std::uint64_t base_columns = 0;
  std::optional<std::vector<FieldDescriptor>> widened;
  // Row-major: the named reads of position i start at i * named width.
  std::vector<OwnedCell> named_cells;
  std::uint64_t named_width = 0;
  // The run's positions by partition (which the aggregates grouping the
  // same rows alike may share), and whether each partition's values are in.
  std::shared_ptr<const RowGroups> partitions;
  // The partitions' window order shared with other windows; none when the
  // window orders each partition for itself.
  std::shared_ptr<OrderedPartitions> ordered;
  std::vector<std::uint8_t> partition_done;
  LargeVector<std::uint64_t> group_of;
  std::vector<WindowValueKind> value_kinds;
  LargeVector<std::uint64_t> value_words;
  // Per partition whose baseline is ambiguous: the baseline and the ties.
  std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> ambiguous;

  std::uint64_t run_length() const { return group_of.size(); }
  std::uint64_t partition_count() const { return partition_done.size(); }
};

// The grouping room's window states by window id.
struct WindowStateMap {
  std::unordered_map<std::uint32_t, WindowState> states;
  // The window orders of the run's partitions, kept past the renewal of
  // the states: the columns a window orders by are complete before it.
  std::vector<std::shared_ptr<OrderedPartitions>> orders;
};

}  // namespace quelt
