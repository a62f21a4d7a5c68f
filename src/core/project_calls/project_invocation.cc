#include "core/project_calls/project_invocation.h"

#include <algorithm>

#include "core/function_definition/function_definition.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

ValueKind returned_kind_of(ColumnType type) {
  switch (type) {
    case ColumnType::Str:
      return ValueKind::Str;
    case ColumnType::Int:
      return ValueKind::Int;
    case ColumnType::Float:
      return ValueKind::Float;
    case ColumnType::Date:
      return ValueKind::Date;
    case ColumnType::DateTime:
      return ValueKind::DateTime;
  }
  internal_error("a declared return type");
}

// The later of the values given under `name`, if any.
const OwnedCell* argument_value(std::span<const std::pair<std::string, OwnedCell>> arguments,
                                std::string_view name) {
  const OwnedCell* found = nullptr;
  for (const auto& [argument, value] : arguments) {
    if (argument == name) found = &value;
  }
  return found;
}

}  // namespace

std::expected<OwnedCell, ProjectCallFailure> invoke_project_function(
    const FunctionDefinition& function, std::string_view call_text,
    std::span<const std::pair<std::string, OwnedCell>> arguments, std::uint64_t reference,
    ProjectFunctionHost& host) {
  const auto fail = [&](InvocationCause cause) {
    return std::unexpected(
        ProjectCallFailure{function.name.text, std::string(call_text), std::move(cause)});
  };

  std::vector<std::string> unknown;
  for (const auto& [name, value] : arguments) {
    const bool declared = std::ranges::any_of(
        function.parameters, [&](const FunctionParameter& parameter) { return parameter.name.text == name; });
    if (!declared) unknown.push_back(name);
  }
  if (!unknown.empty()) {
    std::ranges::sort(unknown);
    const auto [first, last] = std::ranges::unique(unknown);
    unknown.erase(first, last);
    return fail(invocation_cause::UnknownArguments{std::move(unknown)});
  }

  std::vector<HostCallArgument> call_arguments;
  call_arguments.reserve(function.parameters.size());
  for (const FunctionParameter& parameter : function.parameters) {
    const OwnedCell* value = argument_value(arguments, parameter.name.text);
    if (value == nullptr && parameter.default_value) value = &*parameter.default_value;
    if (value == nullptr) return fail(invocation_cause::MissingRequired{parameter.name.text});
    const ValueKind kind = value_kind_of(*value);
    if (kind == ValueKind::Missing) {
      if (!parameter.accepts_missing) return OwnedCell(Missing{});
    } else if (kind != parameter.type) {
      return fail(invocation_cause::ArgumentType{parameter.type, kind, parameter.name.text});
    }
    call_arguments.push_back(HostCallArgument{borrow_cell(*value), parameter.name.text});
  }

  auto returned = host.call_function(reference, call_arguments);
  if (!returned) {
    HostCallFailure& failure = returned.error();
    if (failure.kind == HostCallFailureKind::Raised) {
      return fail(invocation_cause::HostRaised{std::move(failure.message)});
    }
    return fail(invocation_cause::HostUnconvertible{std::move(failure.message)});
  }
  const ValueKind kind = value_kind_of(*returned);
  if (kind == ValueKind::Missing) {
    if (function.may_return_missing) return OwnedCell(Missing{});
    return fail(invocation_cause::UndeclaredMissing{});
  }
  if (kind == ValueKind::Bool) return fail(invocation_cause::ReturnedBoolean{});
  if (kind != returned_kind_of(function.returns)) {
    return fail(invocation_cause::ReturnType{kind, function.returns});
  }
  return std::move(*returned);
}

}  // namespace quelt
