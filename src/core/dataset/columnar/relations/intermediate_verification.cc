/*
 * Checks that the records a relation selects do not repeat a key, by grouping the selected rows on
 * the verified columns and counting groups with more than one member. For each verified relation
 * of region 0 the path runs from materialising its rows, through selecting and grouping them, to
 * building one check result per verification and, for warnings, a finding. Results and findings
 * gather in local lists, are sorted by sequence and position, and reach the caller's results and
 * the run's state after the last relation has succeeded. An error on the way therefore publishes
 * neither, though filter answers already stored in the memo stay there.
 */
#include "core/dataset/columnar/relations/intermediate_verification.h"

#include <algorithm>
#include <utility>

#include "core/dataset/columnar/buffers/check_result.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/group.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/relations/relation_frames.h"
#include "core/dataset/columnar/plan/relation_plan.h"
#include "core/dataset/columnar/relations/relations.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/relations/relations_state.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {
namespace {

inline constexpr std::uint64_t kVerifiedColumnLimit = 1024;
inline constexpr std::uint64_t kVerifiedRowLimit = 10000000;
// The cell limit bites before the other two are both reached: at 10000000 rows it allows 64
// columns, and at 1024 columns it allows 625000 rows.
inline constexpr std::uint64_t kVerifiedCellLimit = 640000000;

// The cells of the verified columns at the selected rows of the view.
class VerifiedRowReader final : public KeyCellReader {
 public:
  // The view and both spans are borrowed, so they must outlive the reader.
  VerifiedRowReader(const FrameView& view, std::span<const std::uint64_t> rows,
                    std::span<const std::uint64_t> columns)
      : view_(view), rows_(rows), columns_(columns) {}

  // `position` counts within the selected rows and `key` within the verified columns; neither is a
  // row or column number of the view.
  CellRef key_cell(std::uint64_t position, std::uint64_t key) const override {
    auto cell = read_frame_cell(view_, rows_[position], columns_[key]);
    if (!cell) {
      // The signature has no room for an error, so the failure is parked here and Missing stands
      // in for the cell. The caller must look at `failure` before using any grouping made through
      // this reader.
      failure.emplace(
          execution_failure::FieldRead{"", cell.error(), std::nullopt, rows_[position]});
      return Missing{};
    }
    return *cell;
  }

  // Mutable because key_cell is const yet has to record a failed read.
  mutable std::optional<ExecutionError> failure;

 private:
  const FrameView& view_;
  std::span<const std::uint64_t> rows_;
  std::span<const std::uint64_t> columns_;
};

// The result of one verification: its groups, and the verified columns'
// values at the first record of each repeated group.
struct OrderedResult {
  // Sequence and position serve as the sort key and are dropped when the result is handed over.
  std::uint64_t sequence = 0;
  std::uint64_t position = 0;
  CheckResult result;
};

// A verification of the dataset's own rows runs again after each template,
// over more rows: its latest result stands for it.
void keep_latest_result(CheckResults& results, CheckResult result) {
  // A result with a known id is overwritten in place, so it keeps its spot in the list; a new id
  // goes to the end.
  for (CheckResult& existing : results) {
    if (existing.id == result.id) {
      existing = std::move(result);
      return;
    }
  }
  results.push_back(std::move(result));
}

}  // namespace

std::expected<void, ExecutionError> verify_intermediates(
    RunState& run, bool self_rows, Frame& frame, std::span<const FrameView> inputs,
    CheckResults& check_results) {
  RelationsState& state = relations_state(run);
  RelationMemo& memo = state.memo;
  const PlanRegion region = run.plan->region(0);
  std::vector<IntermediateFinding> local;
  std::vector<OrderedResult> results;
  for (std::uint32_t relation = region.first_relation; relation < region.end_relation; ++relation) {
    const RelationDeclaration& declaration = run.plan->relation(relation).declaration;
    // A relation without verifications is skipped before anything is materialised, which also
    // leaves its memo slot untouched here.
    if ((declaration.source == RelationSourceKind::SelfRows) != self_rows ||
        declaration.verifications.empty()) {
      continue;
    }
    ColumnEvaluationContext context;
    context.source = FrameView(frame_view::Source{run.host_rows});
    context.primary = context.source;
    context.frame = &frame;
    context.region = 0;
    context.inputs = inputs;
    context.completed_rows = frame.row_count();
    const RelationReference own{false, 0, declaration.name};
    QUELT_ASSIGN_OR_RETURN(const std::optional<FrameWindow> window,
                           materialize_named_relation(run, context, relation, own, std::nullopt));
    FrameView view =
        window ? relation_frame_view(*window) : relation_source_view(declaration, context);
    // With no materialised window, the dataset's own rows are read straight from the frame, over
    // every row it holds at this point.
    if (!window && declaration.source == RelationSourceKind::SelfRows) {
      view = FrameView(frame_view::Window{&frame, 0, frame.row_count(), region.columns});
    }
    std::string dataset(relation_source_name(declaration, region.inputs));
    if (declaration.source == RelationSourceKind::Pair) dataset = declaration.intermediate;
    QUELT_ASSIGN_OR_RETURN(const std::vector<std::uint64_t> selected,
                           collect_source_rows(run, context, view, declaration));
    const std::span<const FieldDescriptor> fields = frame_view_fields(view);

    for (std::uint64_t position = 0; position < declaration.verifications.size(); ++position) {
      const RelationVerification& verification = declaration.verifications[position];
      // A column named twice adds nothing to a key, so repeats are dropped and first mentions keep
      // their order: columns 3, 1, 3 become 3, 1.
      std::vector<std::uint64_t> distinct;
      for (const std::uint64_t column : verification.columns) {
        if (std::find(distinct.begin(), distinct.end(), column) == distinct.end())
          distinct.push_back(column);
      }
      // The limits measure the whole view, not just the key: 80 fields with 2 verified columns
      // give a width of 80, which at 10000000 rows is 800000000 cells and is refused.
      const std::uint64_t width = std::max<std::uint64_t>(fields.size(), distinct.size());
      if (width > kVerifiedColumnLimit) {
        return std::unexpected(
            ExecutionError(execution_failure::Table{"columns", kVerifiedColumnLimit, width}));
      }
      if (selected.size() > kVerifiedRowLimit) {
        return std::unexpected(ExecutionError(
            execution_failure::Table{"table_rows", kVerifiedRowLimit, selected.size()}));
      }
      // The product cannot overflow, since both factors have passed their own limits above.
      if (selected.size() * width > kVerifiedCellLimit) {
        return std::unexpected(ExecutionError(
            execution_failure::Table{"table_cells", kVerifiedCellLimit, selected.size() * width}));
      }
      const VerifiedRowReader reader(view, selected, distinct);
      auto groups = group_positions_by_key(selected.size(), distinct.size(), reader, run.seed);
      // Tested ahead of the groups, because a grouping made after a failed read contains a Missing
      // that was not in the data.
      if (reader.failure) return std::unexpected(std::move(*reader.failure));
      if (!groups) return std::unexpected(std::move(groups).error());
      // Offsets hold one entry more than there are groups, so 4 offsets mean 3 groups; the empty
      // case is split off to keep the unsigned subtraction from wrapping.
      const std::uint64_t group_count = groups->offsets.empty() ? 0 : groups->offsets.size() - 1;
      std::vector<std::uint64_t> duplicate_firsts;
      for (std::uint64_t group = 0; group < group_count; ++group) {
        const std::span<const std::uint64_t> members = row_group_members(*groups, group);
        // Members are positions in `selected` and must be mapped back to view rows: with selected
        // rows 4, 7, 9 and a group of positions 0 and 2, row 4 is kept.
        if (members.size() > 1) duplicate_firsts.push_back(selected[members.front()]);
      }
      // Returns owned copies, so the values do not depend on the view once this relation is done.
      const auto cells_at = [&](std::uint64_t row, std::span<const std::uint64_t> columns)
          -> std::expected<std::vector<OwnedCell>, ExecutionError> {
        std::vector<OwnedCell> values;
        for (const std::uint64_t column : columns) {
          QUELT_ASSIGN_OR_RETURN(const CellRef cell,
                                 read_cell_with_name(view, declaration.name, row, column));
          values.push_back(own_cell(cell));
        }
        return values;
      };
      OrderedResult ordered{verification.sequence, position, {}};
      CheckResult& result = ordered.result;
      result.id = verification.spec_path;
      result.kind = static_cast<std::uint16_t>(DiagnosticKind::IntermediateDuplicateRecords);
      // The counts are in groups while the total is in view rows, selected or not. Five selected
      // rows of a six-row view with keys a, a, b, c, c give 3 evaluated, 2 failures and a total of
      // 6.
      result.evaluated = group_count;
      result.failure_count = duplicate_firsts.size();
      result.total = view_row_count(view);
      // Failing keys follow the columns as declared, repeats included, so this width must match
      // the cells read below; the finding further down uses the distinct columns instead.
      result.failing_keys = FailingKeys(verification.columns.size());
      for (const std::uint64_t row : duplicate_firsts) {
        QUELT_ASSIGN_OR_RETURN(const std::vector<OwnedCell> values,
                               cells_at(row, verification.columns));
        result.failing_keys.push_back(values, row);
      }
      results.push_back(std::move(ordered));
      // A warning's check result has already been queued above, so the finding comes in addition
      // to it.
      if (verification.warning) {
        IntermediateFinding finding;
        finding.sequence = verification.sequence;
        finding.position = position;
        finding.spec_path = verification.spec_path;
        finding.groups = group_count;
        finding.duplicate_groups = duplicate_firsts.size();
        for (const std::uint64_t row : duplicate_firsts) {
          QUELT_ASSIGN_OR_RETURN(std::vector<OwnedCell> values, cells_at(row, distinct));
          finding.duplicates.push_back(std::move(values));
        }
        local.push_back(std::move(finding));
      }
    }
    // One byte per view row, 1 where selected: rows 1 and 3 of five give 0, 1, 0, 1, 0.
    std::vector<std::uint8_t> answers(view_row_count(view), 0);
    for (const std::uint64_t row : selected) answers[row] = 1;
    memo.slot(relation).filter_answers = std::move(answers);
  }
  // Sequence decides first and position breaks ties, so (1, 5) comes before (2, 0). Entries equal
  // in both keep the order of their relations, as the sorts are stable.
  const auto by_plan_word = [](const auto& left, const auto& right) {
    return std::pair(left.sequence, left.position) < std::pair(right.sequence, right.position);
  };
  std::stable_sort(local.begin(), local.end(), by_plan_word);
  std::stable_sort(results.begin(), results.end(), by_plan_word);
  for (IntermediateFinding& finding : local)
    merge_intermediate_finding(state.intermediate_findings, std::move(finding));
  // A repeat of error severity fails the run only once every other check
  // has been judged as well.
  for (OrderedResult& ordered : results) keep_latest_result(check_results, std::move(ordered.result));
  // Success means the verifications could be carried out; repeats found are reported through the
  // check results, not as an error here.
  return {};
}

}  // namespace quelt
