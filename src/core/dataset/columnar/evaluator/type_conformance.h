// A binding's evaluated column brought to the declared type of its target
// column, with the binding's declared `unconvertible` value in place of a
// cell that does not convert.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/plan/plan_records.h"

namespace quelt {

struct ColumnEvaluationContext;
struct RunState;

// The column comes back as it is when it is all missing or already of the
// declared kind; a bool or mixed column never fits and is converted cell by
// cell. The first cell that does not convert fails with the conversion
// failure at "columns." + the column's name, unless the binding declares an
// `unconvertible` value: that value, converted, takes the cell's place (one
// use of its handler counted per cell) and its own failure to convert is
// reported at the handler's name.
std::expected<ColumnBuffer, ExecutionError> conform_column_type(
    RunState& run, const ColumnEvaluationContext& context, BindingId binding, ColumnBuffer column,
    std::span<const std::uint64_t> rows);

}  // namespace quelt
