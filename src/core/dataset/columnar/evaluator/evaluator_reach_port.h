// What the evaluator reaches in the rooms above it: the value nodes whose
// values windows, aggregates, ODM long tables, joins and intermediates give,
// a name's read through a relation or a join, and the field of an
// intermediate a key or range of a relation reads. The evaluator and the
// rooms below the relations know them only through this table, which the
// run state carries; the engine's table is put together where every room is
// seen (execution/engine_reach.h) and handed to each run it makes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct ColumnEvaluationContext;
struct NodeRead;
struct RelationReference;
struct RunState;

// Whether a lookup read counts its outcomes (no record, several records),
// and under which name: the reader's `handler_name` followed by the
// outcome's word, or without one the lookup's name as the read writes it.
struct LookupOutcomeCount {
  bool counted = true;
  std::optional<std::string_view> handler_name;
};

struct EvaluatorReach {
  // The values of node `node` for the frame rows `rows`, in request order.
  using NodeValues = std::expected<ColumnBuffer, ExecutionError> (*)(
      RunState& run, const ColumnEvaluationContext& context, std::uint32_t node,
      std::span<const std::uint64_t> rows);
  NodeValues window_values = nullptr;
  NodeValues aggregate_values = nullptr;
  NodeValues odm_read_values = nullptr;
  NodeValues join_values = nullptr;
  NodeValues intermediate_values = nullptr;
  // A name's read of kind Relation for frame row `row`: through the join of
  // the relation when it has one, otherwise the relation's field; the
  // outcomes are counted as `outcomes` says.
  std::expected<OwnedCell, ExecutionError> (*relation_read)(
      RunState& run, const ColumnEvaluationContext& context, const NodeRead& read,
      std::string_view name, std::uint64_t row, LookupOutcomeCount outcomes) = nullptr;
  // The same read for each of the frame rows `rows` at once, the outcomes
  // counted as `outcomes` says, giving what `relation_read` gives row by
  // row; none, with the run as it was, when the read is left to go row by
  // row.
  std::optional<ColumnBuffer> (*relation_rows)(
      RunState& run, const ColumnEvaluationContext& context, const NodeRead& read,
      std::string_view name, std::span<const std::uint64_t> rows,
      LookupOutcomeCount outcomes) = nullptr;
  // Two such reads at once, when their lookups find the same candidates for
  // every row and differ only in the record kept or the field read; none,
  // with the run as it was, otherwise.
  std::optional<std::pair<ColumnBuffer, ColumnBuffer>> (*relation_rows_pair)(
      RunState& run, const ColumnEvaluationContext& context, const NodeRead& first,
      std::string_view first_name, const NodeRead& second, std::string_view second_name,
      std::span<const std::uint64_t> rows, LookupOutcomeCount outcomes) = nullptr;
  // Field `column` of relation `relation` for frame row `row`
  // (evaluate_named_relation).
  std::expected<OwnedCell, ExecutionError> (*relation_field)(
      RunState& run, const ColumnEvaluationContext& context, const RelationReference& reference,
      std::uint32_t relation, std::uint64_t column, std::uint64_t row, bool report) = nullptr;
};

}  // namespace quelt
