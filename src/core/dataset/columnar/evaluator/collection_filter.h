// The one value that the source rows of an output row agree on: a frame row
// may stand for several source rows (a driver row with its collection), and
// a field read through the collection must give one value. Rows may be
// filtered first; differing values are resolved by an order rule, or fail.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/plan/collection_request.h"

namespace quelt {

struct ColumnEvaluationContext;
struct RunState;

// The value of the request's column over the source rows of frame row
// `row` (in the context's source view; inside a derivation, over the one
// block row the frame row stands for), after the filter: Missing when no
// row is kept or every kept cell is missing; the value when the present
// cells hold one distinct value (0.0 and -0.0 are one value, the first cell
// read is answered); otherwise the order rule's choice, or the
// multiple-values failure with the row's key and the number of values.
std::expected<OwnedCell, ExecutionError> evaluate_collection_filter(
    RunState& run, const ColumnEvaluationContext& context, const CollectionRequest& request,
    std::uint64_t row);

}  // namespace quelt
