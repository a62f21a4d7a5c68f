/*
 * Brings an evaluated column to its target's declared type, doing as little as it can. The kind of
 * the whole buffer is tried first, then the kind of each cell, and only a cell that fits neither
 * way is converted. When that fails, the binding's handler decides between a substitute and an
 * error. Cells are handled in row order, so the first failing row is the one reported.
 */
#include "core/dataset/columnar/evaluator/type_conformance.h"

#include <string>

#include "core/conversion/conversion_diagnostic.h"
#include "core/conversion/scalar_conversion.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/plan/handlers.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {
namespace {

// Judges a buffer by its storage alone, without reading cells. Bool and Owned answer false for
// every target type, which sends those columns through the loop over the cells.
bool conformance_buffer_fits(BufferVariant variant, ColumnType type) {
  switch (variant) {
    case BufferVariant::AllMissing:
      return true;
    case BufferVariant::Int:
      return type == ColumnType::Int;
    case BufferVariant::Float:
      return type == ColumnType::Float;
    case BufferVariant::Date:
      return type == ColumnType::Date;
    case BufferVariant::DateTime:
      return type == ColumnType::DateTime;
    case BufferVariant::Text:
      return type == ColumnType::Str;
    case BufferVariant::Bool:
    case BufferVariant::Owned:
      return false;
  }
  internal_error("a buffer variant in range");
}

// The same table for a single cell. It lets a mixed column keep the cells that already have the
// target type and convert just the others.
bool conformance_cell_fits(const CellRef& cell, ColumnType type) {
  switch (cell_kind(cell)) {
    case CellKind::Missing:
      return true;
    case CellKind::Str:
      return type == ColumnType::Str;
    case CellKind::Int:
      return type == ColumnType::Int;
    case CellKind::Float:
      return type == ColumnType::Float;
    case CellKind::Date:
      return type == ColumnType::Date;
    case CellKind::DateTime:
      return type == ColumnType::DateTime;
    case CellKind::Bool:
      return false;
  }
  internal_error("a cell is one of seven kinds");
}

// `where` is used twice, so the diagnostic is built from it before it is moved into the failure.
ExecutionError conformance_failure(const RunState& run, const ColumnEvaluationContext& context,
                                   const ScalarConversion& conversion, std::string where,
                                   std::uint64_t row) {
  Diagnostic diagnostic = new_conversion_context(conversion, where);
  return ExecutionError(
      execution_failure::Conversion{std::move(diagnostic), std::move(where),
                                    read_complete_row_key(*run.plan, context, row), row});
}

}  // namespace

std::expected<ColumnBuffer, ExecutionError> conform_column_type(
    RunState& run, const ColumnEvaluationContext& context, BindingId binding_id, ColumnBuffer column,
    std::span<const std::uint64_t> rows) {
  const PlanBinding binding = run.plan->binding(binding_id);
  const PlanRegion region = run.plan->region(context.region);
  // Must hold before the subtraction, which is unsigned: column 3 in a region that starts at 4
  // would wrap to a huge position instead of -1.
  QUELT_CHECK(binding.column.value >= region.first_column, "a binding's column lies in its region");
  const std::uint64_t position = binding.column.value - region.first_column;
  QUELT_CHECK_LT(position, region.columns.size(), "a binding's column lies in its region");
  const FieldDescriptor& target = region.columns[position];
  if (conformance_buffer_fits(column.variant(), target.type)) return column;
  QUELT_CHECK_EQ(column.rows(), rows.size(), "one evaluated cell per row");
  ColumnBuffer conformed;
  for (std::uint64_t index = 0; index < rows.size(); ++index) {
    const CellRef cell = read_column_cell(column, index);
    if (conformance_cell_fits(cell, target.type)) {
      push_column_cell(conformed, cell);
      continue;
    }
    ScalarConversion converted = convert_scalar(own_cell(cell), target.type);
    if (converted.converted()) {
      push_owned_cell(conformed, std::move(converted).take_cell());
      continue;
    }
    // An empty handler name means the binding declares no substitute, so the cell's own conversion
    // failure ends the column.
    if (binding.unconvertible_handler.empty()) {
      return std::unexpected(
          conformance_failure(run, context, converted, "columns." + target.name, rows[index]));
    }
    if (binding.unconvertible_handler_index) {
      QUELT_RETURN_IF_ERROR(count_handler_use(run.handlers, run.plan->handlers(),
                                              *binding.unconvertible_handler_index));
    }
    // A handler declared without a value stands for a missing cell, which goes through the same
    // conversion as a declared value.
    const OwnedCell substitute =
        binding.unconvertible_value != nullptr ? *binding.unconvertible_value : OwnedCell{Missing{}};
    // The substitute is converted anew for each failing cell and reported under the handler's
    // name, so a wrong substitute shows up only once some cell needs it.
    ScalarConversion replaced = convert_scalar(substitute, target.type);
    if (!replaced.converted()) {
      return std::unexpected(conformance_failure(
          run, context, replaced, std::string(binding.unconvertible_handler), rows[index]));
    }
    push_owned_cell(conformed, std::move(replaced).take_cell());
  }
  run.buffers.reclaim(std::move(column));
  return conformed;
}

}  // namespace quelt
