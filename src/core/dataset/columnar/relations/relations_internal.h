// The pieces of a relation's selection that the batch lookup shares with the
// row-by-row selection of relations.cc.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/buffers/key_index.h"
#include "core/dataset/columnar/relations/relation_memo.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/expression/truth_value.h"
#include "core/result.h"

namespace quelt {

struct ColumnEvaluationContext;
struct RelationDeclaration;
struct RelationReference;

// The failure of a broken invariant of a relation's read.
ExecutionError relation_internal_failure();

const RelationDeclaration& relation_declaration_of(const PlanView& plan, std::uint32_t relation);

// The source column of each key part, in part order.
std::vector<std::uint64_t> selector_part_columns(const RelationDeclaration& declaration);

// The lookup index of a memo slot, built over every row of the view on first
// use; the answer that no index fits is kept as well.
template <class Columns>
std::expected<const RelatedIndex*, ExecutionError> relation_slot_index(HashSeed seed,
                                                                       SlotIndex& slot,
                                                                       const FrameView& view,
                                                                       const Columns& key_columns,
                                                                       std::string_view name) {
  if (slot.state == SlotIndex::State::NotBuilt) {
    const std::vector<std::uint64_t> columns = key_columns();
    std::vector<std::uint64_t> rows(view_row_count(view));
    for (std::uint64_t row = 0; row < rows.size(); ++row) rows[row] = row;
    const std::vector<ValueKind> types = column_logical_types(view, columns);
    QUELT_ASSIGN_OR_RETURN(std::optional<RelatedIndex> built,
                           build_key_index(view, name, columns, types, rows, seed));
    if (built) {
      slot.index = std::make_shared<const RelatedIndex>(std::move(*built));
      slot.state = SlotIndex::State::Built;
    } else {
      slot.state = SlotIndex::State::NoIndex;
    }
  }
  return slot.state == SlotIndex::State::Built ? slot.index.get() : nullptr;
}

// The filter's truth for one candidate.
std::expected<TruthValue, ExecutionError> test_relation_filter(
    RunState& run, const ColumnEvaluationContext& context, const RelationDeclaration& declaration,
    const FrameView& view, const RelationReference& reference, std::uint64_t candidate,
    std::uint64_t current_row);

}  // namespace quelt
