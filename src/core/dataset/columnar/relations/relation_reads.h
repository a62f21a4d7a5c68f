// The reads of a relation's field that the evaluator reaches through its
// table (evaluator/evaluator_reach_port.h): a named relation's field for a row,
// with the donor frame or the relation frame it needs, an intermediate node
// over rows, and a name's read through a relation or its join.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/evaluator/evaluator_reach_port.h"
#include "core/value/owned_cell.h"

namespace quelt {

// The field `column` of the record the relation selects for frame row
// `row`: the record's cell, or the relation's `absent` value (Missing when
// none) when nothing is selected. With `report` set, no record counts the
// handler "<name>.absent"; a record a keep or nearest rule chose among
// several counts nothing.
std::expected<OwnedCell, ExecutionError> evaluate_named_relation(
    RunState& run, const ColumnEvaluationContext& context, const RelationReference& reference,
    std::uint32_t relation, std::uint64_t column, std::uint64_t row, bool report);

// An intermediate read (a relation value node) over rows of the frame under
// construction. Rows whose relation is served by its donor region are first
// tried as one batch over a single donor frame; a failed batch leaves no
// trace and the rows are then evaluated one by one.
std::expected<ColumnBuffer, ExecutionError> evaluate_intermediate_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node,
    std::span<const std::uint64_t> rows, bool report);

// A name's read of kind Relation for frame row `row`: through the relation's
// join when it has one (a miss counted under the reader's handler name when
// it counts its outcomes), otherwise the relation's field, its handlers
// named by the reader or by the relation as the expression wrote it.
std::expected<OwnedCell, ExecutionError> read_relation_reference(
    RunState& run, const ColumnEvaluationContext& context, const NodeRead& read,
    std::string_view name, std::uint64_t row, LookupOutcomeCount outcomes);

// read_relation_reference for each of the frame rows `rows` at once, when
// the relation is read without a join or a donor region and its lookup
// selects rows together (evaluate_relation_rows_batch); none, with the run
// as it was, otherwise.
std::optional<ColumnBuffer> read_relation_rows(RunState& run, const ColumnEvaluationContext& context,
                                               const NodeRead& read, std::string_view name,
                                               std::span<const std::uint64_t> rows,
                                               LookupOutcomeCount outcomes);

// read_relation_rows for two reads at once, when their lookups share the
// candidates of every row (evaluate_relation_rows_batch_pair); none, with the
// run as it was, otherwise.
std::optional<std::pair<ColumnBuffer, ColumnBuffer>> read_relation_rows_pair(
    RunState& run, const ColumnEvaluationContext& context, const NodeRead& first, std::string_view first_name,
    const NodeRead& second, std::string_view second_name, std::span<const std::uint64_t> rows,
    LookupOutcomeCount outcomes);

}  // namespace quelt
