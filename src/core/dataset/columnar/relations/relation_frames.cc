/*
 * Joins the two sides of a pair relation into one frame, widens derived relations into donor
 * frames, and hands rows and views of either to the callers that drive templates or look up
 * values. The two materialize functions are the entry points: they ask the run's memo first, then
 * in some cases the frames shared between partitions, and build on a miss. Building a pair
 * resolves both sides, which can materialize further relations and so re-enter the same memo. Two
 * steps therefore swap another memo into the run state while they work and must swap the old one
 * back before they return. Failures travel back as ExecutionError values, and a frame is recorded
 * after its build has succeeded.
 */
#include "core/dataset/columnar/relations/relation_frames.h"

#include <algorithm>
#include <new>
#include <utility>

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/relations/donor_frames.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/key_index.h"
#include "core/dataset/columnar/plan/node_field_reader.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/relation_plan.h"
#include "core/dataset/columnar/relations/relations.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/relations/relations_state.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/evaluation_context.h"
#include "core/expression/row_access.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/value/value_kinds.h"

namespace quelt {
namespace {

// Bounds on the joined frame before the pair's filter runs, so rows the filter would drop count
// too. With 64 columns the row and cell limits meet (64 * 10000000 = 640000000); a wider pair
// reaches the cell limit first.
inline constexpr std::uint64_t kPairColumnLimit = 1024;
inline constexpr std::uint64_t kPairRowLimit = 10000000;
inline constexpr std::uint64_t kPairCellLimit = 640000000;

// Returned where the plan contradicts itself, such as a relation index outside its region, as
// opposed to a limit or a problem in the data.
ExecutionError pair_internal_failure() { return ExecutionError(execution_failure::Internal{}); }

ExecutionError pair_path_limit(const std::string& name, LimitResource resource, std::uint64_t limit,
                               std::uint64_t amount) {
  return ExecutionError(execution_failure::PathLimit{{name}, resource, limit, amount});
}

// The table a pair side or a relation driver reads: 0 the primary input,
// n the declared input n - 1.
std::expected<FrameView, ExecutionError> pair_table_view(const ColumnEvaluationContext& context,
                                                         std::uint64_t index) {
  if (index == 0) return context.primary;
  // Index 0 has already returned, so the subtraction cannot wrap. With two declared inputs, index
  // 2 reads inputs[1] and index 3 fails.
  if (index - 1 >= context.inputs.size()) return std::unexpected(pair_internal_failure());
  return context.inputs[index - 1];
}

// Lists 0, 1, 2 and so on up to the view's row count, for callers that need an explicit row list
// but select everything. An empty view gives an empty list.
std::vector<std::uint64_t> all_view_rows(const FrameView& view) {
  std::vector<std::uint64_t> rows(view_row_count(view));
  for (std::uint64_t row = 0; row < rows.size(); ++row) rows[row] = row;
  return rows;
}

// The rows of the joined frame the pair's filter keeps.
std::expected<std::vector<std::uint64_t>, ExecutionError> filter_joined_rows(
    RunState& run, const PairDeclaration& pair, const FrameView& view) {
  std::vector<std::uint64_t> kept;
  const std::uint64_t count = view_row_count(view);
  // Reserving room for every row turns an allocation failure into a Capacity error and means the
  // push_back calls below do not reallocate.
  try {
    kept.reserve(count);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  if (!pair.filter) return all_view_rows(view);
  const PlanValueNode& node = run.plan->value_node(*pair.filter);
  const BoundNamesPayload& predicate = node_predicate(node, "a pair filter holds its predicate");
  FrameFieldReader reader(view, node, predicate.names);
  // The expression is prepared once for the whole view and then evaluated row by row through the
  // same reader.
  const PreparedExpression prepared(*predicate.expression, reader);
  for (std::uint64_t row = 0; row < count; ++row) {
    QUELT_ASSIGN_OR_RETURN(const TruthValue truth, predicate_truth_at(prepared, reader, row));
    // Any truth value other than True drops the row, so a predicate that cannot be decided does
    // not keep it. Kept rows stay in ascending order, which the caller's size comparison and mask
    // rely on.
    if (truth == TruthValue::True) kept.push_back(row);
  }
  return kept;
}

// The left rows copied into a frame of the completing region and that
// region's columns completed over them, on a private memo.
std::expected<Frame, ExecutionError> complete_pair_left_rows(RunState& run,
                                                             const ColumnEvaluationContext& context,
                                                             const PlanRelation& entry,
                                                             const PairDeclaration& pair,
                                                             const RelationRows& left) {
  // This is a reference into the run state, so swapping it below changes which memo all code
  // reached through run will use.
  RelationMemo& memo = relations_state(run).memo;
  if (!entry.completing_region) return std::unexpected(pair_internal_failure());
  const PlanRegion region = run.plan->region(*entry.completing_region);
  if (region.first_driver_source == region.end_driver_source) return std::unexpected(pair_internal_failure());
  Frame frame = new_frame_builder(region.columns.size());
  if (!reserve_frame_rows(frame, left.rows.size(), left.rows.size())) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  // The frame starts empty and gains one row per left row, so its row number is the ordinal in
  // left.rows and not the left row number. For left.rows {4, 9}, left row 9 becomes frame row 1.
  // build_pair_frame reads completed keys by that ordinal.
  for (std::uint64_t ordinal = 0; ordinal < left.rows.size(); ++ordinal) {
    const std::uint64_t left_row = left.rows[ordinal];
    const std::uint64_t sources[1] = {ordinal};
    const std::uint64_t row =
        append_builder_row(frame, 0, RowOriginKind::BuiltRow, left_row, sources);
    // The left columns fill the first columns of the region's frame in order, so the region needs
    // at least as many columns as the pair has left columns.
    for (std::uint64_t column = 0; column < pair.left_columns.size(); ++column) {
      QUELT_CHECK_LT(column, frame.column_count(), "a left column of the completing region");
      QUELT_ASSIGN_OR_RETURN(const CellRef cell, read_cell_with_name(left.view, entry.declaration.name, left_row,
                                                                     pair.left_columns[column]));
      write_frame_cell(frame, row, column, cell);
    }
  }
  // Completion runs on a copy of the context whose source and frame are the new frame. The row
  // count, derivation and record are reset so that the caller's progress through its own region
  // does not carry over.
  ColumnEvaluationContext completion = context;
  completion.source = FrameView(frame_view::Window{&frame, 0, frame.row_count(), region.columns});
  completion.frame = &frame;
  completion.region = *entry.completing_region;
  completion.completed_rows = 0;
  completion.derivation = nullptr;
  completion.record = {};
  RelationMemo fresh = region_relation_state(*run.plan, *entry.completing_region);
  // The completing region gets its own relation state while its columns are evaluated, and the
  // partition's memo waits in fresh. No return may be placed between the two swaps: the result is
  // kept in completed and tested after the second one, so the old memo is back on failure as well.
  std::swap(memo, fresh);
  auto completed = complete_region_columns(run, *entry.completing_region, frame, all_view_rows(completion.source),
                                           completion);
  std::swap(memo, fresh);
  if (!completed) return std::unexpected(std::move(completed).error());
  return frame;
}

// The frame another partition of the run built, which this one reads as
// built.
std::optional<FrameWindow> shared_relation_frame(const RelationsState& state,
                                                 std::uint32_t relation) {
  if (state.shared_frames == nullptr) return std::nullopt;
  const auto found = state.shared_frames->frames.find(relation);
  // A frame this partition shared itself is not handed back here; the caller then carries on as if
  // nothing were shared.
  if (found == state.shared_frames->frames.end() || found->second.partition == state.partition) {
    return std::nullopt;
  }
  return found->second.window;
}

// Keeps the first built frame of the relation for the later partitions.
void share_relation_frame(RelationsState& state, std::uint32_t relation,
                          const FrameWindow& window) {
  if (state.shared_frames == nullptr) return;
  // emplace leaves an existing entry untouched, so a partition that builds the same relation later
  // does not replace the window others may already have taken.
  state.shared_frames->frames.emplace(relation, SharedRelationFrame{window, state.partition});
}

}  // namespace

// Adds the relation's name and the row to a failed read, since the cell error alone does not say
// which relation was being read.
std::expected<CellRef, ExecutionError> read_cell_with_name(const FrameView& view,
                                                           std::string_view name,
                                                           std::uint64_t row,
                                                           std::uint64_t column) {
  auto cell = read_frame_cell(view, row, column);
  if (!cell) {
    return std::unexpected(
        ExecutionError(execution_failure::FieldRead{std::string(name), cell.error(), std::nullopt, row}));
  }
  return *cell;
}

// Key references number the joined columns, left ones first. With 3 left columns, right_reference
// 4 gives index 1 and so right_columns[1]. The result has one entry per key part in the same
// order, so position i belongs to key_parts[i].
std::vector<std::uint64_t> pair_right_key_columns(const PairDeclaration& pair) {
  std::vector<std::uint64_t> columns;
  columns.reserve(pair.key_parts.size());
  for (const PairKeyPart& part : pair.key_parts) {
    // This must come before the subtraction, which is unsigned and would wrap for a reference to a
    // left column.
    QUELT_CHECK(part.right_reference >= pair.left_columns.size(), "a pair key names a right column");
    const std::uint64_t index = part.right_reference - pair.left_columns.size();
    QUELT_CHECK_LT(index, pair.right_columns.size(), "a pair key names a right column");
    columns.push_back(pair.right_columns[index]);
  }
  return columns;
}

std::expected<std::optional<FrameWindow>, ExecutionError> materialize_named_relation(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t relation,
    const RelationReference& reference, std::optional<std::uint64_t> current_row) {
  RelationMemo& memo = relations_state(run).memo;
  const RelationDeclaration& declaration = run.plan->relation(relation).declaration;
  // A pair's frame does not depend on the current row, so current_row and reference play no part
  // here.
  if (declaration.source == RelationSourceKind::Pair) {
    QUELT_ASSIGN_OR_RETURN(FrameWindow window, materialize_relation_frame(run, context, relation));
    return window;
  }
  // An empty optional is a normal result and not a failure: the caller reads the relation's source
  // view instead.
  if (!declaration.derived) return std::nullopt;
  std::optional<RelationMemoKey> key;
  // Without current fields the key stays empty and a single frame serves all rows. With them, a
  // call that has no current row uses the fixed key {None, 0}, and a call that has one uses that
  // row's origin, so rows of equal origin share a frame.
  if (!declaration.current_fields.empty()) {
    key = RelationMemoKey{RowOriginKind::None, 0};
    if (current_row) {
      QUELT_CHECK(context.frame != nullptr, "a current row lies in its frame");
      QUELT_CHECK_LT(*current_row, context.frame->row_count(), "a current row lies in its frame");
      key = row_origin(*context.frame, *current_row);
    }
  }
  if (auto found = memo.find_frame(relation, key)) return found;
  // Widened from a declared input's records alone, the frame is the same in
  // every partition.
  const bool partition_free = !key.has_value() && declaration.source == RelationSourceKind::Input;
  if (partition_free) {
    if (std::optional<FrameWindow> shared = shared_relation_frame(relations_state(run), relation)) {
      // Recording the shared window in this partition's memo lets the next call stop at find_frame
      // above.
      memo.record_frame(relation, key, *shared);
      return shared;
    }
  }
  // The current fields are evaluated after the memo has missed, so repeated calls for one key do
  // not evaluate them again. The 0 from value_or is a filler paired with a false flag and does not
  // mean row 0.
  QUELT_ASSIGN_OR_RETURN(const std::vector<OwnedCell> values,
                         evaluate_current_fields(run, context, declaration, reference,
                                                 current_row.has_value(), current_row.value_or(0)));
  const FrameView donor_view = relation_donor_view(declaration, context);
  QUELT_ASSIGN_OR_RETURN(FrameWindow window,
                         build_donor_frame(run, context, relation, donor_view, values, 0, DonorRows{}));
  memo.record_frame(relation, key, window);
  if (partition_free) share_relation_frame(relations_state(run), relation, window);
  return window;
}

std::expected<RelationRows, ExecutionError> resolve_pair_side(RunState& run,
                                                              const ColumnEvaluationContext& context,
                                                              const PairDeclaration& pair, bool left) {
  const PairSideRef& side = left ? pair.left : pair.right;
  RelationRows resolved{context.primary, {}, std::nullopt};
  // The flag decides how side.index is read: as a relation's position within region 0 when set,
  // otherwise as a table number for pair_table_view.
  if (side.relation) {
    const PlanRegion region = run.plan->region(0);
    // The sum is formed in 64 bits and compared with the region's end before it is narrowed. With
    // first_relation 5 and index 2 the relation is 7, which needs an end_relation of at least 8.
    const std::uint64_t relation = std::uint64_t{region.first_relation} + side.index;
    if (relation >= region.end_relation) return std::unexpected(pair_internal_failure());
    const PlanRelation& entry = run.plan->relation(static_cast<std::uint32_t>(relation));
    // The entry found by position must also name this index as its owner; otherwise the position
    // points at some other relation and the join would read the wrong records.
    if (entry.owner_kind != 0 || entry.owner_index != side.index) return std::unexpected(pair_internal_failure());
    const RelationReference own{false, 0, entry.declaration.name};
    QUELT_ASSIGN_OR_RETURN(resolved.frame, materialize_named_relation(run, context, static_cast<std::uint32_t>(relation),
                                                                      own, std::nullopt));
    // A built frame contributes all its rows, while a plain relation contributes those
    // collect_source_rows selects from its source. Either way rows holds row numbers of view, so
    // the two must be set together.
    if (resolved.frame) {
      resolved.view = relation_frame_view(*resolved.frame);
      resolved.rows = all_view_rows(resolved.view);
    } else {
      resolved.view = relation_source_view(entry.declaration, context);
      QUELT_ASSIGN_OR_RETURN(resolved.rows, collect_source_rows(run, context, resolved.view, entry.declaration));
    }
    return resolved;
  }
  QUELT_ASSIGN_OR_RETURN(resolved.view, pair_table_view(context, side.index));
  resolved.rows = all_view_rows(resolved.view);
  return resolved;
}

namespace {

// Runs an inner join driven by the left side: it indexes the right rows by key, finds the matches
// of each left row, appends one joined row per match, and applies the pair's filter at the end.
// Joined rows thus follow the order of left.rows, and a left row with three matches appears three
// times.
std::expected<FrameWindow, ExecutionError> build_pair_frame(RunState& run,
                                                            const ColumnEvaluationContext& context,
                                                            std::uint32_t relation) {
  const PlanRelation& entry = run.plan->relation(relation);
  const RelationDeclaration& declaration = entry.declaration;
  if (declaration.source != RelationSourceKind::Pair || !declaration.pair) {
    return std::unexpected(pair_internal_failure());
  }
  const PairDeclaration& pair = *declaration.pair;
  QUELT_ASSIGN_OR_RETURN(const RelationRows left, resolve_pair_side(run, context, pair, true));
  QUELT_ASSIGN_OR_RETURN(const RelationRows right, resolve_pair_side(run, context, pair, false));

  std::optional<Frame> completed;
  if (pair.left_completion) {
    QUELT_ASSIGN_OR_RETURN(completed, complete_pair_left_rows(run, context, entry, pair, left));
  }

  const std::vector<std::uint64_t> right_keys = pair_right_key_columns(pair);
  const std::vector<ValueKind> right_types = column_logical_types(right.view, right_keys);
  // The index covers just the selected right rows, as the scan further down does. It is optional,
  // and without it each left row is matched by scanning.
  QUELT_ASSIGN_OR_RETURN(const std::optional<RelatedIndex> index,
                         build_key_index(right.view, declaration.name, right_keys, right_types, right.rows,
                                         run.seed));

  const std::uint64_t columns = pair.left_columns.size() + pair.right_columns.size();
  auto joined = std::make_shared<Frame>(new_frame_builder(columns));
  const std::uint64_t key_count = std::min(pair.key_parts.size(), right_keys.size());
  std::vector<std::pair<std::uint64_t, CellRef>> key_cells;
  std::vector<SelectionTerm> terms;
  for (std::uint64_t ordinal = 0; ordinal < left.rows.size(); ++ordinal) {
    const std::uint64_t left_row = left.rows[ordinal];
    key_cells.clear();
    bool missing = false;
    for (std::uint64_t part_index = 0; part_index < key_count; ++part_index) {
      const PairKeyPart& part = pair.key_parts[part_index];
      CellRef cell;
      if (part.completed) {
        if (!completed) return std::unexpected(pair_internal_failure());
        QUELT_CHECK_LT(part.left_position, completed->column_count(), "a completed key column");
        cell = read_builder_cell(*completed, ordinal, part.left_position);
      } else {
        QUELT_CHECK_LT(part.left_position, pair.left_columns.size(), "a pair key names a left column");
        QUELT_ASSIGN_OR_RETURN(cell, read_cell_with_name(left.view, declaration.name, left_row,
                                                         pair.left_columns[part.left_position]));
      }
      // The loop goes on after a Missing part, so a read failure in a later key part is still
      // reported.
      missing = missing || std::holds_alternative<Missing>(cell);
      key_cells.emplace_back(right_keys[part_index], cell);
    }
    // A left row with a Missing key part matches nothing and leaves no joined row, even when right
    // rows have Missing in the same column.
    if (missing) continue;
    const std::span<const ValueKind> used_types(right_types.data(), key_count);
    std::vector<std::uint64_t> matches;
    // The index is consulted when the kinds of the key cells agree with the right columns' types.
    // On disagreement the scan runs instead, because it can report which term conflicts.
    if (index && value_kinds_match_logical_types(key_cells, used_types)) {
      matches = lookup_index_key(*index, key_cells);
    } else {
      terms.clear();
      for (const auto& [column, cell] : key_cells) terms.push_back(SelectionTerm{column, cell});
      auto scanned = match_rows_by_terms(right.rows, terms, used_types, std::nullopt, CellRef{}, right.view,
                                         declaration.name);
      if (!scanned) {
        const auto* conflict = std::get_if<match_failure::KeyType>(&scanned.error());
        // A key type conflict is the one scan failure described to the user; other scan failures
        // become internal ones. Terms were added in key part order, so conflict->term also indexes
        // key_parts and right_types.
        if (conflict == nullptr) return std::unexpected(pair_internal_failure());
        const PairKeyPart& part = pair.key_parts[conflict->term];
        // A right column typed Missing has no kind of its own to expect, so the diagnostic then
        // lists all kinds.
        const ValueKind column_kind = right_types[conflict->term];
        Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::LookupPairKeyType, part.spec_path);
        diagnostic.with("intermediate", json_string_value(declaration.intermediate))
            .with("source", json_string_value(part.source))
            .with("expected", json_string_value(describe_value_kinds(
                                  column_kind == ValueKind::Missing ? ValueKinds::all() : value_kinds_of(column_kind))))
            .with("actual", json_string_value(describe_value_kinds(value_kinds_of(conflict->value))));
        return std::unexpected(ExecutionError(execution_failure::DiagnosticFailure{std::move(diagnostic)}));
      }
      matches = std::move(scanned->rows);
    }
    if (matches.empty()) continue;
    // The limits are tested against the size after this left row's matches and before anything is
    // reserved or written. With 9999990 rows and 20 matches the failure reports 10000010. A join
    // without matches does not reach these tests, whatever its column count.
    const std::uint64_t rows = joined->row_count();
    std::uint64_t total = 0;
    if (__builtin_add_overflow(rows, matches.size(), &total)) {
      return std::unexpected(ExecutionError(execution_failure::Representation{}));
    }
    if (columns > kPairColumnLimit) return std::unexpected(pair_path_limit(declaration.name, LimitResource::Columns, kPairColumnLimit, columns));
    if (total > kPairRowLimit) return std::unexpected(pair_path_limit(declaration.name, LimitResource::Rows, kPairRowLimit, total));
    // The product cannot overflow here, since the two tests above hold it to at most 1024 *
    // 10000000. Moving this test ahead of them would lose that guarantee.
    if (total * columns > kPairCellLimit) {
      return std::unexpected(pair_path_limit(declaration.name, LimitResource::Cells, kPairCellLimit, total * columns));
    }
    if (!reserve_frame_rows(*joined, matches.size(), matches.size())) {
      return std::unexpected(ExecutionError(execution_failure::Capacity{}));
    }
    for (const std::uint64_t right_row : matches) {
      // Taken before the append, this is the number the new row will get. The joined row names
      // itself as origin and source, not the left or right row it came from.
      const std::uint64_t number = joined->row_count();
      const std::uint64_t sources[1] = {number};
      const std::uint64_t row =
          append_builder_row(*joined, kNoRowTemplate, RowOriginKind::BuiltRow, number, sources);
      for (std::uint64_t column = 0; column < pair.left_columns.size(); ++column) {
        QUELT_ASSIGN_OR_RETURN(const CellRef cell, read_cell_with_name(left.view, declaration.name, left_row,
                                                                       pair.left_columns[column]));
        write_frame_cell(*joined, row, column, cell);
      }
      // Right columns follow the left ones: with 3 left columns, right column 1 is written to
      // column 4, the same numbering the key references use.
      for (std::uint64_t column = 0; column < pair.right_columns.size(); ++column) {
        QUELT_ASSIGN_OR_RETURN(const CellRef cell, read_cell_with_name(right.view, declaration.name, right_row,
                                                                       pair.right_columns[column]));
        write_frame_cell(*joined, row, pair.left_columns.size() + column, cell);
      }
    }
  }

  // The view holds a plain pointer to the joined frame, so the frame must stay in place until the
  // filter and any donor build have finished with it.
  const FrameView joined_view(frame_view::Window{joined.get(), 0, joined->row_count(), pair.joined_columns});
  QUELT_ASSIGN_OR_RETURN(std::vector<std::uint64_t> kept, filter_joined_rows(run, pair, joined_view));
  FrameWindow window;
  if (declaration.derived) {
    // For a derived pair the filter's result is passed on as the given donor rows, so the joined
    // frame itself is not trimmed.
    DonorRows given{DonorRows::Form::Given, std::move(kept)};
    QUELT_ASSIGN_OR_RETURN(window, build_donor_frame(run, context, relation, joined_view, {}, 0, given));
  } else {
    // The kept rows are distinct rows of this frame, so equal sizes mean nothing was dropped and
    // trimming can be skipped. Otherwise kept rows {0, 2} out of 3 give the mask 1, 0, 1.
    if (kept.size() != joined->row_count()) {
      std::vector<std::uint8_t> mask(joined->row_count(), 0);
      for (const std::uint64_t row : kept) mask[row] = 1;
      retain_marked_rows(*joined, 0, mask);
    }
    // Read after trimming, and before the next statement moves joined away and leaves it null.
    const std::uint64_t rows = joined->row_count();
    window = FrameWindow{std::move(joined), 0, rows,
                         std::make_shared<const std::vector<FieldDescriptor>>(pair.joined_columns)};
  }
  return window;
}

}  // namespace

std::expected<FrameWindow, ExecutionError> materialize_relation_frame(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t relation) {
  RelationMemo& memo = relations_state(run).memo;
  if (auto found = memo.find_frame(relation, std::nullopt)) return *found;
  // A partition joins the pair over every driver row, as the unpartitioned
  // run does, so that each partition reads the same records. The relations
  // its sides read are then made over every driver row too: they go to a
  // memo of their own rather than beside the partition's.
  const RowSource* whole_driver = relations_state(run).whole_driver;
  const bool whole = whole_driver != nullptr;
  // The shared frames are consulted just for partitioned runs, where every partition's join covers
  // the same driver rows and the first result can serve the others.
  if (whole) {
    if (std::optional<FrameWindow> shared = shared_relation_frame(relations_state(run), relation)) {
      memo.record_frame(relation, std::nullopt, *shared);
      return *shared;
    }
  }
  std::expected<FrameWindow, ExecutionError> built;
  if (whole) {
    ColumnEvaluationContext every_row = context;
    every_row.primary = FrameView(frame_view::Source{whole_driver});
    // The temporary memo has the same base and slot count as the partition's, so relation numbers
    // resolve the same way in both.
    RelationMemo sides(memo.base(), static_cast<std::uint32_t>(memo.slot_count()));
    // As in complete_pair_left_rows, nothing may return between the swaps. The outcome waits in
    // built and is examined once the partition's memo is back.
    std::swap(memo, sides);
    built = build_pair_frame(run, every_row, relation);
    std::swap(memo, sides);
    if (built) share_relation_frame(relations_state(run), relation, *built);
  } else {
    built = build_pair_frame(run, context, relation);
  }
  if (!built) return std::unexpected(std::move(built).error());
  // This has to follow the swap back; recorded earlier, the window would land in the temporary
  // memo and be lost with it.
  memo.record_frame(relation, std::nullopt, *built);
  return *built;
}

std::expected<std::vector<PairInputCopy>, ExecutionError> copy_pair_relations(
    RunState& run, const ColumnEvaluationContext& context) {
  const PlanRegion region = run.plan->region(0);
  std::vector<std::pair<std::uint64_t, PairInputCopy>> copies;
  for (std::uint32_t relation = region.first_relation; relation < region.end_relation; ++relation) {
    const RelationDeclaration& declaration = run.plan->relation(relation).declaration;
    if (declaration.source != RelationSourceKind::Pair || !declaration.pair) continue;
    const PairDeclaration& pair = *declaration.pair;
    QUELT_ASSIGN_OR_RETURN(const FrameWindow window, materialize_relation_frame(run, context, relation));
    QUELT_CHECK(window.fields != nullptr, "a pair's frame names its fields");
    PairInputCopy copy;
    // The exposed list sets both which fields are copied and their order, and the cell loop below
    // follows the same list, so field i describes column i of the copy.
    for (const std::uint64_t position : pair.exposed) {
      QUELT_CHECK_LT(position, window.fields->size(), "a pair exposes a field of its frame");
      copy.fields.push_back((*window.fields)[position]);
    }
    auto frame = std::make_shared<Frame>(new_frame_builder(pair.exposed.size()));
    if (!reserve_frame_rows(*frame, window.rows, window.rows)) {
      return std::unexpected(ExecutionError(execution_failure::Capacity{}));
    }
    const FrameView view = relation_frame_view(window);
    for (std::uint64_t row = 0; row < window.rows; ++row) {
      const std::uint64_t sources[1] = {row};
      const std::uint64_t written =
          append_builder_row(*frame, kNoRowTemplate, RowOriginKind::BuiltRow, row, sources);
      for (std::uint64_t column = 0; column < pair.exposed.size(); ++column) {
        QUELT_ASSIGN_OR_RETURN(const CellRef cell,
                               read_cell_with_name(view, declaration.name, row, pair.exposed[column]));
        write_frame_cell(*frame, written, column, cell);
      }
    }
    copy.frame = std::move(frame);
    copies.emplace_back(pair.slot, std::move(copy));
  }
  // Relations are visited in plan order, which need not be slot order, so the copies are sorted
  // before their slots are checked.
  std::stable_sort(copies.begin(), copies.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<PairInputCopy> ordered;
  ordered.reserve(copies.size());
  for (auto& [slot, copy] : copies) {
    // Slots must continue the inputs without gaps or repeats, because a copy's place in the result
    // is all that ties it to its slot. With 2 inputs, slots 2 and 3 pass, while 2 and 4 or 2 and 2
    // fail with FrameFault.
    if (slot != context.inputs.size() + ordered.size()) {
      return std::unexpected(ExecutionError(execution_failure::FrameFault{}));
    }
    ordered.push_back(std::move(copy));
  }
  return ordered;
}

std::expected<RelationRows, ExecutionError> relation_driver_rows(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t relation) {
  const RelationDeclaration& declaration = run.plan->relation(relation).declaration;
  const RelationReference own{false, 0, declaration.name};
  RelationRows driver{context.primary, {}, std::nullopt};
  // No current row is passed, since these rows are what the template is built from. A relation
  // with current fields is therefore made under the fixed key for no row.
  QUELT_ASSIGN_OR_RETURN(driver.frame, materialize_named_relation(run, context, relation, own, std::nullopt));
  if (driver.frame) {
    driver.view = relation_frame_view(*driver.frame);
  } else if (declaration.source == RelationSourceKind::PrimaryInput ||
             declaration.source == RelationSourceKind::Input) {
    driver.view = relation_source_view(declaration, context);
  } else {
    // A relation with neither a built frame nor an input as its source has nothing to read rows
    // from.
    return std::unexpected(pair_internal_failure());
  }
  // The row selection is applied to a built frame too, whereas resolve_pair_side takes all rows of
  // such a frame.
  QUELT_ASSIGN_OR_RETURN(driver.rows, collect_source_rows(run, context, driver.view, declaration));
  return driver;
}

}  // namespace quelt
