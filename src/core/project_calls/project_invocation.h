// One call of a project function: the supplied arguments matched to the
// prepared parameters, the call through the host port, and the returned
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

#include "core/host_port/host_port.h"
#include "core/value/owned_cell.h"

namespace quelt {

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
// The host failed the call; the failure is the host's.
struct HostRaised {
  HostFailureRef failure;
  friend bool operator==(const HostRaised&, const HostRaised&) = default;
};
// The host cannot hand back the result.
struct HostUnconvertible {
  HostFailureRef report;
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

// A failed call of a project function: its name, the callable that was
// called, and the cause (its index is the failure reason, 0 to 7).
struct ProjectCallFailure {
  std::string function;
  std::string call;
  InvocationCause cause;
  friend bool operator==(const ProjectCallFailure&, const ProjectCallFailure&) = default;
};

// The failure reason of a call, 0 to 7.
inline std::uint8_t call_failure_reason(const ProjectCallFailure& failure) {
  return static_cast<std::uint8_t>(failure.cause.index());
}
// The host payload of reasons 3 and 4; none for the others.
const HostFailure* call_failure_payload(const ProjectCallFailure& failure);

// One supplied argument; a call's arguments are sorted by name, unique.
struct NamedCallArgument {
  std::string_view name;
  CellRef value;
};

// The state of one call: the host and observer, the function's binding, the
// count of host invocations and the flag a test case's observation keeps.
struct ProjectCallContext {
  HostContext host;
  HostBinding binding;
  HostCallStage stage = HostCallStage::Execution;
  std::uint64_t invocations = 0;
  bool* invoked = nullptr;
};

struct FunctionSignature;

// Calls the function for one set of arguments. Unknown argument names fail
// first (sorted). A parameter left out takes its default, or fails without
// one. A missing argument for a parameter that does not accept missing
// makes the call answer missing without invoking the host, whatever the
// later arguments hold. The returned value must be of exactly the declared
// kind; missing only when the function may return it.
std::expected<OwnedCell, ProjectCallFailure> invoke_project_function(
    const FunctionSignature& signature, std::span<const NamedCallArgument> arguments,
    ProjectCallContext& context);

}  // namespace quelt
