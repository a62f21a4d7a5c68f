// The project function calls of one specification checked against the
// project's functions before any data is read: each call's shape and literal
// arguments, whether its function exists and is implemented in the project's
// host language, then the binding of the calls by the project's call binder.
// Every problem is a FunctionFinding; findings come in call order.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/ast/ast_node.h"
#include "core/expression/binding_findings.h"
#include "core/project_calls/project_call_binder.h"
#include "core/project_function/host_language.h"
#include "core/specification/plan_error.h"

namespace quelt {
struct Specification;
struct FunctionDefinition;
}  // namespace quelt

namespace quelt::binder {

struct ProjectFunctions {
  std::span<const FunctionDefinition> definitions;
  // The host language the project's functions run in; none skips the
  // implementation check.
  std::optional<HostLanguage> language;
  // Set when the specification is checked without a project: an unknown
  // function is then reported as NoProject.
  bool no_project = false;
};

struct CheckedProjectCalls {
  std::vector<BoundProjectCall> calls;
  // Each sorted by node id: the call's position in `calls`, and the
  // position of its function among the project's functions.
  std::vector<std::pair<AstNodeId, std::size_t>> calls_by_node;
  std::vector<std::pair<AstNodeId, std::size_t>> functions_by_node;
};

// The bound calls, or the (non-empty) findings.
using ProjectCallCheck = std::variant<CheckedProjectCalls, std::vector<FunctionFinding>>;

// PlanError Internal for a project that carries two functions of one name
// (the project refuses it first, see duplicate_function_positions) and for a
// binder answer that names no call or argument of the list handed over.
std::expected<ProjectCallCheck, PlanError> check_project_function_calls(
    const Specification& specification, const ProjectFunctions& functions,
    ProjectCallBinder& binder);

// Appends the Scalar finding of one argument (or of the call's shape, with
// no argument) to a call's pending findings.
void push_scalar_finding(std::vector<FunctionFinding>& pending, std::string_view path,
                         std::string_view function, std::optional<std::string_view> argument,
                         ScalarFailure kind, std::optional<std::string> literal);

}  // namespace quelt::binder
