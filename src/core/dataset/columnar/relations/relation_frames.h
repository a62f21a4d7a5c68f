// The frames of relations whose records are built at run time: the joined
// frame of a pair relation (`inner_join`), the donor frame of a derived
// intermediate that does not depend on the current row, and the rows of a
// template driven by a named relation.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/relations/relation_memo.h"

namespace quelt {

struct ColumnEvaluationContext;
struct PairDeclaration;
struct RelationReference;
struct RunState;

// The relation's frame for the current row (none without one): the joined
// frame of a pair, the donor frame of a derived intermediate, nothing for a
// plain relation, which is read from its source.
std::expected<std::optional<FrameWindow>, ExecutionError> materialize_named_relation(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t relation,
    const RelationReference& reference, std::optional<std::uint64_t> current_row);

// The joined frame of a pair relation, built once and kept in the memo.
std::expected<FrameWindow, ExecutionError> materialize_relation_frame(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t relation);

// A side of a pair: where its records are read, the rows it selects, and
// the frame that holds them when it has one.
struct RelationRows {
  FrameView view;
  std::vector<std::uint64_t> rows;
  std::optional<FrameWindow> frame;
};
std::expected<RelationRows, ExecutionError> resolve_pair_side(RunState& run,
                                                              const ColumnEvaluationContext& context,
                                                              const PairDeclaration& pair, bool left);

// The rows of a template driven by a named relation: the relation's records
// that its filter keeps.
std::expected<RelationRows, ExecutionError> relation_driver_rows(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t relation);

// A cell of the view; a read outside it is the field read failure naming
// the relation.
std::expected<CellRef, ExecutionError> read_cell_with_name(const FrameView& view,
                                                           std::string_view name,
                                                           std::uint64_t row,
                                                           std::uint64_t column);

// The right view's column each key part of the pair compares with.
std::vector<std::uint64_t> pair_right_key_columns(const PairDeclaration& pair);

// A pair relation's exposed fields copied out of its frame: the input the
// lookups over the pair read at the pair's slot.
struct PairInputCopy {
  std::shared_ptr<const Frame> frame;
  std::vector<FieldDescriptor> fields;
};

// Every pair relation of the output region materialised once and copied,
// in slot order; the slots follow the context's inputs one by one.
std::expected<std::vector<PairInputCopy>, ExecutionError> copy_pair_relations(
    RunState& run, const ColumnEvaluationContext& context);

}  // namespace quelt
