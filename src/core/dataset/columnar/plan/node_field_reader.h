// The names a value node binds, read at one row of the rows the node reads
// (its reads of kind 1: fields of a collection, a related row, a join side or
// a long-table row). A failed read is kept and handed back once through
// `take_failure`; the expression meanwhile sees a failed field read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/expression/evaluation_context.h"
#include "core/expression/row_access.h"
#include "core/expression/truth_evaluator.h"
#include "core/expression/truth_value.h"
#include "core/internal_error.h"

namespace quelt {

struct FrameView;

// What every node field reader shares: the names, the node's reads and the
// kept failure.
class NodeFieldReaderBase : public FieldResolver {
 public:
  NodeFieldReaderBase(const NodeFieldReaderBase&) = delete;
  NodeFieldReaderBase& operator=(const NodeFieldReaderBase&) = delete;

  std::optional<FieldSlot> find_field(std::string_view name) const final;
  std::optional<ExecutionError> take_failure() const;

  std::uint64_t row = 0;

 protected:
  // Names read through the node's reads. `other_reads_missing`: a read of
  // another kind than a field answers Missing; otherwise it is a broken
  // invariant.
  NodeFieldReaderBase(const PlanValueNode& node, std::span<const std::string> names,
                      bool other_reads_missing);
  // Names with a read table of their own: the reader defines
  // `read_bound_name`.
  explicit NodeFieldReaderBase(std::span<const std::string> names);
  ~NodeFieldReaderBase() = default;

  std::span<const std::string> names() const { return names_; }

  // The column of the node's field read of the bound name at `position`;
  // none for a read of another kind, which answers Missing.
  std::optional<std::uint32_t> node_field_column(std::uint64_t position) const;

  // Keeps the failure for `take_failure` and answers the failed read the
  // evaluator sees.
  FieldRead keep_failure(ExecutionError failure) const;

 private:
  const PlanValueNode* node_ = nullptr;
  std::span<const std::string> names_;
  bool other_reads_missing_ = false;
  mutable std::optional<ExecutionError> failure_;
};

// A reader of the names a node binds, at `row` of the rows the node reads.
// `Reader` is the concrete reader, which the evaluators and this class call
// directly: it defines either `read_node_cell(name, row, column)`, the cell
// of a field read of the node, or `read_bound_name(position, row)`, the
// value of a bound name read through a table of its own.
template <class Reader>
class NodeFieldReader : public NodeFieldReaderBase {
 public:
  FieldRead read_field(FieldSlot slot) const {
    QUELT_CHECK_LT(slot.position, names().size(), "a bound name was found");
    auto read = reader().read_bound_name(slot.position, row);
    if (!read) return keep_failure(std::move(read).error());
    return std::move(*read);
  }

  // The value of the bound name at `position` at `at`: the node's read of
  // that name.
  std::expected<FieldRead, ExecutionError> read_bound_name(std::uint64_t position,
                                                           std::uint64_t at) const {
    const std::optional<std::uint32_t> column = node_field_column(position);
    if (!column) return FieldRead(CellRef(Missing{}));
    auto cell = reader().read_node_cell(names()[position], at, *column);
    if (!cell) return std::unexpected(std::move(cell).error());
    return FieldRead(*cell);
  }

 protected:
  using NodeFieldReaderBase::NodeFieldReaderBase;
  ~NodeFieldReader() = default;

 private:
  const Reader& reader() const { return static_cast<const Reader&>(*this); }
};

// A node field reader over a frame view; a failed read names its field and row.
class FrameFieldReader final : public NodeFieldReader<FrameFieldReader> {
 public:
  FrameFieldReader(const FrameView& view, const PlanValueNode& node,
                   std::span<const std::string> names, bool other_reads_missing = false)
      : NodeFieldReader(node, names, other_reads_missing), view_(view) {}

  std::expected<CellRef, ExecutionError> read_node_cell(std::string_view name, std::uint64_t row,
                                                        std::uint32_t column) const;

 private:
  const FrameView& view_;
};

// The predicate a filter node holds; `holder` names the filter in the broken
// invariant raised when the node holds none.
const BoundNamesPayload& node_predicate(const PlanValueNode& node, const char* holder);

// The answer of a predicate evaluated at `row`: a read failure the reader
// kept comes before the condition's own failure, which names `row`.
std::expected<TruthValue, ExecutionError> predicate_answer(TruthResult truth,
                                                           std::optional<ExecutionError> kept,
                                                           std::uint64_t row);

// The truth of `prepared` (prepared for `reader`) at `row`.
template <RowReader Reader>
std::expected<TruthValue, ExecutionError> predicate_truth_at(const PreparedExpression& prepared,
                                                             Reader& reader, std::uint64_t row) {
  reader.row = row;
  TruthResult truth = evaluate_truth_expression(prepared, reader);
  return predicate_answer(std::move(truth), reader.take_failure(), row);
}

// The same for one row, the predicate prepared for this call only.
template <RowReader Reader>
std::expected<TruthValue, ExecutionError> evaluate_predicate_at(const BoundNamesPayload& predicate,
                                                                Reader& reader,
                                                                std::uint64_t row) {
  const PreparedExpression prepared(*predicate.expression, reader);
  return predicate_truth_at(prepared, reader, row);
}

}  // namespace quelt
