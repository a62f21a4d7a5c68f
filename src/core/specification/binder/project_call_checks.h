// The project function calls of one specification checked against the
// project's functions before any data is read: each call's shape and literal
// arguments, whether its function exists and is implemented in the project's
// host language, then the binding of the calls to the project's functions.
// Every problem is a FunctionFinding; findings come in call order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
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

// One bound call as the later checks read it: its rendered spec path, its
// function and its arguments in written order, an argument written as a
// bare name with the name it reads.
struct BoundCallArgument {
  std::string name;
  std::optional<std::string> reference;
  friend bool operator==(const BoundCallArgument&, const BoundCallArgument&) = default;
};
struct BoundCallRecord {
  std::string spec_path;
  std::string function;
  std::vector<BoundCallArgument> arguments;
  friend bool operator==(const BoundCallRecord&, const BoundCallRecord&) = default;
};

struct CheckedProjectCalls {
  std::vector<BoundProjectCall> calls;
  // One record per bound call, in the same order.
  std::vector<BoundCallRecord> records;
  // Each sorted by node id: the call's position in `calls`, and the
  // position of its function among the project's functions.
  std::vector<std::pair<AstNodeId, std::size_t>> calls_by_node;
  std::vector<std::pair<AstNodeId, std::size_t>> functions_by_node;

  // The position of the call the node writes, if it writes a bound one.
  std::optional<std::size_t> call_at(AstNodeId node) const;
};

// The bound calls, or the (non-empty) findings.
using ProjectCallCheck = std::variant<CheckedProjectCalls, std::vector<FunctionFinding>>;

// PlanError Internal for a project that carries two functions of one name
// (the project refuses it first, see duplicate_function_positions) and for a
// binding that fails as a whole. `counts`, when given, holds one use count
// per call that binds (see bind_project_function_calls).
std::expected<ProjectCallCheck, PlanError> check_project_function_calls(
    const Specification& specification, const ProjectFunctions& functions,
    std::optional<std::span<const std::uint64_t>> counts = std::nullopt);

// The value of a call argument written as a literal; none for an argument
// written otherwise, or a literal the call check refuses.
std::optional<OwnedCell> project_call_literal(const AstTree& tree, AstNodeId node);

// Appends the Scalar finding of one argument (or of the call's shape, with
// no argument) to a call's pending findings.
void push_scalar_finding(std::vector<FunctionFinding>& pending, std::string_view path,
                         std::string_view function, std::optional<std::string_view> argument,
                         ScalarFailure kind, std::optional<std::string> literal);

}  // namespace quelt::binder
