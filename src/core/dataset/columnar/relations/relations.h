// Named relations: the record a lookup selects for the current row (by its
// key, `between`, `filter`, `keep`/`order_by` or `nearest`), remembered in
// the relation memo under the row's memo key, and the value of one of its
// fields. Keys match by value here, so 3 finds 3.0 (the grouping of rows
// keeps its strict equality apart).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/relations/relation_memo.h"
#include "core/diagnostic/diagnostic.h"

namespace quelt {

class ColumnBuffer;
class PlanView;
struct ColumnEvaluationContext;
struct ContextReference;
struct CurrentField;
struct HashSeed;
struct RelationDeclaration;
struct RelationKeepRule;
struct RelationNearest;
struct RunState;
namespace match_failure {
struct KeyType;
struct RangeType;
}  // namespace match_failure

// The type conflicts of a key match as the diagnostic failures the run
// reports: a key value whose kind has no order with a row's cell, under the
// key part's label, its reference and the name it reads; a range value
// without order against the bounds of `intermediate`.
ExecutionError key_type_conflict_failure(std::string_view label, const ContextReference& reference,
                                         std::string_view name, const match_failure::KeyType& key);
ExecutionError range_type_conflict_failure(const match_failure::RangeType& range,
                                           std::string_view intermediate);

// The handler kind of a relation's outcome "absent".
inline constexpr std::uint8_t kRelationAbsentKind = 0;

// How a relation is read: its handlers are looked for first among those of
// the reading node (`template_handlers`, the node's id in `template_id`),
// and outcome handlers are named by `name` and the outcome word.
struct RelationReference {
  bool template_handlers = false;
  std::uint32_t template_id = 0;
  std::string_view name;
};

// One key value of the current row: the source column it is matched
// against, the value, and the selector part it came from.
struct RelationKeyValue {
  std::uint64_t column = 0;
  OwnedCell value;
  std::uint64_t part = 0;
};
using RelationKeyValues = std::vector<RelationKeyValue>;

// The driver source of template `index` of the region, counted from the
// region's first driver source.
std::uint64_t region_driver_source_index(const PlanView& plan, std::uint32_t region,
                                         std::uint64_t index);

// The memo key of frame row `row`: the row's origin.
RelationMemoKey relation_row_memo_key(const ColumnEvaluationContext& context, std::uint64_t row);

// `times` uses of an outcome handler of the relation's reader.
std::expected<void, ExecutionError> report_relation_outcome(RunState& run,
                                                            const RelationReference& reference,
                                                            std::uint8_t kind,
                                                            std::string_view word,
                                                            std::uint64_t times = 1);

// Where the relation's records are read when it has no frame of its own.
FrameView relation_source_view(const RelationDeclaration& declaration,
                               const ColumnEvaluationContext& context);
// The name of the relation's source in failures.
std::string_view relation_source_name(const RelationDeclaration& declaration,
                                      std::span<const std::string> region_inputs);
// Whether the relation's records are built per current row by its donor
// region; answered once per relation and cached in its memo slot.
bool relation_uses_donor_region(const PlanView& plan, RelationMemo& memo, std::uint32_t relation);

std::expected<RelationKeyValues, ExecutionError> select_relation_key_values(
    RunState& run, const ColumnEvaluationContext& context, const RelationDeclaration& declaration,
    std::uint64_t row);

// A value of the current row. With `present` clear a column or collection
// read answers Missing without reading.
std::expected<OwnedCell, ExecutionError> read_current_field(
    RunState& run, const ColumnEvaluationContext& context, const RelationReference& reference,
    const CurrentField& field, std::string_view name, bool present, std::uint64_t row);

// Appends the rows of the view whose key columns match the key values, in
// ascending order; a Missing key value appends nothing.
std::expected<void, ExecutionError> find_relation_candidates(
    RelationMemo& memo, HashSeed seed, std::uint32_t relation,
    const RelationDeclaration& declaration, const FrameView& view, const RelationKeyValues& keys,
    std::vector<std::uint64_t>& rows);

struct RelationSelectionRequest {
  RelationMemoKey memo_key;
  RelationReference reference;
  std::uint32_t relation = 0;
  std::string_view source_name;
  std::uint64_t row = 0;
};

// Chooses the relation's record for the current row among the rows of
// `view` and records it in the memo. `keys` are the row's key values when
// the caller has evaluated them already. `frame_rows` is set when the view
// shows the relation's own donor frame, which is never indexed.
std::expected<RelationResult, ExecutionError> choose_relation_row(
    RunState& run, const ColumnEvaluationContext& context, const RelationSelectionRequest& request,
    const FrameView& view, const RelationKeyValues* keys, bool frame_rows);

// The rows of the view the relation's filter keeps when the filter does not
// read the current row; every row otherwise.
std::expected<std::vector<std::uint64_t>, ExecutionError> collect_source_rows(
    RunState& run, const ColumnEvaluationContext& context, const FrameView& view,
    const RelationDeclaration& declaration);

// The candidate `keep` chooses: the least under the terms (ties to the lower
// row), or with keep last the greatest (ties to the higher row).
std::expected<std::uint64_t, ExecutionError> pick_kept_relation_row(
    std::span<const std::uint64_t> candidates, const RelationKeepRule& rule, const FrameView& view,
    std::string_view name);

struct NearestPick {
  bool found = false;
  std::uint64_t row = 0;
};
// The candidate whose `source` lies nearest `to`; ties go to the lower source
// value, then the lower row.
std::expected<NearestPick, ExecutionError> pick_nearest_row(
    std::span<const std::uint64_t> candidates, const RelationNearest& nearest, const CellRef& to,
    const FrameView& view, std::string_view name);

// The view of a materialised relation frame.
FrameView relation_frame_view(const FrameWindow& window);

// The diagnostic a multiple-matches or unmatched failure is reported as
// (DatasetMultipleMatches, LookupUnmatchedKey); none for other failures.
std::optional<Diagnostic> relation_selection_diagnostic(const ExecutionError& error);

}  // namespace quelt
