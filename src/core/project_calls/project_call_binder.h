// The binding of a specification's project function calls to the project's
// functions: each call with its converted arguments, and the answer (the
// bound calls, or one issue per argument, parameter or call that cannot
// bind).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/ast/ast_node.h"
#include "core/expression/value_type.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct FunctionDefinition;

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

struct BoundProjectCall {
  AstNodeId node = 0;
  std::size_t function = 0;  // position among the project's functions
  friend bool operator==(const BoundProjectCall&, const BoundProjectCall&) = default;
};

// The binding failed as a whole: two functions share a name, the use
// counts are not one per call, or a used function's signature cannot be
// prepared.
struct ProjectCallBindingRefused {
  friend bool operator==(const ProjectCallBindingRefused&,
                         const ProjectCallBindingRefused&) = default;
};

using ProjectCallBinding = std::variant<std::vector<BoundProjectCall>, std::vector<ProjectCallIssue>,
                                        ProjectCallBindingRefused>;

// Binds each call to the function of its name (compared byte for byte).
// `counts`, when given, holds one use count per call: a function whose
// calls are all unused is not prepared. Issues come call by call: an
// undefined function alone, else the call's argument issues. Reference
// arguments are not resolved here, so they are of unknown type.
ProjectCallBinding bind_project_function_calls(
    std::span<const FunctionDefinition> functions, std::span<const ProjectCallSite> calls,
    std::optional<std::span<const std::uint64_t>> counts = std::nullopt);

// The issues of one call (its position `call`) against its function, each
// argument in written order (a repeated name, then a name no parameter has,
// then a type other than the parameter's; a literal of unknown type, such
// as missing, never differs), then each required parameter no argument
// names. No widening: an int argument for a float parameter differs.
std::vector<ProjectCallIssue> check_call_arguments(const FunctionDefinition& function,
                                                   std::size_t call,
                                                   std::span<const ProjectCallArgument> arguments);

// Why a used function cannot be called: 0 an empty name, 2 a parameter
// name that is no identifier, 3 a parameter name given twice, 6 a default
// that does not fit its parameter (a missing default fits only a
// parameter that accepts missing, any other must be of the parameter's
// type exactly), with the parameter's position (0 for the name).
struct FunctionSignatureFault {
  std::uint8_t code = 0;
  std::size_t parameter = 0;
  friend bool operator==(const FunctionSignatureFault&, const FunctionSignatureFault&) = default;
};
std::optional<FunctionSignatureFault> check_function_signature(const FunctionDefinition& function);

// The positions of the functions whose name an earlier function already
// carries (names compared byte for byte), in order: the project refuses
// each of them before any of its specifications is checked.
std::vector<std::size_t> duplicate_function_positions(std::span<const FunctionDefinition> functions);

}  // namespace quelt
