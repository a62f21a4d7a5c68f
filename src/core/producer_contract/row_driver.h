// Two facts the contract build decides before the inputs are checked: that
// a root filter did not stop compiling at a limit, and which input drives
// the rows of a specification with row declarations.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/ast/spec_error.h"

namespace quelt {

struct Specification;
struct IntermediateDeclaration;

// A root filter whose expression stopped compiling at a limit fails with
// that limit at the filter's spec path; a filter node that is no expression
// is the bare refusal.
std::expected<void, SpecError> check_specification_filter(const Specification& specification);

// The driver of the first row declaration; every row is validated in order
// and the first that fails ends the step. An intermediate drives rows only
// as a plain read of an input: one that declares options or reads no input
// fails with IntermediateDriverInvalid at the row's ".dataset". Any other
// failure is the bare refusal.
std::expected<std::string, SpecError> resolve_row_driver(const Specification& specification);

// The options an intermediate declares, as a row driver may not: "key",
// "between", "order_by", "keep", "nearest", "require_match", in this order.
std::vector<std::string> declared_lookup_options(const IntermediateDeclaration& intermediate);

}  // namespace quelt
