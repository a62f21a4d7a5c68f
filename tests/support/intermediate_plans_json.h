// The planned intermediates of a specification, or the error that refused
// them, as compact JSON for fixture comparisons: per plan its id, source,
// key operand forms, order terms with their nulls-first flags and the reads
// of its derivations.
#pragma once

#include <expected>
#include <string>

#include "core/ast/spec_error.h"
#include "core/specification/intermediates/intermediate_plan.h"

namespace quelt::testing {

std::string intermediate_plans_json(const IntermediatePlans& plans);
std::string spec_error_json(const SpecError& error);
std::string intermediate_order_json(const std::expected<IntermediatePlans, SpecError>& result);

}  // namespace quelt::testing
