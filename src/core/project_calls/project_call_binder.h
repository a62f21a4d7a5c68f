// The binding of a specification's project function calls to the project's
// functions: each call with its converted arguments, and the answer (the
// bound calls, or one issue per argument, parameter or call that cannot
// bind).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/expression/value_type.h"
#include "core/function_definition/function_entries.h"
#include "core/project_calls/function_signature.h"
#include "core/project_function/host_language.h"
#include "core/value/owned_cell.h"

namespace quelt {

// An argument written as a bare name: the variable it reads.
struct ProjectCallVariable {
  std::string name;
  friend bool operator==(const ProjectCallVariable&, const ProjectCallVariable&) = default;
};

struct ProjectCallArgument {
  std::string name;
  std::string path;  // call path + ".args." + name
  std::variant<OwnedCell, ProjectCallVariable> value;
  friend bool operator==(const ProjectCallArgument&, const ProjectCallArgument&) = default;
};

// One call of a project function, numbered in the order the calls were found.
struct ProjectCallSite {
  std::string path;
  AstNodeId node = 0;
  std::uint64_t call_index = 0;
  std::string function;
  std::vector<ProjectCallArgument> arguments;
  friend bool operator==(const ProjectCallSite&, const ProjectCallSite&) = default;
};

enum class ProjectCallIssueKind : std::uint8_t {
  DuplicateArgument,
  UnknownArgument,
  WrongArgumentType,
  MissingRequiredArgument,
  FunctionNotDefined,
  UnresolvedVariable,
};

// `call` is a position in the list of calls handed over; `position` is the
// argument's position in that call, or for a missing required argument the
// parameter's position in the function's parameters.
struct ProjectCallIssue {
  ProjectCallIssueKind kind = ProjectCallIssueKind::FunctionNotDefined;
  std::size_t call = 0;
  std::size_t position = 0;
  ValueType expected = ValueType::Str;  // WrongArgumentType
  ValueType actual = ValueType::Str;    // WrongArgumentType
  friend bool operator==(const ProjectCallIssue&, const ProjectCallIssue&) = default;
};

// A checked call as the binder keeps it: the call's node and the position
// of its function among the project's functions.
struct BoundProjectCall {
  AstNodeId node = 0;
  std::size_t function = 0;
  friend bool operator==(const BoundProjectCall&, const BoundProjectCall&) = default;
};

// One call resolved: a counted call to the slot of its function among the
// used functions, an uncounted one to its function's position.
struct ResolvedProjectCall {
  bool counted = true;
  std::size_t target = 0;
  AstNodeId node = 0;
  friend bool operator==(const ResolvedProjectCall&, const ResolvedProjectCall&) = default;
};

// The checked calls of one specification: the used functions (ascending
// positions), their signatures (a function's position here is its slot),
// and every call resolved, in call order.
struct ProjectCallBinding {
  std::vector<std::size_t> used;
  std::vector<FunctionSignature> signatures;
  std::vector<ResolvedProjectCall> calls;
  friend bool operator==(const ProjectCallBinding&, const ProjectCallBinding&) = default;
};

namespace project_calls_failure {
// The positions of the functions whose name an earlier one carries.
struct DuplicateFunctions {
  std::vector<std::size_t> functions;
  friend bool operator==(const DuplicateFunctions&, const DuplicateFunctions&) = default;
};
struct CallFindings {
  std::vector<ProjectCallIssue> findings;
  friend bool operator==(const CallFindings&, const CallFindings&) = default;
};
// A used function's signature cannot be prepared.
struct Signature {
  friend bool operator==(const Signature&, const Signature&) = default;
};
// A flag list's length is not the number of calls.
struct FlagCount {
  friend bool operator==(const FlagCount&, const FlagCount&) = default;
};
}  // namespace project_calls_failure

// The alternatives' indexes are the failure codes 0 to 3.
using ProjectCallsFailure =
    std::variant<project_calls_failure::DuplicateFunctions, project_calls_failure::CallFindings,
                 project_calls_failure::Signature, project_calls_failure::FlagCount>;

// The declared names a reference argument may read, with their value kinds.
using ProjectCallScope = std::map<std::string, ValueKind, std::less<>>;

struct ProjectCallOptions {
  // Without a scope no reference is checked and none is typed.
  const ProjectCallScope* scope = nullptr;
  // One flag per call: an uncounted call does not make its function used;
  // without the list every call counts.
  std::optional<std::span<const std::uint8_t>> counted;
  // One flag per call: a waived call skips the reference checks and types
  // none of its references.
  std::optional<std::span<const std::uint8_t>> waived;
  // The run's host language, whose callable the signatures carry.
  std::optional<HostLanguage> language;
};

// The function position a resolved call stands for.
std::size_t resolved_function_position(const ProjectCallBinding& binding,
                                       const ResolvedProjectCall& call);

// Binds each call to the function of its name (compared byte for byte),
// marks the used functions and prepares their signatures. Findings come
// call by call: an undefined function alone; else the unknown references
// (names without "." that the scope lacks), then the argument findings.
std::expected<ProjectCallBinding, ProjectCallsFailure> bind_project_function_calls(
    std::span<const FunctionDefinition> functions, std::span<const ProjectCallSite> calls,
    const ProjectCallOptions& options = {});

// The issues of one call (its position `call`) against its function, each
// argument in written order (a repeated name, then a name no parameter has,
// then a type other than the parameter's; a literal of unknown type, such
// as missing, never differs), then each required parameter no argument
// names. No widening: an int argument for a float parameter differs.
// A reference takes the kind `scope` gives its written name, and is of
// unknown type without a scope or a name the scope lacks.
std::vector<ProjectCallIssue> check_call_arguments(const FunctionDefinition& function,
                                                   std::size_t call,
                                                   std::span<const ProjectCallArgument> arguments,
                                                   const ProjectCallScope* scope = nullptr);

std::optional<FunctionSignatureFault> check_function_signature(const FunctionDefinition& function);

// The signature of a function for calls in `language`, or its first fault.
std::expected<FunctionSignature, FunctionSignatureFault> prepare_function_signature(
    const FunctionDefinition& function, std::optional<HostLanguage> language);

// The positions of the functions whose name an earlier function already
// carries (names compared byte for byte), in order: the project refuses
// each of them before any of its specifications is checked.
std::vector<std::size_t> duplicate_function_positions(std::span<const FunctionDefinition> functions);

}  // namespace quelt
