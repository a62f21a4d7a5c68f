#include "core/dataset/columnar/plan/node_field_reader.h"

#include <utility>

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/expression/evaluation_context.h"
#include "core/expression/truth_evaluator.h"
#include "core/internal_error.h"

namespace quelt {

NodeFieldReader::NodeFieldReader(const PlanValueNode& node, std::span<const std::string> names,
                                 bool other_reads_missing)
    : node_(&node), names_(names), other_reads_missing_(other_reads_missing) {}

NodeFieldReader::NodeFieldReader(std::span<const std::string> names) : names_(names) {}

std::optional<FieldSlot> NodeFieldReader::find_field(std::string_view name) const {
  return find_sorted_field(names_, name);
}

FieldRead NodeFieldReader::read_field(FieldSlot slot) const {
  QUELT_CHECK_LT(slot.position, names_.size(), "a bound name was found");
  auto read = read_bound_name(slot.position, row);
  if (!read) {
    failure_.emplace(std::move(read).error());
    return FieldReadFailure{Diagnostic{}};
  }
  return std::move(*read);
}

std::expected<FieldRead, ExecutionError> NodeFieldReader::read_bound_name(
    std::uint64_t position, std::uint64_t at) const {
  QUELT_CHECK(node_ != nullptr, "a reader without a node reads its names itself");
  QUELT_CHECK_LT(position, node_->reads.size(), "a bound name has a read");
  const NodeRead& read = node_->reads[position];
  if (read.kind != ReadKind::SourceField) {
    QUELT_CHECK(other_reads_missing_, "a node field reader reads fields of its rows");
    return FieldRead(CellRef(Missing{}));
  }
  auto cell = read_node_cell(names_[position], at, read.first);
  if (!cell) return std::unexpected(std::move(cell).error());
  return FieldRead(*cell);
}

std::expected<CellRef, ExecutionError> NodeFieldReader::read_node_cell(std::string_view,
                                                                       std::uint64_t,
                                                                       std::uint32_t) const {
  internal_error("a node field reader reads the cells of its rows");
}

std::optional<ExecutionError> NodeFieldReader::take_failure() const {
  std::optional<ExecutionError> failure = std::move(failure_);
  failure_.reset();
  return failure;
}

std::expected<CellRef, ExecutionError> FrameFieldReader::read_node_cell(std::string_view name,
                                                                        std::uint64_t row,
                                                                        std::uint32_t column) const {
  auto cell = read_frame_cell(view_, row, column);
  if (cell) return *cell;
  return std::unexpected(ExecutionError(
      execution_failure::FieldRead{std::string(name), cell.error(), std::nullopt, row}));
}

const BoundNamesPayload& node_predicate(const PlanValueNode& node, const char* holder) {
  const auto* predicate = std::get_if<BoundNamesPayload>(&node.payload);
  QUELT_CHECK(predicate != nullptr && predicate->expression != nullptr, holder);
  return *predicate;
}

std::expected<TruthValue, ExecutionError> predicate_truth_at(const PreparedExpression& prepared,
                                                             NodeFieldReader& reader,
                                                             std::uint64_t row) {
  reader.row = row;
  auto truth = evaluate_truth_expression(prepared, reader);
  if (auto failure = reader.take_failure()) return std::unexpected(std::move(*failure));
  if (!truth) {
    return std::unexpected(
        ExecutionError(execution_failure::Condition{std::move(*truth.error()), row}));
  }
  return *truth;
}

std::expected<TruthValue, ExecutionError> evaluate_predicate_at(const BoundNamesPayload& predicate,
                                                                NodeFieldReader& reader,
                                                                std::uint64_t row) {
  const PreparedExpression prepared(*predicate.expression, reader);
  return predicate_truth_at(prepared, reader, row);
}

}  // namespace quelt
