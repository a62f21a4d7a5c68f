#include "core/dataset/columnar/plan/node_field_reader.h"

#include <utility>

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/internal_error.h"

namespace quelt {

NodeFieldReaderBase::NodeFieldReaderBase(const PlanValueNode& node,
                                         std::span<const std::string> names,
                                         bool other_reads_missing)
    : node_(&node), names_(names), other_reads_missing_(other_reads_missing) {}

NodeFieldReaderBase::NodeFieldReaderBase(std::span<const std::string> names) : names_(names) {}

std::optional<FieldSlot> NodeFieldReaderBase::find_field(std::string_view name) const {
  return find_sorted_field(names_, name);
}

std::optional<std::uint32_t> NodeFieldReaderBase::node_field_column(std::uint64_t position) const {
  QUELT_CHECK(node_ != nullptr, "a reader without a node reads its names itself");
  QUELT_CHECK_LT(position, node_->reads.size(), "a bound name has a read");
  const NodeRead& read = node_->reads[position];
  if (read.kind != ReadKind::SourceField) {
    QUELT_CHECK(other_reads_missing_, "a node field reader reads fields of its rows");
    return std::nullopt;
  }
  return read.first;
}

FieldRead NodeFieldReaderBase::keep_failure(ExecutionError failure) const {
  failure_.emplace(std::move(failure));
  return FieldReadFailure{Diagnostic{}};
}

std::optional<ExecutionError> NodeFieldReaderBase::take_failure() const {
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

std::expected<TruthValue, ExecutionError> predicate_answer(TruthResult truth,
                                                           std::optional<ExecutionError> kept,
                                                           std::uint64_t row) {
  if (kept) return std::unexpected(std::move(*kept));
  if (!truth) {
    return std::unexpected(
        ExecutionError(execution_failure::Condition{std::move(*truth.error()), row}));
  }
  return *truth;
}

}  // namespace quelt
