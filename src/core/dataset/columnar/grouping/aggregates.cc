/*
 * Evaluates the aggregate nodes of a plan for frame rows, one row at a time or as a whole column.
 * For each row it selects related rows (the row's group in the run's window, the rows a key and
 * range match, or the source rows behind the current frame row), thins them by the plan's filter
 * and hands them to evaluate_aggregate_selection. Groupings, group answers, filter answers and
 * lookup indexes stay in the run's AggregateMemos, and pointers to entries there are passed
 * between the functions until release_aggregate_memos drops them. A grouped aggregate asked for as
 * a column first tries one streamed pass over the window and otherwise goes row by row.
 */
#include "core/dataset/columnar/grouping/aggregates.h"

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
#include "core/dataset/columnar/grouping/aggregate_answers.h"
#include "core/dataset/columnar/grouping/aggregate_rows.h"
#include "core/dataset/columnar/grouping/grouping_state.h"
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
#include "core/dataset/columnar/relations/relation_frames.h"
#include "core/dataset/columnar/relations/relation_reads.h"
#include "core/dataset/columnar/relations/relations.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/diagnostic/catalogue.h"
#include "core/expression/evaluation_context.h"
#include "core/expression/evaluation_diagnostic.h"
#include "core/expression/truth_evaluator.h"
#include "core/expression/value_evaluator.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/large_blocks.h"
#include "core/result.h"
#include "core/specification/aggregates/aggregate_diagnostic.h"
#include "core/stop_poll/stop_poll.h"
#include "core/value/scalar_order.h"
#include "core/value/value_kinds.h"

namespace quelt {

namespace {

// The memos are made on first use with the run's seed. After release_aggregate_memos the next call
// starts again from empty ones, so a reference from here must not be held across a release.
AggregateMemos& aggregate_memos(RunState& run) {
  GroupingState& state = grouping_state(run.grouping);
  if (!state.aggregates) state.aggregates.emplace(run.seed);
  return *state.aggregates;
}

// The reference is borrowed from the shared pointer in the node's payload, so it is good for as
// long as the node keeps that payload.
const AggregatePlan& aggregate_plan_of(const PlanValueNode& node) {
  QUELT_CHECK(node.kind == ValueNodeKind::Aggregate, "an aggregate node holds its aggregate");
  const auto* payload = std::get_if<std::shared_ptr<const AggregatePlan>>(&node.payload);
  QUELT_CHECK(payload != nullptr && *payload != nullptr, "an aggregate node holds its aggregate");
  return **payload;
}

// The identity is the object's address: two sources with equal contents differ, and the number
// means something only while the source object lives. Memos keyed by it therefore rely on the
// source staying in place for the run.
std::uint64_t aggregate_row_source_identity(const RowSource* source) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(source));
}

// Returns the answers kept under `key`, or makes a list with every row untested. `rows` counts
// only when the list is made, since a list found keeps its first size, so the key has to settle
// the number of rows. The pointer stays good while other keys are added, because a std::map does
// not move its entries.
std::expected<std::vector<std::uint8_t>*, ExecutionError> aggregate_answer_memo(
    std::map<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>, std::vector<std::uint8_t>>&
        memo,
    std::tuple<std::uint32_t, std::uint64_t, std::uint64_t> key, std::uint64_t rows) {
  auto found = memo.find(key);
  if (found != memo.end()) return &found->second;
  try {
    return &memo.emplace(key, std::vector<std::uint8_t>(rows, kAggregateUntested)).first->second;
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
}

// The run's end is cut to the frame before the start is taken off. With run_first 10, run_end 50
// and a frame of 30 rows the window has 20 rows; with run_first 40 it has none, where a plain
// unsigned subtraction would wrap.
std::uint64_t aggregate_window_rows(const ColumnEvaluationContext& context) {
  const std::uint64_t end = std::min(context.run_end, context.frame->row_count());
  return end > context.run_first ? end - context.run_first : 0;
}

// Reads the group key cells of frame rows for the grouping.
class AggregateGroupKeyReader final : public KeyCellReader {
 public:
  // Positions count from the window's start, while the columns are read by frame row. The frame
  // and the column list are borrowed, so the reader must not outlive the call that groups with it.
  AggregateGroupKeyReader(const Frame& frame, std::span<const std::uint64_t> columns,
                          std::uint64_t first)
      : frame_(frame), columns_(columns), first_(first) {}
  CellRef key_cell(std::uint64_t position, std::uint64_t key) const override {
    return read_builder_cell(frame_, first_ + position, columns_[key]);
  }
  // Has to describe the same cells as key_cell: position p of the grouping is frame row first_ + p
  // of this column.
  std::optional<KeyColumnRows> key_column_rows(std::uint64_t key) const override {
    return KeyColumnRows{&frame_.columns[columns_[key]], first_, {}};
  }

 private:
  const Frame& frame_;
  std::span<const std::uint64_t> columns_;
  std::uint64_t first_;
};

// Appends the row's key cells one after another in the order of `columns`. Keys can be compared
// only when both were built from the same columns in the same order, as aggregate_row_group does
// on both sides of its lookup.
std::string aggregate_group_key_bytes(const Frame& frame, std::span<const std::uint64_t> columns,
                                      std::uint64_t row) {
  std::string key;
  for (const std::uint64_t column : columns) {
    append_key_scalar(key, read_builder_cell(frame, row, column), true);
  }
  return key;
}

// The run's grouping of frame rows [first, first + count) by the columns,
// made on first use; fails with Capacity or Stopped.
std::expected<AggregateGrouping*, ExecutionError> shared_grouping(
    RunState& run, const ColumnEvaluationContext& context, std::span<const std::uint64_t> columns,
    std::uint64_t first, std::uint64_t count) {
  AggregateMemos& memos = aggregate_memos(run);
  try {
    // The node is not part of this key, so different aggregates that group one window by the same
    // columns share a single grouping. The columns keep the order they were given in, which is why
    // shared_groupings_by_columns sorts copies before it compares.
    AggregateGroupingKey grouping_key{context.region, context.frame,
                                      std::vector<std::uint64_t>(columns.begin(), columns.end()),
                                      first, count};
    auto shared = memos.groupings.find(grouping_key);
    if (shared != memos.groupings.end()) return &shared->second;
    // Checked only when the grouping is new, before the reader indexes the frame's columns with
    // these numbers.
    for (const std::uint64_t column : columns) {
      QUELT_CHECK_LT(column, context.frame->column_count(), "a grouping key column lies in the frame");
    }
    AggregateGrouping grouping;
    const AggregateGroupKeyReader reader(*context.frame, columns, first);
    auto assignment = assign_positions_by_key(count, columns.size(), reader, run.seed);
    if (!assignment) return std::unexpected(assignment.error());
    grouping.group_count = assignment->group_count;
    // Must come before the copy below, which narrows each group number from 64 to 32 bits and
    // would otherwise cut off high bits unnoticed.
    QUELT_CHECK_LE(grouping.group_count, UINT32_MAX, "a window's groups are numbered in 32 bits");
    grouping.group_of.resize(count);
    for (std::uint64_t position = 0; position < count; ++position) {
      grouping.group_of[position] = static_cast<std::uint32_t>(assignment->group_of[position]);
    }
    // The 64-bit list has been copied by now and goes back to the run's buffers for the next user.
    run.buffers.give_back(std::move(assignment->group_of));
    // The entry is added only when it is complete, so an assignment that fails or is stopped
    // leaves nothing behind for a later call to find.
    return &memos.groupings.emplace(std::move(grouping_key), std::move(grouping)).first->second;
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
}

// The group index of the window, built on first use.
std::expected<AggregateGroupIndex*, ExecutionError> aggregate_group_index(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node,
    const AggregatePlan& plan, std::uint64_t first, std::uint64_t count) {
  AggregateMemos& memos = aggregate_memos(run);
  // One index per node and window. It holds that node's own answers, while the grouping beneath it
  // may serve other nodes as well.
  const auto key = std::make_tuple(node, first, count);
  auto found = memos.groups.find(key);
  if (found != memos.groups.end()) return &found->second;
  // A key column outside the frame is reported here as a failed field read. shared_grouping holds
  // the same condition as an internal check, so this test has to run first.
  for (const std::uint64_t column : plan.group_keys) {
    if (column >= context.frame->column_count()) {
      return std::unexpected(ExecutionError(execution_failure::FieldRead{
          plan.name, OutOfBounds{0, column}, std::nullopt, 0}));
    }
  }
  QUELT_ASSIGN_OR_RETURN(AggregateGrouping* const shared,
                         shared_grouping(run, context, plan.group_keys, first, count));
  AggregateGroupIndex index;
  index.grouping = shared;
  try {
    // One empty slot per group. The streamed pass or evaluate_aggregate_node fills it, and a
    // filled slot is what lets later rows of the group skip the selection.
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
  if (!grouping.groups) {
    GroupAssignment assignment;
    try {
      // Takes a 64-bit working list, since groups_of_assignment wants group numbers in that width
      // while the grouping keeps them in 32 bits.
      if (buffers != nullptr) assignment.group_of = buffers->take<std::uint64_t>(grouping.group_of.size());
      assignment.group_of.assign(grouping.group_of.begin(), grouping.group_of.end());
    } catch (const std::bad_alloc&) {
      return std::unexpected(CapacityFailure{grouping.group_of.size()});
    }
    assignment.group_count = grouping.group_count;
    auto groups = groups_of_assignment(assignment);
    // Given back before the result is looked at, so the buffer returns to the run whether or not
    // the lists could be built.
    if (buffers != nullptr) buffers->give_back(std::move(assignment.group_of));
    if (!groups) return std::unexpected(groups.error());
    // Held by a shared pointer, so a caller that took the lists through shared_frame_grouping can
    // keep them after the memos are released.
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
  // The order of the two tests matters, as `row - first` would wrap for a row before the window.
  // With first 100 and 50 positions, row 120 reads group_of[20], while rows 99 and 150 go on to
  // the key lookup.
  if (row >= first && row - first < grouping.group_of.size()) return grouping.group_of[row - first];
  // The map from key to group is built only once a row outside the window asks for it. A grouping
  // without groups has nothing to map, so the count is tested too and the member lists are not
  // requested for it.
  if (grouping.group_by_key.empty() && grouping.group_count != 0) {
    QUELT_ASSIGN_OR_RETURN(const RowGroups* groups, aggregate_group_members(index));
    for (std::uint64_t group = 0; group < grouping.group_count; ++group) {
      // Any member could stand for its group, since all of them share the key, so the first is
      // taken. Members are window positions, and `first` turns one into the frame row whose key is
      // read.
      const std::uint64_t member = row_group_members(*groups, group).front();
      grouping.group_by_key.emplace(aggregate_group_key_bytes(frame, columns, first + member), group);
    }
  }
  const auto found = grouping.group_by_key.find(aggregate_group_key_bytes(frame, columns, row));
  // No window row has this key. The caller gets no group, and select_grouped_rows then leaves the
  // selection empty.
  if (found == grouping.group_by_key.end()) return std::optional<std::uint64_t>();
  return found->second;
}

// Selects the members of one group. The rows put into the selection are window positions, not
// frame rows, which fits the Window view that `cells` reads through. Without a group the selection
// stays as it was given, with `any` false.
std::expected<void, ExecutionError> select_grouped_rows(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node,
    const AggregatePlan& plan, const AggregateRowCells& cells, AggregateGroupIndex& index,
    std::optional<std::uint64_t> group, AggregateSelection& selection) {
  if (!group) return {};
  QUELT_ASSIGN_OR_RETURN(const RowGroups* groups, aggregate_group_members(index));
  const std::span<const std::uint64_t> members = row_group_members(*groups, *group);
  if (members.empty()) return {};
  // Set before the filter runs, so a group whose rows are all filtered out still counts as
  // matched, only with no rows kept.
  selection.any = true;
  selection.first = members.front();
  if (!plan.filter) {
    selection.rows.assign(members.begin(), members.end());
    return {};
  }
  // One list serves all groups of the window, as each position belongs to exactly one group. The
  // key is the one streamed_filter_answers uses, so answers found by either road are reused by the
  // other.
  QUELT_ASSIGN_OR_RETURN(
      std::vector<std::uint8_t>* answers,
      aggregate_answer_memo(aggregate_memos(run).window_filters,
                            std::make_tuple(node, context.run_first, index.grouping->group_of.size()),
                            index.grouping->group_of.size()));
  AggregateFilterTest filter(run, plan, cells);
  // After success every member's answer is 0 or 1, so the loop below can read the list without
  // meeting an untested row.
  QUELT_RETURN_IF_ERROR(filter.test_rows(*answers, members));
  for (const std::uint64_t member : members) {
    if ((*answers)[member] == 1) selection.rows.push_back(member);
  }
  return {};
}

// Selects the source rows that stand behind the current frame row, in the order row_source_rows
// lists them. `any` and `first` describe them before the filter, and the filter's answers are not
// kept from one call to the next.
std::expected<void, ExecutionError> select_driver_rows(RunState& run,
                                                       const ColumnEvaluationContext& context,
                                                       const AggregatePlan& plan,
                                                       const AggregateRowCells& cells,
                                                       std::uint64_t row,
                                                       AggregateSelection& selection) {
  QUELT_CHECK_LT(row, context.frame->row_count(), "the current row lies in the frame");
  const RowSourceRows sources = row_source_rows(*context.frame, row);
  if (sources.empty()) return {};
  selection.any = true;
  selection.first = sources.front();
  AggregateFilterTest filter(run, plan, cells);
  for (const std::uint64_t source : sources.rows()) {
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
  // A failure that is already an ExecutionError passes through unchanged. The other two are type
  // conflicts, which need the plan's names to be told to the user.
  if (auto* error = std::get_if<ExecutionError>(&failure)) return std::move(*error);
  if (const auto* key = std::get_if<match_failure::KeyType>(&failure)) {
    QUELT_CHECK_LT(key->term, key_columns.size(), "a conflicting key value");
    // The conflict names only the position of the key term. That leads to the related column, and
    // the column leads to the binding whose name goes into the diagnostic.
    const std::uint64_t column = key_columns[key->term];
    const auto binding = std::find_if(
        plan.key_bindings.begin(), plan.key_bindings.end(),
        [column](const AggregateKeyBinding& entry) { return entry.column == column; });
    QUELT_CHECK(binding != plan.key_bindings.end(), "resolved key belongs to the admitted aggregate");
    const std::span<const FieldDescriptor> fields = frame_view_fields(view);
    // A column beyond the view's fields gives an empty name, so that building the diagnostic
    // cannot itself read out of range.
    const std::string column_name = column < fields.size() ? fields[column].name : std::string();
    const std::string label = key_part_label(KeyBindingForm::Named, binding->name, column_name);
    const ContextReference reference{ContextReferenceKind::Intermediate, binding->name};
    return key_type_conflict_failure(label, reference, binding->name, *key);
  }
  return range_type_conflict_failure(std::get<match_failure::RangeType>(failure),
                                     plan.range ? plan.range->operand_name : plan.name);
}

// The key parts of the current row: (related column, value) per key.
std::expected<std::vector<std::pair<std::uint64_t, OwnedCell>>, ExecutionError>
aggregate_key_values(RunState& run, const ColumnEvaluationContext& context,
                     const AggregatePlan& plan, const aggregate_source::Keyed& keyed,
                     std::uint64_t row) {
  // Each pair joins a column of the related rows with a value of the current row. A named relation
  // supplies both through its declaration; otherwise they come from the plan's own key bindings.
  std::vector<std::pair<std::uint64_t, OwnedCell>> keys;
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
    // `binding.column` lies on the related side and `current_column` in the current frame.
    // Swapping them would compare the wrong columns without failing any check when both numbers
    // happen to be in range.
    keys.emplace_back(binding.column,
                      read_builder_owned_cell(*context.frame, row, binding.current_column));
  }
  return keys;
}

// Selects the rows matched by the current row's keys and, when the plan has one, its range. Keys
// and operand are read first, a lookup index narrows the candidates where it can,
// match_rows_by_terms decides, and the filter runs last on the rows that matched.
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
  if (plan.range) {
    const RelationReference reference{false, 0, plan.name};
    // The operand is read before the keys are tested for Missing, so a failing read is reported
    // even for a row whose key is Missing.
    QUELT_ASSIGN_OR_RETURN(operand, read_current_field(run, context, reference, plan.range->operand,
                                                       plan.range->operand_name, true, row));
  }
  // A Missing key value matches no row at all, not even related rows whose key is Missing too. The
  // selection is left with `any` false.
  for (const auto& [column, value] : keys) {
    if (std::holds_alternative<Missing>(value)) return {};
  }
  // A Missing range operand is treated the same way: nothing matches, even where the keys alone
  // would have.
  if (plan.range && std::holds_alternative<Missing>(operand)) return {};

  const auto [key_columns, bound, terms, types] = lookup_key_terms(view, keys);

  // Candidates through the lookup index of a row source when every key value
  // fits its column; otherwise every row.
  std::vector<std::uint64_t> candidates;
  bool looked_up = false;
  const auto* source = std::get_if<frame_view::Source>(&view);
  AggregateMemos& memos = aggregate_memos(run);
  // Only a row source has an identity to keep an index under, so rows of any other view are
  // scanned. Without keys there is nothing to look up, and a value whose kind does not fit its
  // column is left to the matching below, which reports such a conflict.
  if (!keys.empty() && source != nullptr && value_kinds_match_logical_types(bound, types)) {
    IndexCacheKey cache_key{aggregate_row_source_identity(source->source), key_columns};
    // Two levels of absence are told apart here: an empty optional means no index was tried for
    // these columns, and a null pointer inside it means the build gave none.
    std::optional<CachedIndex> cached = memos.indexes.find(cache_key);
    if (!cached) {
      // The index covers every row of the view and not just those this row needs, because later
      // rows with other key values use the same one.
      std::vector<std::uint64_t> all_rows(view_row_count(view));
      for (std::uint64_t position = 0; position < all_rows.size(); ++position)
        all_rows[position] = position;
      QUELT_ASSIGN_OR_RETURN(
          std::optional<RelatedIndex> built,
          build_key_index(view, plan.name, key_columns, types, all_rows, run.seed));
      // A build that gives no index is stored as a null pointer, so that later rows go straight to
      // the scan and do not attempt the build again.
      CachedIndex value =
          built ? std::make_shared<const RelatedIndex>(std::move(*built)) : CachedIndex{};
      memos.indexes.store(std::move(cache_key), value);
      cached = std::move(value);
    }
    if (*cached != nullptr) {
      // An empty result is a valid answer, so `looked_up` and not the size of the list says
      // whether the scan is needed.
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
  // Looked-up candidates go through the same matching as scanned ones. The index only shortens the
  // list; the key terms and the range are applied here in both cases.
  auto matched = match_rows_by_terms(candidates, terms, types, range, borrow_cell(operand), view,
                                     plan.name);
  if (!matched) {
    return std::unexpected(
        aggregate_match_failure(plan, view, key_columns, std::move(matched).error()));
  }
  if (!matched->first_key_match) return {};
  selection.any = true;
  selection.first = *matched->first_key_match;
  std::vector<std::uint8_t>* answers = nullptr;
  // Whether a related row passes the filter is kept per source row, so current rows that match the
  // same related rows test each only once. The last part of the key is a fixed 0, as the list
  // spans the whole source and not a window. Rows of other views are tested afresh on each call.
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

// A grouped MEAN, SUM, MIN, MAX or COUNT of one int or float column,
// reduced for every group in one pass over the window's rows in row order:
// a group's values meet the accumulator in the order of its member list, so
// each answer is the one the reduction over that list gives. Missing cells
// are skipped as the reductions skip them.
struct StreamedGroupAnswers {
  CellKind kind = CellKind::Missing;  // Int or Float; the answers' kind
  // Only the list that `kind` names is filled, with one value per group.
  LargeVector<std::int64_t> ints;
  LargeVector<double> floats;
  // One byte per group; 0 means the group's answer is Missing and its value must not be used.
  LargeVector<std::uint8_t> present;
};

// The column a grouped aggregate reduces in one pass, and its reducer; none
// when the aggregate needs the member lists (derived columns, an expression
// over its answers, several bindings, a COUNT of distinct values or another
// reducer). A filter is tested row by row before the pass.
struct StreamedReduction {
  Reducer reducer = Reducer::Mean;
  // Borrowed from the frame, so it is valid only as long as the frame is.
  const ColumnBuffer* column = nullptr;
};

// Decides from the plan and the column alone, without reading a cell. None is not a failure: the
// caller then takes the road over the member lists, which handles the general case.
std::optional<StreamedReduction> streamed_reduction(const AggregatePlan& plan, const Frame& frame,
                                                    std::uint64_t first, std::uint64_t count) {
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
      // Counting distinct values needs the values of a group together, while the pass keeps a
      // single running number for each group.
      if (plan.options.distinct) return std::nullopt;
      break;
    default:
      return std::nullopt;
  }
  // The binary search relies on the plan's fields being sorted by name. A name that is not among
  // them gives none here and no error.
  const auto field = std::lower_bound(
      plan.fields.begin(), plan.fields.end(), binding.field,
      [](const AggregateFieldColumn& entry, const std::string& name) { return entry.name < name; });
  if (field == plan.fields.end() || field->name != binding.field) return std::nullopt;
  if (field->column >= frame.column_count()) return std::nullopt;
  const ColumnBuffer& column = frame.columns[field->column];
  if (column.variant() != BufferVariant::Int && column.variant() != BufferVariant::Float) {
    return std::nullopt;
  }
  // Tests that the window lies within the column without adding, as `first + count` could
  // overflow. With 100 rows and first 40, a count of 60 is taken and one of 61 is refused.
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
  // The two lists are indexed differently: `kept` by window position and the validity bits by
  // frame row, hence `first + position`.
  const auto counted = [&](std::uint64_t position) {
    return (!filtered || kept[position] == 1) && word_bit(data.validity.words(), first + position);
  };
  StreamedGroupAnswers answers;
  answers.present = buffers.take_filled<std::uint8_t>(group_count, 0);
  // Moved to the window's start, so the loops below index values by position alone.
  const T* values = data.values.data() + first;
  switch (reducer) {
    case Reducer::Count: {
      answers.kind = CellKind::Int;
      answers.ints = buffers.take_filled<std::int64_t>(group_count, 0);
      // Every group has at least one position, so without a filter each COUNT is present, and a
      // group of only Missing cells answers 0. With a filter one kept position is enough: a group
      // that keeps a Missing cell answers 0, one that keeps nothing answers Missing.
      if (!filtered) {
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
      // This `kept` holds the best value of each group and hides the filter's list of the same
      // name. `counted` was written above it and still reads the filter's answers.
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
      // Chosen at compile time, since a list of T can be moved into only one of the two answer
      // lists.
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
      return std::nullopt;
    }
    ++counts[group];
  }
  answers.kind = mean || kFloats ? CellKind::Float : CellKind::Int;
  if (answers.kind == CellKind::Float) {
    answers.floats = buffers.take_filled<double>(group_count, 0.0);
  } else {
    answers.ints = buffers.take_filled<std::int64_t>(group_count, 0);
  }
  for (std::uint64_t group = 0; group < group_count; ++group) {
    // No present value was met, so SUM and MEAN stay Missing for this group, unlike COUNT, which
    // can answer 0.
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
    // An int sum is turned into a double once, after it has been added up exactly. The MEAN of 1,
    // 2 and 4 is thus 7 divided by 3.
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
    // Requires every requested row to lie in the window, as evaluate_streamed_aggregate has
    // tested; otherwise the index would run past `group_of`.
    const std::uint32_t group = group_of[rows[position] - first];
    if (present[group] == 0) continue;
    values[position] = group_values[group];
    // Sets the row's validity bit in 64-bit words: position 70 is bit 6 of word 1.
    bits[position / 64] |= std::uint64_t{1} << (position % 64);
    any = true;
  }
  // With no value at all the column takes the AllMissing form, the one a column keeps when only
  // Missing cells have been pushed, and not a typed column without valid rows.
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
  // The same key and size as in select_grouped_rows, whose `group_of.size()` equals `count` here.
  auto memo = aggregate_answer_memo(aggregate_memos(run).window_filters,
                                    std::make_tuple(node, context.run_first, count), count);
  if (!memo) return std::nullopt;
  AggregateRelated related{context.source, std::nullopt, std::nullopt};
  // The filter's names must read window positions, so the view is replaced by the window before
  // the cells are built over it. `cells` refers to `related` and the filter refers to `cells`, so
  // all three have to live until the test is done.
  related.view = FrameView(frame_view::Window{context.frame, context.run_first, count,
                                              run.plan->region(context.region).columns});
  const AggregateRowCells cells{plan, related, frame_view_fields(related.view).size(), {}, {}};
  AggregateFilterTest filter(run, plan, cells);
  LargeVector<std::uint64_t> positions = run.buffers.take<std::uint64_t>(count);
  for (std::uint64_t position = 0; position < count; ++position) positions.push_back(position);
  // Only whether the test succeeded is used. The answers found before a failing row stay in the
  // memo, so the other road does not have to test those rows again.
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
  // Rows outside the window find their group by key, which this pass does not do, so a single such
  // row sends the whole request to the other road.
  for (const std::uint64_t row : rows) {
    if (row < first || row - first >= count) return std::nullopt;
  }
  const std::optional<StreamedReduction> reduction = streamed_reduction(plan, *context.frame, first, count);
  if (!reduction) return std::nullopt;
  // Windows shorter than kStopPollRows do not ask the poll, since their passes end soon anyway.
  const auto stopped = [count] { return count >= kStopPollRows && stop_polled(); };
  std::span<const std::uint8_t> kept;
  if (plan.filter) {
    const std::optional<std::vector<std::uint8_t>*> answers =
        streamed_filter_answers(run, context, node, plan, count);
    if (!answers) return std::nullopt;
    // The span looks into the memo's list. An empty span means that there is no filter, which is
    // how stream_group_answers tells the two cases apart.
    kept = **answers;
    if (stopped()) return ColumnBuffer();
  }
  std::optional<StreamedGroupAnswers> answers;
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
  // Answers already in the index are left alone and only empty slots are filled, so a group keeps
  // the value earlier rows were given.
  for (std::uint64_t group = 0; group < groups.grouping->group_count; ++group) {
    if (!groups.answers[group]) groups.answers[group] = streamed_answer_cell(*answers, group);
  }
  if (stopped()) return ColumnBuffer();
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

// Evaluates the aggregate for one frame row in three steps: fix the view the related rows are read
// in, select the rows, and reduce them. The view has to be settled before `cells` is made, because
// the selections and the reduction all read through it.
std::expected<OwnedCell, ExecutionError> evaluate_aggregate_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node, std::uint64_t row) {
  QUELT_CHECK(context.frame != nullptr, "an aggregate reads its frame");
  const AggregatePlan& plan = aggregate_plan_of(run.plan->value_node(node));
  // Starts on the context's source, which the driver rows and the keyed form without a relation
  // read as it is. The other forms replace the view below.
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
    // A group's answer is reused only when the plan has no derived columns. The store near the end
    // of this function has the same condition, and the two must change together.
    if (group && plan.derived.empty() && groups->answers[*group]) return *groups->answers[*group];
  } else if (const auto* keyed = std::get_if<aggregate_source::Keyed>(&plan.source);
             keyed != nullptr && keyed->relation) {
    const RelationReference reference{false, 0, plan.name};
    // The materialized frame is held in `related`, because the view made from it below would
    // otherwise outlive it. No frame means that the relation is read straight from its source.
    QUELT_ASSIGN_OR_RETURN(related.frame,
                           materialize_named_relation(run, context, *keyed->relation, reference, row));
    const RelationDeclaration& declaration = run.plan->relation(*keyed->relation).declaration;
    related.view = related.frame ? relation_frame_view(*related.frame)
                                 : relation_source_view(declaration, context);
    related.relation = *keyed->relation;
  }

  AggregateRowCells cells{plan, related, frame_view_fields(related.view).size(), {}, {}};
  // The column count of a row source is taken from the source itself. It marks where derived
  // columns begin: with 5 view columns, column 6 is derived column 1.
  if (const auto* source = std::get_if<frame_view::Source>(&related.view)) {
    cells.view_columns = source->source->fields().size();
  }
  AggregateSelection selection;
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
  // Kept for the other rows of the group. A row that found no group has no slot, so its value is
  // worked out on each call.
  if (groups != nullptr && group && plan.derived.empty()) groups->answers[*group] = value;
  return value;
}

// Builds the aggregate's column with one cell per entry of `rows`, in the given order. Grouped
// plans without derived columns take the roads that share answers within a group; all others, and
// an empty request, go through the plain loop at the end.
std::expected<ColumnBuffer, ExecutionError> evaluate_aggregate_value_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node,
    std::span<const std::uint64_t> rows) {
  ColumnBuffer column;
  const AggregatePlan& plan = aggregate_plan_of(run.plan->value_node(node));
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
        // The pass returns an empty column when it was stopped, so the poll must be asked before
        // the column is used; otherwise a column with too few rows could pass for a result.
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
      // Once the group has an answer the cell is copied from it. Otherwise evaluate_aggregate_node
      // does the full work and leaves the answer in the index, which the next row of the group
      // finds here.
      if (group && groups->answers[*group]) {
        push_column_cell(column, borrow_cell(*groups->answers[*group]));
      } else {
        QUELT_ASSIGN_OR_RETURN(OwnedCell cell, evaluate_aggregate_node(run, context, node, row));
        push_owned_cell(column, std::move(cell));
      }
      // A column of only Missing cells has no value kind yet, so room can be reserved only after
      // the first real value. If that value comes at position 9 of 1000 rows, room for the
      // remaining 990 is asked for, and this is done once.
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

// Lends the run's grouping to code outside the aggregates. The member lists are built before the
// return, so the caller always receives them together with the group numbers, and
// shared_groupings_by_columns can find them later.
std::expected<SharedFrameGrouping, ExecutionError> shared_frame_grouping(
    RunState& run, const ColumnEvaluationContext& context, std::span<const std::uint64_t> columns,
    std::uint64_t first, std::uint64_t count) {
  QUELT_CHECK(context.frame != nullptr, "an evaluation has its frame");
  QUELT_ASSIGN_OR_RETURN(AggregateGrouping* const grouping,
                         shared_grouping(run, context, columns, first, count));
  if (!grouping_members(*grouping, &run.buffers)) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  return SharedFrameGrouping{grouping->group_of, grouping->group_count, grouping->groups};
}

// Collects the member lists already built for the first `rows` frame rows over these columns, in
// whatever order the columns were grouped; it builds nothing itself. Several may be returned,
// since groupings also differ by region, frame and column order.
std::vector<std::shared_ptr<const RowGroups>> shared_groupings_by_columns(
    const GroupingState& state, std::span<const std::uint64_t> columns, std::uint64_t rows) {
  std::vector<std::shared_ptr<const RowGroups>> found;
  if (!state.aggregates) return found;
  std::vector<std::uint64_t> wanted(columns.begin(), columns.end());
  std::sort(wanted.begin(), wanted.end());
  for (const auto& [key, grouping] : state.aggregates->groupings) {
    // Groupings of a later window, of another length or without member lists are passed over, as
    // their lists would not cover rows 0 to `rows` - 1.
    if (key.first != 0 || key.count != rows || grouping.groups == nullptr) continue;
    std::vector<std::uint64_t> listed = key.columns;
    std::sort(listed.begin(), listed.end());
    if (listed == wanted) found.push_back(grouping.groups);
  }
  return found;
}

// Drops groupings, group answers, filter answers and indexes at once, so every pointer taken from
// the memos ends here. Member lists that a caller holds by shared pointer live on.
void release_aggregate_memos(GroupingState& state) { state.aggregates.reset(); }

}  // namespace quelt
