// The check that a project-function call names its arguments so that they
// fit the function's declared parameters.
#pragma once

#include <cstddef>
#include <expected>
#include <span>

#include "core/ast/ast_node.h"
#include "core/project_calls/project_call_binder.h"

namespace quelt {

struct FunctionDefinition;

// The one failure of the argument check: which rule the call broke is not
// told; the binding of project calls reports it as its own argument failure.
struct CallArgumentMismatch {
  friend bool operator==(const CallArgumentMismatch&, const CallArgumentMismatch&) = default;
};

// The call at `node` bound to function `function` of the project when every
// argument name is new, names a declared parameter (exactly, byte for byte),
// and every parameter without a default value is named.
std::expected<BoundProjectCall, CallArgumentMismatch> match_call_arguments(
    AstNodeId node, std::size_t function, const FunctionDefinition& declaration,
    std::span<const ProjectCallArgument> arguments);

}  // namespace quelt
