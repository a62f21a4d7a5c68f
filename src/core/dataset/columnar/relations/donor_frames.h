// Derived intermediates: the donor frame that holds a relation's donor
// records with its derived fields completed by the relation's donor region,
// the batched build that serves many current rows at once, and the
// evaluation of intermediate reads over rows of the frame under
// construction.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/relations/relation_memo.h"

namespace quelt {

struct ColumnEvaluationContext;
struct PlanRegion;
struct RelationDeclaration;
struct RelationReference;
struct RunState;

// Which donor rows a donor frame holds and which of its rows are completed.
struct DonorRows {
  enum class Form : std::uint8_t { All, AllCompleteGiven, Given };
  Form form = Form::All;
  // Frame rows to complete (AllCompleteGiven) or donor rows to hold (Given).
  std::vector<std::uint64_t> rows;
};

// A frame shaped like the relation's donor region holding the donor rows'
// stored fields, with the derived fields completed. `values` are the current
// values: all of them for every row when `chunk` is 0, otherwise `chunk`
// values per donor row. The table limits apply to the whole donor view.
std::expected<FrameWindow, ExecutionError> build_donor_frame(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t relation,
    const FrameView& donor_view, std::span<const OwnedCell> values, std::uint64_t chunk,
    const DonorRows& rows);

// The donor view of a relation by its source.
FrameView relation_donor_view(const RelationDeclaration& declaration,
                              const ColumnEvaluationContext& context);

// Completes the region's columns, in completion order, over the listed rows
// of the frame.
std::expected<void, ExecutionError> complete_region_columns(RunState& run, std::uint32_t region,
                                                            Frame& frame,
                                                            std::span<const std::uint64_t> rows,
                                                            const ColumnEvaluationContext& context);

// The caller's view of each input the donor region names, by name. Plan
// verification admits no donor input the caller does not declare.
std::vector<FrameView> map_donor_inputs(const PlanRegion& donor, const PlanRegion& caller,
                                        const ColumnEvaluationContext& caller_context);

// A failure raised while a donor region was completed, in the caller's
// terms: row values dropped, input positions renumbered.
ExecutionError translate_donor_error(ExecutionError error, const RelationDeclaration& declaration,
                                     const PlanRegion& caller, const PlanRegion& donor);

// The current values of a derived intermediate for the current row.
std::expected<std::vector<OwnedCell>, ExecutionError> evaluate_current_fields(
    RunState& run, const ColumnEvaluationContext& context, const RelationDeclaration& declaration,
    const RelationReference& reference, bool present, std::uint64_t row);

// The donor frame of the current row's candidates, kept in the memo under
// the row's memo key, and the record chosen in it. With `candidates_only`
// the frame holds only the candidates, otherwise every donor row with only
// the candidates completed.
std::expected<std::pair<FrameWindow, RelationResult>, ExecutionError> materialize_selected_donor(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t relation,
    const RelationReference& reference, std::uint64_t row, bool candidates_only);

}  // namespace quelt
