// The inputs a run was handed, checked against the plan's driver sources
// before anything is read from them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "core/dataset/columnar/buffers/execution_error.h"

namespace quelt {

class PlanView;
class RowSource;

// Each input the plan reads, in plan order (the primary input, then the
// extra inputs), must be supplied and be the table the plan was built for:
// the same number of columns and, column by column, the same name bytes and
// the same type. The first that is not ends the check with InputUnavailable
// carrying its position (0 the primary input, i + 1 the extra input i).
// Tables beyond the plan's inputs are not read and not checked.
std::expected<void, ExecutionError> check_plan_inputs(const PlanView& plan,
                                                      const RowSource& primary,
                                                      std::span<const RowSource* const> extras);

// The number of extra inputs the plan reads: the output region's driver
// sources after the first, less its pair relations, which are built by the
// run rather than supplied.
std::uint64_t expected_extra_inputs(const PlanView& plan);

}  // namespace quelt
