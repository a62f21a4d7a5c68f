/*
 * Lowers one window node of region 0 into a value node whose payload is a WindowNode. Partition,
 * order and operand reads all pass through the one lambda view_column, which turns a plan read
 * into a position of the window view: the frame's columns first, then the named reads in order of
 * first use. The helpers above it map function codes and the placement of missing values. A read
 * or region that cannot be expressed ends the lowering at once with a refusal, and the half-built
 * window is dropped.
 */
#include "core/dataset/resolved/engine_plan_view_windows.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ast/ast_node.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/grouping/windows.h"
#include "core/dataset/resolved/refusal_placement.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/specification/windows/window_derivation.h"

namespace quelt::resolved {

namespace {

// The node's label is used twice, inside the message and as the place handed to placed_at, so both
// name the same node.
std::unexpected<ResolutionError> window_lowering_refusal(const ResolvedPlan& plan,
                                                         std::uint32_t node,
                                                         std::string_view what) {
  const std::string label = plan.node_label(node);
  return std::unexpected(placed_at(
      resolution_error::Unsupported{"the engine cannot run " + label + ": " + std::string(what)},
      label));
}

// A window's read as a column of the window view, which begins with the
// output frame's columns in region order. Value reads name fields of the
// driving record, which the engine's window view holds only by name.
std::optional<std::uint64_t> window_view_column(const U32Range& columns, const PlanRead& read) {
  // The range is half open. With columns [4, 9), a column read of 6 answers 2, while 3 and 9
  // answer nothing; the lower bound is tested before the subtraction because unsigned values would
  // wrap.
  if (read.kind != kColumnRead || read.first < columns.first || read.first >= columns.end) {
    return std::nullopt;
  }
  return read.first - columns.first;
}

// The switch has no default, so a value outside the six listed codes falls through to the internal
// error below it.
WindowFunction engine_window_function(WindowOperationCode function) {
  switch (function) {
    case WindowOperationCode::RowNumber:
      return WindowFunction::RowNumber;
    case WindowOperationCode::RankCompetition:
      return WindowFunction::RankCompetition;
    case WindowOperationCode::RankDense:
      return WindowFunction::RankDense;
    case WindowOperationCode::RowValue:
      return WindowFunction::RowValue;
    case WindowOperationCode::Locf:
      return WindowFunction::Locf;
    case WindowOperationCode::BaselineFlag:
      return WindowFunction::BaselineFlag;
  }
  internal_error_operands("a window function's kind", "<", static_cast<unsigned>(function), 6);
}

// Missing values sort as the lowest value unless the term places them:
// first for an ascending term, last for a descending one.
quelt::WindowOrderTerm engine_window_order(std::uint64_t column, const WindowOrderTerm& term) {
  // The direction sets the default and an explicit placement overrides it: a descending term
  // starts at false, and NullsPlacement::First turns it to true. A placement that is neither First
  // nor Last keeps the default.
  bool missing_first = !term.descending;
  if (term.nulls == NullsPlacement::First) missing_first = true;
  if (term.nulls == NullsPlacement::Last) missing_first = false;
  return quelt::WindowOrderTerm{column, term.descending, missing_first};
}

}  // namespace

// The id must name a window node, or the check below fails. The node returned has its kind,
// display text, handlers and payload set; nothing else is filled here.
std::expected<PlanValueNode, ResolutionError> lower_window_value_node(const ResolvedPlan& plan,
                                                                      std::uint32_t id) {
  const ValueNode& node = plan.node(id);
  QUELT_CHECK(node.kind == ValueNodeKind::Window || node.kind == ValueNodeKind::WindowWithReads,
              "a window node to lower");
  const WindowSlot& slot = plan.window(node.subject);
  // The reads below are resolved against region 0's columns, so a slot of another region has to be
  // turned away before they are touched.
  if (slot.region != 0) return window_lowering_refusal(plan, id, "a window of a nested region");
  const U32Range columns = plan.region_columns(0);
  auto window = std::make_shared<WindowNode>();
  // A field of the driving record becomes a named read of the window view,
  // after the frame's columns, once per field.
  const auto view_column = [&](const PlanRead& read) -> std::expected<std::uint64_t, ResolutionError> {
    // Frame columns are tried first; what remains must be a value read to go on to the named
    // fields.
    if (std::optional<std::uint64_t> column = window_view_column(columns, read)) return *column;
    if (read.kind != kValueRead) {
      return window_lowering_refusal(plan, id, "a window over a value outside the current row");
    }
    const auto named = std::find_if(slot.named_fields.begin(), slot.named_fields.end(),
                                    [&](const auto& field) { return field.first == read.first; });
    // The window view reaches such a field by name, so a field the slot lists no name for has no
    // form here.
    if (named == slot.named_fields.end()) {
      return window_lowering_refusal(plan, id, "a window over the driving record's fields");
    }
    // With columns [4, 9) the frame is 5 wide: the first named field gets position 5, the next 6,
    // and a later read of the first finds its entry and answers 5 again.
    const std::uint64_t frame_columns = columns.end - columns.first;
    for (std::size_t read_idx = 0; read_idx < window->named_reads.size(); ++read_idx) {
      if (window->named_reads[read_idx].source_column == read.first) return frame_columns + read_idx;
    }
    // Set together with the first named read, so a window that stays within the frame's columns
    // keeps the flag's default.
    window->named_form = true;
    window->named_reads.push_back(WindowNamedRead{named->second, read.first});
    return frame_columns + window->named_reads.size() - 1;
  };

  window->window = node.subject;
  window->label = std::string(node.label);
  // The column the window's derivation completes names an ambiguous
  // baseline; a target outside the output leaves the label to name it.
  window->target = ColumnId{static_cast<std::uint32_t>(
      node.value < columns.end - columns.first ? columns.first + node.value : columns.end)};
  // A reference into the window under construction, so it has to be filled before the pointer is
  // moved into the payload.
  WindowSpec& spec = window->spec;
  // Partition, order and operands are lowered in this sequence, which also settles the numbering
  // of named reads. Reordering the loops would change the positions that later entries receive.
  for (const PlanRead& read : slot.partition) {
    QUELT_ASSIGN_OR_RETURN(const std::uint64_t column, view_column(read));
    spec.group_by.push_back(column);
  }
  for (const WindowOrderTerm& term : slot.order) {
    QUELT_ASSIGN_OR_RETURN(const std::uint64_t column, view_column(term.read));
    spec.order.push_back(engine_window_order(column, term));
  }
  // The filter is handed over as the slot holds it, without going through view_column.
  spec.filter = slot.filter;

  WindowOperation& operation = spec.operation;
  operation.function = engine_window_function(slot.function);
  // Operands keep the slot's order, because the switch below assigns them their roles by index.
  std::vector<std::uint64_t> operands;
  for (const PlanRead& read : slot.operands) {
    QUELT_ASSIGN_OR_RETURN(const std::uint64_t column, view_column(read));
    operands.push_back(column);
  }
  switch (operation.function) {
    // These three are settled by partition and order, so no operand is passed on to the operation.
    case WindowFunction::RowNumber:
    case WindowFunction::RankCompetition:
    case WindowFunction::RankDense:
      break;
    case WindowFunction::RowValue:
      QUELT_CHECK_EQ(operands.size(), std::size_t{1}, "a row_value reads its source");
      // An offset of 0 would answer the row itself; the binder refuses it.
      QUELT_CHECK(slot.offset != 0, "a row_value moves off its row");
      operation.source = operands[0];
      operation.offset = slot.offset;
      break;
    case WindowFunction::Locf:
      QUELT_CHECK_EQ(operands.size(), std::size_t{1}, "a locf reads its source");
      operation.source = operands[0];
      operation.flag = slot.flag != 0;
      break;
    case WindowFunction::BaselineFlag:
      // The roles go by position: view columns 7, 8 and 3 become date 7, reference 8 and source 3.
      QUELT_CHECK_EQ(operands.size(), std::size_t{3}, "a baseline_flag reads date, reference and source");
      operation.date = operands[0];
      operation.reference = operands[1];
      operation.source = operands[2];
      operation.flag = slot.flag != 0;
      break;
  }

  PlanValueNode lowered;
  lowered.kind = node.kind;
  lowered.display = std::string(node.label);
  const std::span<const std::uint32_t> handlers = plan.node_handler_ids(id);
  lowered.handlers.assign(handlers.begin(), handlers.end());
  // The payload is shared as const, so the window must be complete by now; spec and operation
  // should not be written after this.
  lowered.payload = std::shared_ptr<const WindowNode>(std::move(window));
  return lowered;
}

}  // namespace quelt::resolved
