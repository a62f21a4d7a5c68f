// What a specification's project function calls hand to the project's call
// binder: each call with its converted arguments, and what the binder answers
// (the bound calls, or one issue per argument, parameter or call it cannot
// bind). The project's call binder implements ProjectCallBinder.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The binder answered in a form the caller does not know.
struct ProjectCallBindingRefused {};

using ProjectCallBinding = std::variant<std::vector<BoundProjectCall>, std::vector<ProjectCallIssue>,
                                        ProjectCallBindingRefused>;

class ProjectCallBinder {
 public:
  virtual ~ProjectCallBinder() = default;
  virtual ProjectCallBinding bind_project_function_calls(
      std::span<const FunctionDefinition> functions, std::span<const ProjectCallSite> calls) = 0;
};

// The positions of the functions whose name an earlier function already
// carries (names compared byte for byte), in order: the project refuses
// each of them before any of its specifications is checked.
std::vector<std::size_t> duplicate_function_positions(std::span<const FunctionDefinition> functions);

}  // namespace quelt
