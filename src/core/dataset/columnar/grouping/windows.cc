/*
 * Evaluates window value nodes over one run of frame rows. evaluate_window_node splits the run
 * into partitions and makes a WindowState without computing values; compute_window_values then
 * orders, filters and computes a partition when a requested row first lies in it, and returns the
 * values as a column. Each result is kept as a kind and a word per position, so a value taken from
 * another row stays a reference until it is delivered. Positions count from the run's start and
 * rows from the frame's start, so run_start is added or subtracted wherever one becomes the other.
 * States live in the run's map by window id, and the orders that windows share live beside them
 * until release_window_orders drops them.
 */
#include "core/dataset/columnar/grouping/windows.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/plan/admission.h"
#include "core/dataset/columnar/grouping/aggregates.h"
#include "core/dataset/columnar/grouping/grouping_state.h"
#include "core/dataset/columnar/grouping/windows_internal.h"
#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/dataset/columnar/buffers/cell_order.h"
#include "core/dataset/columnar/evaluator/collection_filter.h"
#include "core/dataset/columnar/plan/column_checks.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/group.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/dataset/count_bounds.h"
#include "core/expression/evaluation_context.h"
#include "core/expression/row_access.h"
#include "core/expression/truth_evaluator.h"
#include "core/internal_error.h"
#include "core/memory_advice.h"
#include "core/result.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt {
namespace {

// The window states of the run, made with the room's state.
WindowStateMap& run_window_states(RunState& run) { return grouping_state(run.grouping).windows; }

bool is_window_node(const PlanValueNode& node) {
  return node.kind == ValueNodeKind::Window || node.kind == ValueNodeKind::WindowWithReads;
}

// The reference points into the plan's node. evaluate_window_node copies the shared pointer into
// the state, which then keeps the window alive by itself.
const std::shared_ptr<const WindowNode>& window_payload(const PlanValueNode& node) {
  const auto* payload = std::get_if<std::shared_ptr<const WindowNode>>(&node.payload);
  QUELT_CHECK(payload != nullptr && *payload != nullptr, "the node holds its window");
  return *payload;
}

// An open end, kRunToFrameEnd, becomes the frame's present row count. An end past the frame trips
// a check and is not reported as a failure.
std::uint64_t window_run_end(const ColumnEvaluationContext& context) {
  QUELT_CHECK(context.frame != nullptr, "an evaluation has its frame");
  const std::uint64_t rows = context.frame->row_count();
  const std::uint64_t end = context.run_end == kRunToFrameEnd ? rows : context.run_end;
  QUELT_CHECK_LE(end, rows, "a window's run lies in the frame");
  return end;
}

ExecutionError window_limit_failure(const std::string& label, LimitResource resource,
                                    std::uint64_t limit, std::uint64_t actual) {
  return ExecutionError(execution_failure::PathLimit{{label}, resource, limit, actual});
}

// Lets the general grouping read a window's keys. `key` is a place in group_by, not a column, and
// `position` counts from the run's start. The reader keeps references, so it must not outlive the
// state and context it was made from.
class WindowKeyReader final : public KeyCellReader {
 public:
  WindowKeyReader(const WindowState& state, const ColumnEvaluationContext& context)
      : state_(state), context_(context) {}
  CellRef key_cell(std::uint64_t position, std::uint64_t key) const override {
    return read_window_cell(state_, context_, position, state_.node->spec.group_by[key]);
  }
  // A key among the frame's columns is grouped through its typed values.
  std::optional<KeyColumnRows> key_column_rows(std::uint64_t key) const override {
    const std::uint64_t column = state_.node->spec.group_by[key];
    // A named-read column lives in named_cells and has no column buffer to offer, so the answer
    // for it is none.
    if (column >= state_.base_columns || context_.frame == nullptr ||
        column >= context_.frame->columns.size()) {
      return std::nullopt;
    }
    return KeyColumnRows{&context_.frame->columns[column], state_.run_start, {}};
  }

 private:
  const WindowState& state_;
  const ColumnEvaluationContext& context_;
};

// The named reads of one window row; a read that fails is kept and handed
// back as the evaluation's failure.
std::expected<void, ExecutionError> read_window_named_cells(RunState& run,
                                                            const ColumnEvaluationContext& context,
                                                            WindowState& state) {
  const WindowNode& node = *state.node;
  const std::uint64_t n = state.run_length();
  try {
    // The product is bounded by the cell limit that evaluate_window_node checks first. Exactly
    // this many cells are pushed below, so the pushes never grow the vector outside this try
    // block.
    state.named_cells.reserve(n * node.named_reads.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  // Positions run in the outer loop and reads in the inner one, which gives the row-major layout
  // that read_window_cell indexes.
  for (std::uint64_t position = 0; position < n; ++position) {
    for (const WindowNamedRead& read : node.named_reads) {
      const CollectionRequest request{std::nullopt, node.label, read.name, read.source_column,
                                      nullptr};
      auto cell = evaluate_collection_filter(run, context, request, state.run_start + position);
      if (!cell) {
        ExecutionError failure = std::move(cell).error();
        // A field read failure names its row, which is replaced here by the position within the
        // run. Other failures pass through as they are.
        if (const auto* field = failure.get_if<execution_failure::FieldRead>()) {
          execution_failure::FieldRead rebased = *field;
          rebased.row = position;
          return std::unexpected(ExecutionError(std::move(rebased)));
        }
        return std::unexpected(std::move(failure));
      }
      state.named_cells.push_back(std::move(*cell));
    }
  }
  return {};
}

// Puts the region's columns first and the named reads after them in payload order, the numbering
// by which group_by and the order terms name window-view columns.
std::expected<std::vector<FieldDescriptor>, ExecutionError> widen_window_columns(
    const RunState& run, const ColumnEvaluationContext& context, const WindowNode& node) {
  const PlanRegion region = run.plan->region(context.region);
  std::vector<FieldDescriptor> widened(region.columns.begin(), region.columns.end());
  const std::span<const FieldDescriptor> source = frame_view_fields(context.source);
  for (const WindowNamedRead& read : node.named_reads) {
    // Tested before `source` is indexed below. Since this runs before read_window_named_cells, a
    // read with a column outside the source view ends the evaluation before a cell is fetched.
    if (read.source_column >= source.size() || read.name.empty()) {
      return std::unexpected(ExecutionError(execution_failure::Representation{}));
    }
    widened.push_back(FieldDescriptor{read.name, source[read.source_column].type});
  }
  // The set holds views of the names inside `widened`, so the vector must not grow while the set
  // is in use. A named read that repeats a region column's name is refused just as two equal named
  // reads are.
  std::unordered_set<std::string_view> names;
  for (const FieldDescriptor& field : widened) {
    if (!names.insert(field.name).second) {
      return std::unexpected(ExecutionError(execution_failure::Representation{}));
    }
  }
  return widened;
}

// --- Computing one partition -------------------------------------------

void set_window_value(WindowState& state, std::uint64_t position, WindowValueKind kind,
                      std::uint64_t word) {
  // Kind and word are set together because the word means nothing without its kind. A position
  // that is never set keeps the kind Missing given by evaluate_window_node; the computations below
  // rely on that and simply skip rows without a value.
  state.value_kinds[position] = kind;
  state.value_words[position] = word;
}

// Unlike compare_window_positions, this has no fallback to the position, so rows equal in every
// term do tie. With no order terms all rows tie.
bool window_terms_tie(const WindowState& state, const ColumnEvaluationContext& context,
                      std::uint64_t a, std::uint64_t b) {
  for (const WindowOrderTerm& term : state.node->spec.order) {
    const auto order = compare_cells_for_order(read_window_cell(state, context, a, term.column),
                                               read_window_cell(state, context, b, term.column),
                                               CellOrder{term.descending, term.missing_first});
    if (order != 0) return false;
  }
  return true;
}

// The filter's names read at one run position of the window.
class WindowFilterReader final : public FieldResolver {
 public:
  WindowFilterReader(const RunState& run, const ColumnEvaluationContext& context,
                     const WindowState& state, const PlanValueNode& node,
                     std::span<const std::string> names)
      : run_(run), context_(context), state_(state), node_(node), names_(names) {}

  std::optional<FieldSlot> find_field(std::string_view name) const override {
    // The slot is the name's place in names_, and read_field uses the same place in the node's
    // reads, so the two lists must run in parallel.
    return find_sorted_field(names_, name);
  }

  FieldRead read_field(FieldSlot slot) const {
    QUELT_CHECK_LT(slot.position, node_.reads.size(), "a bound name has a read");
    const NodeRead& read = node_.reads[slot.position];
    switch (read.kind) {
      case ReadKind::Column: {
        const PlanRegion region = run_.plan->region(context_.region);
        // read.first is a column id of the whole plan here. With a region starting at 10, id 12 is
        // window-view column 2; an id below 10 would wrap around in the unsigned subtraction,
        // hence the check.
        QUELT_CHECK(read.first >= region.first_column, "a column of the current region");
        return read_window_cell(state_, context_, position, read.first - region.first_column);
      }
      case ReadKind::SourceField: {
        auto cell = read_frame_cell(context_.source, source_row, read.first);
        if (!cell) {
          // The result type returned here has no place for the cell error, so the full failure is
          // kept aside, and filter_window_positions collects it after the evaluation.
          failure_.emplace(execution_failure::FieldRead{names_[slot.position], cell.error(),
                                                        std::nullopt, source_row});
          return FieldReadFailure{Diagnostic{}};
        }
        return *cell;
      }
      case ReadKind::Window:
        return read_window_cell(state_, context_, position, read.first);
      default:
        internal_error("a window filter reads the rows of its window");
    }
  }

  std::optional<ExecutionError> take_failure() const {
    std::optional<ExecutionError> failure = std::move(failure_);
    // Moving from an optional leaves it engaged, so without the reset the next call would report a
    // failure again.
    failure_.reset();
    return failure;
  }

  // Both are set by the caller before each evaluation: `position` for window-view columns,
  // `source_row` for fields of the source view. They must describe the same row.
  std::uint64_t position = 0;
  std::uint64_t source_row = 0;

 private:
  const RunState& run_;
  const ColumnEvaluationContext& context_;
  const WindowState& state_;
  const PlanValueNode& node_;
  std::span<const std::string> names_;
  // Mutable because read_field is const and still has to record a failure.
  mutable std::optional<ExecutionError> failure_;
};

std::uint64_t window_first_source_row(const ColumnEvaluationContext& context, std::uint64_t row) {
  const RowSourceRows sources = row_source_rows(*context.frame, row);
  QUELT_CHECK(!sources.empty(), "a window row has a source row");
  return sources.front();
}

// Keeps the positions whose predicate is True, in the order they came in. Ranks, offsets and
// carried values are computed from this order, so callers sort first and filter after. Without a
// filter the list is returned unchanged.
std::expected<std::vector<std::uint64_t>, ExecutionError> filter_window_positions(
    RunState& run, const ColumnEvaluationContext& context, const WindowState& state,
    std::vector<std::uint64_t> positions) {
  const std::optional<std::uint32_t> filter = state.node->spec.filter;
  if (!filter) return positions;
  const PlanValueNode& node = run.plan->value_node(*filter);
  const auto* predicate = std::get_if<BoundNamesPayload>(&node.payload);
  QUELT_CHECK(predicate != nullptr && predicate->expression != nullptr,
              "a window filter holds its predicate");
  WindowFilterReader reader(run, context, state, node, predicate->names);
  // Prepared once for all positions; from one to the next only the reader's position and source
  // row change.
  const PreparedExpression prepared(*predicate->expression, reader);
  std::vector<std::uint64_t> kept;
  kept.reserve(positions.size());
  for (const std::uint64_t position : positions) {
    reader.position = position;
    reader.source_row = window_first_source_row(context, state.run_start + position);
    auto truth = evaluate_truth_expression(prepared, reader);
    // The reader's own failure is asked for first, so that an unreadable source cell is reported
    // as such and not as a failed condition.
    if (auto failure = reader.take_failure()) return std::unexpected(std::move(*failure));
    if (!truth) {
      return std::unexpected(ExecutionError(
          execution_failure::Condition{std::move(*truth.error()), reader.source_row}));
    }
    // Any truth value other than True drops the row. A dropped row gets no value and does not
    // count for the others, so row numbers stay gapless over the kept rows.
    if (*truth == TruthValue::True) kept.push_back(position);
  }
  return kept;
}

bool window_cell_present(const CellRef& cell) { return !std::holds_alternative<Missing>(cell); }

// Both cells must be present and of one kind: a missing cell, or a date beside a date-time, trips
// a check. compute_baseline_flag therefore tests presence before it calls this.
std::weak_ordering compare_baseline_dates(const CellRef& left, const CellRef& right) {
  if (const auto* date = std::get_if<CalendarDate>(&left)) {
    const auto* other = std::get_if<CalendarDate>(&right);
    QUELT_CHECK(other != nullptr, "admitted matching temporal baseline columns");
    return std::weak_order(*date, *other);
  }
  const auto* time = std::get_if<DateTime>(&left);
  const auto* other = std::get_if<DateTime>(&right);
  QUELT_CHECK(time != nullptr && other != nullptr, "admitted matching temporal baseline columns");
  return std::weak_order(*time, *other);
}

// Finds in one pass the row with the latest date not past its reference, and flags it. With
// reference day 10 and rows on days 3, 8 and 12, day 12 is skipped and day 8 replaces day 3. Rows
// on the same date are told apart by the order terms, and rows equal there too make the partition
// ambiguous. The pass needs no sorted input.
void compute_baseline_flag(WindowState& state, const ColumnEvaluationContext& context,
                           std::span<const std::uint64_t> kept, std::uint64_t partition) {
  const WindowOperation& operation = state.node->spec.operation;
  std::optional<std::uint64_t> best;
  std::uint64_t ties = 0;
  for (const std::uint64_t position : kept) {
    const CellRef date = read_window_cell(state, context, position, operation.date);
    // The reference is read from each row, so a row is measured against its own reference and not
    // against one of the partition.
    const CellRef reference = read_window_cell(state, context, position, operation.reference);
    if (!window_cell_present(date) || !window_cell_present(reference)) continue;
    if (!window_cell_present(read_window_cell(state, context, position, operation.source)))
      continue;
    const auto against_reference = compare_baseline_dates(date, reference);
    // The operation's flag decides about a date equal to the reference: with it the row is a
    // candidate, without it the date has to be earlier.
    if (against_reference > 0 || (against_reference == 0 && !operation.flag)) continue;
    if (!best) {
      best = position;
      ties = 1;
      continue;
    }
    const auto against_best =
        compare_baseline_dates(date, read_window_cell(state, context, *best, operation.date));
    if (against_best < 0) continue;
    if (against_best > 0) {
      best = position;
      ties = 1;
      continue;
    }
    std::weak_ordering by_terms = std::weak_ordering::equivalent;
    // Among rows of one date the later one in window order wins, so a descending term turns the
    // choice round. The position is deliberately not a last resort here: a full tie has to reach
    // the count.
    for (const WindowOrderTerm& term : state.node->spec.order) {
      by_terms = compare_cells_for_order(read_window_cell(state, context, position, term.column),
                                         read_window_cell(state, context, *best, term.column),
                                         CellOrder{term.descending, term.missing_first});
      if (by_terms != 0) break;
    }
    // A new best row starts the count afresh, since ties with the former best say nothing about
    // it. Three rows alike in date and terms end with a count of 3.
    if (by_terms > 0) {
      best = position;
      ties = 1;
    } else if (by_terms == 0) {
      ++ties;
    }
  }
  // Without a candidate no value is set and the whole partition reads as missing; this is not a
  // failure.
  if (!best) return;
  if (ties == 1) {
    set_window_value(state, *best, WindowValueKind::Flag, 0);
    return;
  }
  // The failure is not raised here. Every kept row is marked with the partition, and the failure
  // arises when one of them is delivered, so an ambiguous partition that no requested row touches
  // does no harm. Rows the filter dropped stay missing.
  state.ambiguous[partition] = {*best, ties};
  for (const std::uint64_t position : kept) {
    set_window_value(state, position, WindowValueKind::Ambiguous, partition);
  }
}

// Expects `kept` filtered and in window order, since the results come from each row's place in it.
// Positions that are in the partition but not in `kept` are left missing.
void compute_window_operation(WindowState& state, const ColumnEvaluationContext& context,
                              std::span<const std::uint64_t> kept) {
  const WindowOperation& operation = state.node->spec.operation;
  const std::uint64_t k = kept.size();
  switch (operation.function) {
    case WindowFunction::RowNumber:
      for (std::uint64_t i = 0; i < k; ++i)
        set_window_value(state, kept[i], WindowValueKind::Int, i + 1);
      return;
    case WindowFunction::RankCompetition:
    case WindowFunction::RankDense: {
      // Both ranks give tied rows one number and differ in the step after a tie: order values 5,
      // 5, 7 rank 1, 1, 3 in competition form and 1, 1, 2 in dense form. Comparing neighbours is
      // enough because the rows are sorted.
      const bool dense = operation.function == WindowFunction::RankDense;
      std::uint64_t rank = 0;
      for (std::uint64_t i = 0; i < k; ++i) {
        if (i == 0) {
          rank = 1;
        } else if (!window_terms_tie(state, context, kept[i - 1], kept[i])) {
          rank = dense ? rank + 1 : i + 1;
        }
        set_window_value(state, kept[i], WindowValueKind::Int, rank);
      }
      return;
    }
    case WindowFunction::RowValue:
      for (std::uint64_t i = 0; i < k; ++i) {
        std::int64_t target = 0;
        // An offset near the integer limits can overflow, and a target before the first or past
        // the last kept row has no cell; both leave the value missing. With offset -1, row 0 aims
        // at -1 and gets nothing, while row 1 reads row 0.
        if (__builtin_add_overflow(static_cast<std::int64_t>(i), operation.offset, &target))
          continue;
        if (target < 0 || static_cast<std::uint64_t>(target) >= k) continue;
        set_window_value(state, kept[i], WindowValueKind::CellAt,
                         kept[static_cast<std::uint64_t>(target)]);
      }
      return;
    case WindowFunction::Locf: {
      // A frame column of a kind tells presence by its validity bits.
      const BitList* validity = operation.source < state.base_columns
                                    ? column_validity_bits(context.frame->columns[operation.source])
                                    : nullptr;
      // The last present position seen so far in window order. For cells 4, missing, 6 the values
      // are 4, 4, 6 with the operation's flag set, and missing, 4, 4 without it.
      std::optional<std::uint64_t> last_present;
      for (const std::uint64_t position : kept) {
        // Validity bits are indexed by frame row, hence the added run_start. A source among the
        // named reads has no such bits and is tested through its cell.
        const bool present =
            validity != nullptr
                ? validity->get(state.run_start + position)
                : window_cell_present(read_window_cell(state, context, position, operation.source));
        if (present && operation.flag) {
          set_window_value(state, position, WindowValueKind::CellAt, position);
        } else if (last_present) {
          set_window_value(state, position, WindowValueKind::CellAt, *last_present);
        }
        // Updated only after the row's own value is set; done earlier, a window without the flag
        // would read the present row itself and not an earlier one.
        if (present) last_present = position;
      }
      return;
    }
    case WindowFunction::BaselineFlag:
      internal_error("a baseline flag is computed over its partition");
  }
}

// Orders the partition's members, filters them and computes their values into the state. The
// callers test partition_done first, so a partition is not sorted and computed again for each of
// its rows.
std::expected<void, ExecutionError> compute_window_partition(RunState& run,
                                                             const ColumnEvaluationContext& context,
                                                             WindowState& state,
                                                             std::uint64_t partition) {
  const std::span<const std::uint64_t> members = row_group_members(*state.partitions, partition);
  state.partition_done[partition] = 1;
  const WindowSpec& spec = state.node->spec;
  const bool baseline = spec.operation.function == WindowFunction::BaselineFlag;
  // A baseline flag compares the order terms itself, and a single member needs no sorting, so
  // neither pays for one.
  const bool ordered = !baseline && !spec.order.empty() && members.size() >= 2;
  // The partition's members are read in place, as the grouping lists them,
  // unless they are ordered or filtered first.
  std::span<const std::uint64_t> kept = members;
  // Declared outside the branches because `kept` may view it until the computation at the end.
  std::vector<std::uint64_t> chosen;
  if (ordered && state.ordered) {
    // The order shared with the other windows over these partitions: put
    // in place by the first window that asks for the partition.
    OrderedPartitions& shared = *state.ordered;
    // The shared list uses the grouping's own offsets. With offsets 0, 3, 5, partition 1 owns
    // places 3 and 4, so partitions are filled independently and in any order.
    const std::uint64_t first = state.partitions->offsets[partition];
    const std::span<std::uint64_t> in_order(shared.members.data() + first, members.size());
    if (shared.ordered[partition] == 0) {
      // Whether the order columns can sort as words is the same for every partition, so it is
      // settled once. `words` then also keeps its working lists from one partition to the next.
      if (!shared.words_tried) {
        shared.words_tried = true;
        if (order_terms_have_words(state, context)) shared.words.emplace();
      }
      // The word sort keeps members' places in 32 bits, so a larger partition goes through
      // sort_window_positions.
      if (shared.words && members.size() <= UINT32_MAX) {
        sort_members_by_words(state, context, members, in_order, *shared.words);
      } else {
        std::vector<std::uint64_t> positions(members.begin(), members.end());
        sort_window_positions(state, context, positions);
        std::copy(positions.begin(), positions.end(), in_order.begin());
      }
      shared.ordered[partition] = 1;
    }
    kept = in_order;
    // The filter gets a copy: the shared order has to keep all members, because another window
    // using it may have a different filter or none.
    if (spec.filter) {
      QUELT_ASSIGN_OR_RETURN(chosen, filter_window_positions(
                                         run, context, state,
                                         std::vector<std::uint64_t>(in_order.begin(), in_order.end())));
      kept = chosen;
    }
  } else if (ordered || spec.filter) {
    // The members belong to a grouping that other windows and aggregates may share, so sorting and
    // filtering work on a copy.
    std::vector<std::uint64_t> positions(members.begin(), members.end());
    if (ordered) sort_window_positions(state, context, positions);
    QUELT_ASSIGN_OR_RETURN(chosen, filter_window_positions(run, context, state, std::move(positions)));
    kept = chosen;
  }
  if (baseline) {
    compute_baseline_flag(state, context, kept, partition);
  } else {
    compute_window_operation(state, context, kept);
  }
  return {};
}

// Names the column a baseline failure is about: the target column where it lies in the region,
// else the key named in the label, else the whole label.
std::string baseline_column_label(const RunState& run, const ColumnEvaluationContext& context,
                                  const WindowNode& node) {
  const PlanRegion region = run.plan->region(context.region);
  if (node.target.value >= region.first_column &&
      node.target.value - region.first_column < region.columns.size()) {
    return region.columns[node.target.value - region.first_column].name;
  }
  const std::string_view label = node.label;
  // The last ".key." counts, and the five characters skipped below are its length. The label
  // "a.key.b.c" leaves "b.c", cut at the dot to "b", and gives "key[b]"; with no further dot the
  // whole rest is used.
  const std::size_t found = label.rfind(".key.");
  if (found != std::string_view::npos) {
    std::string_view rest = label.substr(found + 5);
    rest = rest.substr(0, rest.find('.'));
    return "key[" + std::string(rest) + "]";
  }
  return node.label;
}

// For an Ambiguous position the word is its partition, which leads to the baseline and tie count.
// The key cells come from the requested row, the date from the first of the tied rows.
ExecutionError baseline_ambiguity_failure(const RunState& run,
                                          const ColumnEvaluationContext& context,
                                          const WindowState& state, std::uint64_t position) {
  const WindowNode& node = *state.node;
  const auto found = state.ambiguous.find(state.value_words[position]);
  QUELT_CHECK(found != state.ambiguous.end(), "an ambiguous partition keeps its baseline");
  const auto [baseline, ties] = found->second;
  const PlanRegion region = run.plan->region(context.region);
  execution_failure::BaselineAmbiguity failure;
  failure.operation = node.label;
  failure.column = baseline_column_label(run, context, node);
  for (const std::uint64_t column : node.spec.group_by) {
    std::string name;
    // With named reads, group_by may name columns past the region's, which only the widened list
    // covers.
    if (state.widened) {
      QUELT_CHECK_LT(column, state.widened->size(), "a group_by column of the window view");
      name = (*state.widened)[column].name;
    } else {
      QUELT_CHECK_LT(column, region.columns.size(), "a group_by column of the window view");
      name = region.columns[column].name;
    }
    failure.key.emplace_back(std::move(name),
                             own_cell(read_window_cell(state, context, position, column)));
  }
  failure.date = own_cell(read_window_cell(state, context, baseline, node.spec.operation.date));
  failure.match_count = ties;
  return ExecutionError(std::move(failure));
}

// The values of the rows from their kinds and words once every partition
// they lie in is computed, as the pushes of their cells build them: row
// numbers and ranks, or cells read from a frame column of typed values;
// none for any other window, whose cells are then pushed one by one.
std::optional<ColumnBuffer> typed_window_values(const WindowState& state,
                                                const ColumnEvaluationContext& context,
                                                std::span<const std::uint64_t> rows) {
  const WindowOperation& operation = state.node->spec.operation;
  // Builds values and validity side by side. A null `source` means the word itself is the value,
  // as for row numbers and ranks; otherwise the word is the position whose cell in `source` is
  // copied.
  const auto build = [&](auto kind, const auto* source, WindowValueKind present_kind) {
    using T = decltype(kind);
    const std::uint64_t* source_bits = source != nullptr ? source->validity.words().data() : nullptr;
    LargeVector<T> values;
    reserve_offered(values, rows.size());
    values.resize(rows.size());
    BitList validity = new_bit_list(rows.size(), false);
    std::uint64_t* bits = validity.mutable_words().data();
    bool any = false;
    for (std::size_t index = 0; index < rows.size(); ++index) {
      const std::uint64_t position = rows[index] - state.run_start;
      // A skipped row keeps the zero-initialised value and a clear validity bit, which makes it
      // missing.
      if (state.value_kinds[position] != present_kind) continue;
      const std::uint64_t word = state.value_words[position];
      if (source == nullptr) {
        values[index] = static_cast<T>(word);
      } else {
        const std::uint64_t row = state.run_start + word;
        // A window value can point at a row whose own cell is missing, as an offset may; the
        // result is then missing too.
        if (!word_bit(source_bits, row)) continue;
        values[index] = source->values[row];
      }
      // Sets the bit of the output index, not of the row: index 70 is bit 6 of word 1.
      bits[index / 64] |= std::uint64_t{1} << (index % 64);
      any = true;
    }
    if (!any) return ColumnBuffer(column_storage::AllMissing{rows.size()});
    return ColumnBuffer(column_storage::Values<T>{std::move(values), std::move(validity)});
  };
  switch (operation.function) {
    case WindowFunction::RowNumber:
    case WindowFunction::RankCompetition:
    case WindowFunction::RankDense:
      return build(std::int64_t{}, static_cast<const column_storage::IntValues*>(nullptr),
                   WindowValueKind::Int);
    case WindowFunction::RowValue:
    case WindowFunction::Locf:
      break;
    case WindowFunction::BaselineFlag:
      return std::nullopt;
  }
  // Named reads are kept as cells and not as a typed column, so a window over them is pushed cell
  // by cell.
  if (operation.source >= state.base_columns) return std::nullopt;
  const ColumnBuffer& source = context.frame->columns[operation.source];
  if (const auto* reals = source.get_if<column_storage::FloatValues>()) {
    return build(double{}, reals, WindowValueKind::CellAt);
  }
  if (const auto* ints = source.get_if<column_storage::IntValues>()) {
    return build(std::int64_t{}, ints, WindowValueKind::CellAt);
  }
  if (const auto* dates = source.get_if<column_storage::DateValues>()) {
    return build(CalendarDate{}, dates, WindowValueKind::CellAt);
  }
  // Sources of other kinds, texts and flags among them, take the cell-by-cell path as well.
  return std::nullopt;
}

// Returns one value per requested frame row, in the order and with the repeats of `rows`. Several
// rows of a window other than a baseline flag are first tried as a typed column; the loop at the
// end serves everything else and computes partitions as it meets them.
std::expected<ColumnBuffer, ExecutionError> deliver_window_values(
    RunState& run, const ColumnEvaluationContext& context, WindowState& state,
    std::span<const std::uint64_t> rows) {
  ColumnBuffer column;
  const std::uint64_t n = state.run_length();
  // Baseline flags stay out of this path because their values can be failures, which have to arise
  // at the first ambiguous row in the order requested.
  if (state.node->spec.operation.function != WindowFunction::BaselineFlag && rows.size() > 1) {
    // Every partition the rows lie in, computed in the order the rows ask
    // for them (no value of these windows is a failure), then the values
    // taken whole where their kind allows.
    StopPollCountdown partitions_poll;
    // Rows that are the whole run in order lie in every partition, which
    // are then computed in their own order.
    bool whole_run = rows.size() == n;
    for (std::uint64_t index = 0; whole_run && index < n; ++index) {
      whole_run = rows[index] == state.run_start + index;
    }
    if (whole_run) {
      for (std::uint64_t partition = 0; partition < state.partition_count(); ++partition) {
        if (partitions_poll.tick()) {
          run.interrupted = true;
          return std::unexpected(ExecutionError(execution_failure::Stopped{}));
        }
        if (state.partition_done[partition] == 0) {
          QUELT_RETURN_IF_ERROR(compute_window_partition(run, context, state, partition));
        }
      }
    }
    // Empty after the pass over the whole run, since every partition is computed by then.
    for (const std::uint64_t row : whole_run ? std::span<const std::uint64_t>() : rows) {
      if (partitions_poll.tick()) {
        run.interrupted = true;
        return std::unexpected(ExecutionError(execution_failure::Stopped{}));
      }
      QUELT_CHECK(row >= state.run_start && row - state.run_start < n,
                  "a requested row lies in the run");
      const std::uint64_t partition = state.group_of[row - state.run_start];
      if (state.partition_done[partition] == 0) {
        QUELT_RETURN_IF_ERROR(compute_window_partition(run, context, state, partition));
      }
    }
    try {
      // Needs the partitions finished above, for it reads kinds and words directly. When it gives
      // none, the loop below finds them done and only pushes the cells.
      if (std::optional<ColumnBuffer> typed = typed_window_values(state, context, rows)) {
        return std::move(*typed);
      }
    } catch (const std::bad_alloc&) {
      return std::unexpected(ExecutionError(execution_failure::Capacity{}));
    }
  }
  // The rows may be a whole table's: the thread's stop poll is asked
  // between blocks of them.
  StopPollCountdown stop_poll;
  for (const std::uint64_t row : rows) {
    if (stop_poll.tick()) {
      run.interrupted = true;
      return std::unexpected(ExecutionError(execution_failure::Stopped{}));
    }
    QUELT_CHECK(row >= state.run_start && row - state.run_start < n,
                "a requested row lies in the run");
    const std::uint64_t position = row - state.run_start;
    const std::uint64_t partition = state.group_of[position];
    // Must come before the kind and word are read, since computing the partition is what fills
    // them in.
    if (state.partition_done[partition] == 0) {
      QUELT_RETURN_IF_ERROR(compute_window_partition(run, context, state, partition));
    }
    const std::uint64_t word = state.value_words[position];
    switch (state.value_kinds[position]) {
      case WindowValueKind::Missing:
        push_missing_cell(column);
        break;
      case WindowValueKind::Flag:
        push_column_cell(column, CellRef(std::string_view("Y")));
        break;
      case WindowValueKind::Int:
        push_column_cell(column, CellRef(static_cast<std::int64_t>(word)));
        break;
      case WindowValueKind::CellAt:
        push_column_cell(column,
                         read_window_cell(state, context, word, state.node->spec.operation.source));
        break;
      case WindowValueKind::Ambiguous:
        return std::unexpected(baseline_ambiguity_failure(run, context, state, position));
    }
  }
  return column;
}

// Whether every row of the run holds a completed cell of each frame
// column the window orders by.
bool order_columns_complete(const WindowState& state, const Frame& frame) {
  // A shared order outlives the window states, so it may be built only from cells that will no
  // longer change. A named-read column, or completion bits that end before the run does, count as
  // not complete.
  for (const WindowOrderTerm& term : state.node->spec.order) {
    if (term.column >= state.base_columns || term.column >= frame.completed.size()) return false;
    const BitList& completed = frame.completed[term.column];
    if (completed.size() < state.run_start + state.run_length()) return false;
    for (std::uint64_t row = state.run_start; row < state.run_start + state.run_length(); ++row) {
      if (!completed.get(row)) return false;
    }
  }
  return true;
}

// The window order of the state's partitions that the run shares among
// windows over the same rows, partitions and order terms; none when the
// window orders its partitions itself: named reads, a baseline flag (which
// never sorts), no order terms, partitions of its own, or order columns not
// complete over the run.
std::shared_ptr<OrderedPartitions> shared_window_order(RunState& run,
                                                       const ColumnEvaluationContext& context,
                                                       const WindowState& state) {
  const WindowSpec& spec = state.node->spec;
  if (state.node->named_form || spec.order.empty() || spec.group_by.empty() ||
      spec.operation.function == WindowFunction::BaselineFlag || context.frame == nullptr) {
    return nullptr;
  }
  const Frame& frame = *context.frame;
  std::vector<std::shared_ptr<OrderedPartitions>>& orders = run_window_states(run).orders;
  // Partitions are compared by pointer, so only windows holding the very same grouping object
  // share an order. The rows version and the run's bounds keep an order from serving other rows.
  for (const std::shared_ptr<OrderedPartitions>& held : orders) {
    if (held->partitions == state.partitions && held->order == spec.order &&
        held->frame_version == frame.rows_version() && held->run_start == state.run_start &&
        held->run_length == state.run_length()) {
      return held;
    }
  }
  // Asked only when a new order is made, because a held one passed this test when it was created.
  if (!order_columns_complete(state, frame)) return nullptr;
  try {
    auto made = std::make_shared<OrderedPartitions>();
    made->partitions = state.partitions;
    made->order = spec.order;
    made->frame_version = frame.rows_version();
    made->run_start = state.run_start;
    made->run_length = state.run_length();
    // As long as the grouping's member list, so that its offsets fit here too. The zeros are
    // placeholders until `ordered` is set for a partition.
    made->members = run.buffers.take_filled<std::uint64_t>(state.partitions->members.size(), 0);
    made->ordered.assign(state.partition_count(), 0);
    // Orders of other rows or partitions are not asked for again.
    std::erase_if(orders, [&](const std::shared_ptr<OrderedPartitions>& held) {
      return held->partitions != state.partitions || held->frame_version != frame.rows_version();
    });
    orders.push_back(made);
    return made;
  } catch (const std::bad_alloc&) {
    // Sharing only saves work, so a lack of memory here is no failure: the window sorts its
    // partitions itself.
    return nullptr;
  }
}

}  // namespace

// Makes the state of a window over the context's run, leaving every value to be computed later.
// The steps depend on each other: the lists give the run length, named cells must be read before
// grouping because keys may be among them, and the shared order needs the finished partitions.
std::expected<WindowState, ExecutionError> evaluate_window_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node_id) {
  const PlanValueNode& plan_node = run.plan->value_node(node_id);
  QUELT_CHECK(is_window_node(plan_node), "the node holds its window");
  const std::shared_ptr<const WindowNode>& payload = window_payload(plan_node);
  const WindowNode& node = *payload;
  const std::uint64_t start = context.run_first;
  const std::uint64_t end = window_run_end(context);
  // A run that ends at or before its start is empty rather than wrapping to a huge length.
  const std::uint64_t n = end > start ? end - start : 0;

  WindowState state;
  state.node = payload;
  state.run_start = start;
  state.base_columns = context.frame->column_count();
  std::uint64_t view_columns = state.base_columns;
  if (node.named_form) {
    QUELT_ASSIGN_OR_RETURN(std::vector<FieldDescriptor> widened,
                           widen_window_columns(run, context, node));
    const std::uint64_t c = widened.size();
    if (c > kMaxTableColumns) {
      return std::unexpected(
          window_limit_failure(node.label, LimitResource::Columns, kMaxTableColumns, c));
    }
    if (n > kMaxTableRows) {
      return std::unexpected(
          window_limit_failure(node.label, LimitResource::Rows, kMaxTableRows, n));
    }
    // Multiplied only after both factors are within their limits, which keeps the product from
    // overflowing.
    if (c * n > kMaxTableCells) {
      return std::unexpected(
          window_limit_failure(node.label, LimitResource::Cells, kMaxTableCells, c * n));
    }
    state.named_width = node.named_reads.size();
    view_columns = state.base_columns + state.named_width;
    state.widened = std::move(widened);
  }
  // Positions and row numbers are later turned into signed 64-bit integers, so the run must fit in
  // one.
  if (n > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::unexpected(ExecutionError(execution_failure::Representation{}));
  }
  try {
    // run_length() is the size of this list, so it has to be filled before read_window_named_cells
    // or any cell read.
    state.group_of = run.buffers.take_filled<std::uint64_t>(n, 0);
    state.value_kinds.assign(n, WindowValueKind::Missing);
    state.value_words = run.buffers.take_filled<std::uint64_t>(n, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  if (node.named_form) QUELT_RETURN_IF_ERROR(read_window_named_cells(run, context, state));

  const auto capacity_failure = [] {
    execution_failure::KeyColumns failure;
    failure.reason = execution_failure::KeyColumns::Reason::Capacity;
    return std::unexpected(ExecutionError(std::move(failure)));
  };
  if (node.spec.group_by.empty()) {
    try {
      RowGroups all;
      // Without keys the whole run is one partition in row order. An empty run still gets that one
      // partition, with offsets 0 and 0.
      all.offsets = {0, n};
      all.members.resize(n);
      for (std::uint64_t position = 0; position < n; ++position) all.members[position] = position;
      state.partitions = std::make_shared<const RowGroups>(std::move(all));
    } catch (const std::bad_alloc&) {
      return std::unexpected(ExecutionError(execution_failure::Capacity{}));
    }
  } else {
    const ColumnSelection selection =
        check_column_selection(node.spec.group_by, view_columns, n, 0);
    if (!std::holds_alternative<column_selection::Selected>(selection)) {
      return std::unexpected(key_columns_failure(selection));
    }
    const bool frame_keys = std::all_of(
        node.spec.group_by.begin(), node.spec.group_by.end(),
        [&](std::uint64_t column) { return column < state.base_columns; });
    if (frame_keys) {
      // Keys among the frame's columns take the run's grouping of these rows
      // by them, which the aggregates grouping alike share.
      auto shared = shared_frame_grouping(run, context, node.spec.group_by, start, n);
      if (!shared) {
        // A stop is passed on as it is; other grouping failures are reported as lack of room for
        // the key columns.
        if (shared.error().stopped()) return std::unexpected(std::move(shared).error());
        return capacity_failure();
      }
      state.partitions = std::move(shared->groups);
    } else {
      // At least one key is a named read, so the grouping belongs to this window alone and reads
      // its keys through the state filled above.
      auto groups = group_window_rows_by_key(n, state, context, run.seed);
      if (!groups) {
        if (groups.error().stopped()) return std::unexpected(std::move(groups).error());
        return capacity_failure();
      }
      try {
        state.partitions = std::make_shared<const RowGroups>(std::move(*groups));
      } catch (const std::bad_alloc&) {
        return capacity_failure();
      }
    }
  }
  // The offsets hold one entry more than there are partitions: 0, 3, 5 bounds two of them.
  const std::uint64_t partitions = state.partitions->offsets.size() - 1;
  try {
    state.partition_done.assign(partitions, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  // Comes after partition_done is sized, because the shared order takes its partition count from
  // there.
  state.ordered = shared_window_order(run, context, state);
  // The reverse of the member lists: delivery goes from a requested row to its partition through
  // group_of.
  for (std::uint64_t partition = 0; partition < partitions; ++partition) {
    for (const std::uint64_t position : row_group_members(*state.partitions, partition))
      state.group_of[position] = partition;
  }
  return state;
}

// Reads a window-view column: the frame's columns first, then the named reads. With 4 frame
// columns and 2 named reads, column 5 at position 3 is named read 1 and lies at 3 * 2 + 1 = 7 in
// named_cells.
CellRef read_window_cell(const WindowState& state, const ColumnEvaluationContext& context,
                         std::uint64_t position, std::uint64_t column) {
  QUELT_CHECK_LT(position, state.run_length(), "a window read lies in the run");
  if (column < state.base_columns) {
    QUELT_CHECK(context.frame != nullptr, "an evaluation has its frame");
    return read_column_cell(context.frame->columns[column], state.run_start + position);
  }
  const std::uint64_t named = column - state.base_columns;
  QUELT_CHECK_LT(named, state.named_width, "a window read names a view column");
  return borrow_cell(state.named_cells[position * state.named_width + named]);
}

std::expected<RowGroups, ExecutionError> group_window_rows_by_key(
    std::uint64_t run_length, const WindowState& state, const ColumnEvaluationContext& context,
    HashSeed seed) {
  QUELT_CHECK(state.node != nullptr, "a window state has its node");
  const WindowKeyReader reader(state, context);
  return group_positions_by_key(run_length, state.node->spec.group_by.size(), reader, seed);
}

// The position decides last, so two different positions never compare as equal and an unstable
// sort still gives one fixed order.
std::weak_ordering compare_window_positions(const WindowState& state,
                                            const ColumnEvaluationContext& context, std::uint64_t a,
                                            std::uint64_t b) {
  for (const WindowOrderTerm& term : state.node->spec.order) {
    const auto order = compare_cells_for_order(read_window_cell(state, context, a, term.column),
                                               read_window_cell(state, context, b, term.column),
                                               CellOrder{term.descending, term.missing_first});
    if (order != 0) return order;
  }
  return std::weak_order(a, b);
}

std::expected<ColumnBuffer, ExecutionError> compute_window_values(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t window,
    std::span<const std::uint64_t> rows) {
  WindowStateMap& states = run_window_states(run);
  auto found = states.states.find(window);
  QUELT_CHECK(found != states.states.end(), "the reached window has a run");
  // The state is moved out of the map while it is worked on, so the computation holds no reference
  // into a map that the run could change meanwhile. It is put back after a failure too, through a
  // fresh lookup, and keeps the partitions already computed.
  WindowState state = std::move(found->second);
  states.states.erase(found);
  auto values = deliver_window_values(run, context, state, rows);
  run_window_states(run).states.insert_or_assign(window, std::move(state));
  return values;
}

std::expected<ColumnBuffer, ExecutionError> evaluate_window_value_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node_id,
    std::span<const std::uint64_t> rows) {
  const PlanValueNode& node = run.plan->value_node(node_id);
  QUELT_CHECK(is_window_node(node), "the node is a window node");
  const std::uint32_t window = window_payload(node)->window;
  // A held state is reused whatever run the context names, so a state of another run has to be
  // cleared or replaced before this call. Later calls for other rows of the same run build on the
  // partitions already done.
  if (!run_window_states(run).states.contains(window)) {
    QUELT_ASSIGN_OR_RETURN(WindowState state, evaluate_window_node(run, context, node_id));
    run_window_states(run).states.insert_or_assign(window, std::move(state));
  }
  return compute_window_values(run, context, window, rows);
}

// Unlike evaluate_window_value_node, this makes a new state even if one is held, which ties the
// window to the context's run. The old state is replaced only once the new one exists, so a
// failure leaves it in place. Nodes that are not windows are passed over.
std::expected<void, ExecutionError> prepare_binding_window(RunState& run,
                                                           const ColumnEvaluationContext& context,
                                                           std::uint32_t node_id) {
  const PlanValueNode& node = run.plan->value_node(node_id);
  if (!is_window_node(node)) return {};
  const std::uint32_t window = window_payload(node)->window;
  QUELT_ASSIGN_OR_RETURN(WindowState state, evaluate_window_node(run, context, node_id));
  run_window_states(run).states.insert_or_assign(window, std::move(state));
  return {};
}

// Drops all states but keeps the shared orders, which later states may pick up again. The two
// large lists go back to the run's buffers first, for clearing the map would free them.
void renew_window_states(GroupingState& grouping, RunBuffers& buffers) {
  WindowStateMap& states = grouping.windows;
  for (auto& [window, state] : states.states) {
    buffers.give_back(std::move(state.group_of));
    buffers.give_back(std::move(state.value_words));
  }
  states.states.clear();
}

void release_window_orders(GroupingState& grouping, RunBuffers& buffers) {
  WindowStateMap& states = grouping.windows;
  for (const std::shared_ptr<OrderedPartitions>& order : states.orders) {
    // A count of 1 means that only this list holds the order. A state that still points to it
    // reads its members, so they are not taken away then; clearing the states first lets more
    // buffers return.
    if (order.use_count() == 1) buffers.give_back(std::move(order->members));
  }
  states.orders.clear();
}

}  // namespace quelt
