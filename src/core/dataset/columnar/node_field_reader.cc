/*
 * Turns a bound name into a slot and reads that slot's cell at the current `row`, leaving the
 * storage access to the `read_node_cell` override. The expression receives only an empty failure,
 * so the full error waits in `failure_` until `take_failure` collects it.
 */
#include "core/dataset/columnar/node_field_reader.h"

#include <utility>

#include "core/dataset/columnar/frame_view.h"
#include "core/dataset/columnar/plan_nodes.h"
#include "core/internal_error.h"

namespace quelt {

NodeFieldReader::NodeFieldReader(const PlanValueNode& node, std::span<const std::string> names,
                                 bool other_reads_missing)
    : node_(node), names_(names), other_reads_missing_(other_reads_missing) {}

// The slot's position indexes both `names_` and `node_.reads`, so the two lists must run in the
// same order.
std::optional<FieldSlot> NodeFieldReader::find_field(std::string_view name) const {
  return find_sorted_field(names_, name);
}

FieldRead NodeFieldReader::read_field(FieldSlot slot) const {
  QUELT_CHECK_LT(slot.position, node_.reads.size(), "a bound name has a read");
  const NodeRead& read = node_.reads[slot.position];
  if (read.kind != 1) {
    QUELT_CHECK(other_reads_missing_, "a node field reader reads fields of its rows");
    return CellRef(Missing{});
  }
  auto cell = read_node_cell(names_[slot.position], row, read.first);
  if (!cell) {
    // A later failure replaces one that was not yet taken.
    failure_.emplace(std::move(cell).error());
    return FieldReadFailure{Diagnostic{}};
  }
  return *cell;
}

std::optional<ExecutionError> NodeFieldReader::take_failure() const {
  std::optional<ExecutionError> failure = std::move(failure_);
  // Moving out of an optional leaves it engaged, so without the reset a second call would return a
  // moved-from error.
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

}  // namespace quelt
