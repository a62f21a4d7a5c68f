// One call of a project function for one row: the row's arguments matched
// to the declared parameters, the call through the host, and the returned
// value checked against the declaration. No argument is converted from one
// kind to another.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/value/owned_cell.h"

namespace quelt {

struct FunctionDefinition;

// An argument as the host receives it, one per declared parameter in
// declaration order; a text borrows the caller's argument or the default.
struct HostCallArgument {
  CellRef value;
  std::string_view parameter;
};

// The two ways a host call can fail: the function raised an error, or its
// value could not be brought back.
enum class HostCallFailureKind : std::uint8_t { Raised, Unconvertible };
struct HostCallFailure {
  HostCallFailureKind kind = HostCallFailureKind::Raised;
  std::string message;
  friend bool operator==(const HostCallFailure&, const HostCallFailure&) = default;
};

// The host side of a project function call; `reference` tells which function.
class ProjectFunctionHost {
 public:
  virtual std::expected<OwnedCell, HostCallFailure> call_function(
      std::uint64_t reference, std::span<const HostCallArgument> arguments) = 0;

 protected:
  ~ProjectFunctionHost() = default;
};

namespace invocation_cause {
// Argument names that match no parameter, sorted bytewise.
struct UnknownArguments {
  std::vector<std::string> names;
  friend bool operator==(const UnknownArguments&, const UnknownArguments&) = default;
};
// "a required argument was not supplied"
struct MissingRequired {
  std::string parameter;
  friend bool operator==(const MissingRequired&, const MissingRequired&) = default;
};
struct ArgumentType {
  ValueKind declared = ValueKind::Str;
  ValueKind actual = ValueKind::Str;
  std::string parameter;
  friend bool operator==(const ArgumentType&, const ArgumentType&) = default;
};
struct HostRaised {
  std::string message;
  friend bool operator==(const HostRaised&, const HostRaised&) = default;
};
struct HostUnconvertible {
  std::string message;
  friend bool operator==(const HostUnconvertible&, const HostUnconvertible&) = default;
};
// "a binding returned a Boolean"
struct ReturnedBoolean {
  friend bool operator==(const ReturnedBoolean&, const ReturnedBoolean&) = default;
};
// "an invoked binding returned an undeclared missing"
struct UndeclaredMissing {
  friend bool operator==(const UndeclaredMissing&, const UndeclaredMissing&) = default;
};
struct ReturnType {
  ValueKind returned = ValueKind::Str;
  ColumnType declared = ColumnType::Str;
  friend bool operator==(const ReturnType&, const ReturnType&) = default;
};
}  // namespace invocation_cause

// The causes in the order of their codes, 0 to 7.
using InvocationCause =
    std::variant<invocation_cause::UnknownArguments, invocation_cause::MissingRequired,
                 invocation_cause::ArgumentType, invocation_cause::HostRaised,
                 invocation_cause::HostUnconvertible, invocation_cause::ReturnedBoolean,
                 invocation_cause::UndeclaredMissing, invocation_cause::ReturnType>;

struct ProjectCallFailure {
  std::string function;
  std::string call;
  InvocationCause cause;
  friend bool operator==(const ProjectCallFailure&, const ProjectCallFailure&) = default;
};

// Calls `function` for one row with `arguments` (a name given twice keeps
// its later value). Unknown argument names fail before anything else. A
// parameter left out takes its default, or fails without one. A missing
// argument for a parameter that does not accept missing makes the call
// answer missing without calling the host, whatever the later arguments
// hold.
std::expected<OwnedCell, ProjectCallFailure> invoke_project_function(
    const FunctionDefinition& function, std::string_view call_text,
    std::span<const std::pair<std::string, OwnedCell>> arguments, std::uint64_t reference,
    ProjectFunctionHost& host);

}  // namespace quelt
