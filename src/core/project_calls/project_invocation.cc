/*
 * Carries out one call of a project function against its prepared signature. The arguments are
 * matched and checked first, then the host is invoked once, and its answer is checked against the
 * declared return. Every failure passes through one helper that adds the function's name and
 * callable to the cause. The context's counter, flag and observer are touched only once all
 * arguments have passed.
 */
#include "core/project_calls/project_invocation.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/internal_error.h"
#include "core/project_calls/project_call_binder.h"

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
  // The switch has no default and returns for each listed type; only a value outside them ends up
  // here.
  internal_error("a declared return type");
}

}  // namespace

// The pointer is borrowed from the reference held in the failure, so the failure must outlive its
// use.
const HostFailure* call_failure_payload(const ProjectCallFailure& failure) {
  if (const auto* raised = std::get_if<invocation_cause::HostRaised>(&failure.cause)) {
    return raised->failure.get();
  }
  if (const auto* refused = std::get_if<invocation_cause::HostUnconvertible>(&failure.cause)) {
    return refused->report.get();
  }
  return nullptr;
}

std::expected<OwnedCell, ProjectCallFailure> invoke_project_function(
    const FunctionSignature& signature, std::span<const NamedCallArgument> arguments,
    ProjectCallContext& context) {
  const auto fail = [&](InvocationCause cause) {
    return std::unexpected(
        ProjectCallFailure{signature.name, signature.callable, std::move(cause)});
  };
  const auto parameter_named = [&](std::string_view name) -> const SignatureParameter* {
    for (const SignatureParameter& parameter : signature.params) {
      if (parameter.name == name) return &parameter;
    }
    return nullptr;
  };

  // The arguments come sorted by name, so the unknown names do too.
  std::vector<std::string> unknown;
  // All unknown names are gathered before failing, and before any parameter is looked at, so they
  // win over a missing or mistyped argument.
  for (const NamedCallArgument& argument : arguments) {
    if (parameter_named(argument.name) == nullptr) unknown.emplace_back(argument.name);
  }
  if (!unknown.empty()) {
    std::ranges::sort(unknown);
    return fail(invocation_cause::UnknownArguments{std::move(unknown)});
  }

  // Few parameters: a small buffer on the stack spares the common call an
  // allocation.
  constexpr std::size_t kInlineArguments = 8;
  std::array<HostArgument, kInlineArguments> inline_arguments;
  std::vector<HostArgument> spilled;
  // Eight parameters still fit the array; nine go to the vector, which is reserved once for all of
  // them.
  const bool inline_fits = signature.params.size() <= kInlineArguments;
  if (!inline_fits) spilled.reserve(signature.params.size());
  std::size_t count = 0;
  // Walking the parameters, not the arguments, gives the host its arguments in declared order,
  // whatever order they were supplied in.
  for (const SignatureParameter& parameter : signature.params) {
    std::optional<CellRef> value;
    for (const NamedCallArgument& argument : arguments) {
      if (argument.name == parameter.name) {
        value = argument.value;
        break;
      }
    }
    // The default is used only when the argument was left out; a supplied missing value does not
    // fall back to it.
    if (!value && parameter.default_value) value = borrow_cell(*parameter.default_value);
    if (!value) return fail(invocation_cause::MissingRequired{parameter.name});
    const ValueKind kind = value_kind_of(*value);
    if (kind == ValueKind::Missing) {
      // Parameter order matters here: if the first is missing and the second mistyped, the call
      // answers missing, but the other way round it fails with ArgumentType.
      if (!parameter.accepts_missing) return OwnedCell(Missing{});
    } else if (kind != parameter.type) {
      return fail(invocation_cause::ArgumentType{parameter.type, kind, parameter.name});
    }
    const HostArgument passed{*value, parameter.implementation_name};
    if (inline_fits) {
      inline_arguments[count] = passed;
    } else {
      spilled.push_back(passed);
    }
    ++count;
  }

  // Counted before the host runs, so an invocation that fails is included. The flag is only ever
  // set, never cleared, so it can gather over several calls.
  ++context.invocations;
  if (context.invoked != nullptr) *context.invoked = true;
  FunctionCallObserver* observer = context.host.observer;
  if (observer != nullptr) observer->function_call_entered(signature.name, context.stage);
  HostInvocation answer =
      invoke_binding(*context.host.port, context.binding,
                     inline_fits ? std::span<const HostArgument>(inline_arguments.data(), count)
                                 : std::span<const HostArgument>(spilled));
  auto* value = std::get_if<OwnedCell>(&answer);
  if (observer != nullptr) {
    // The last argument tells only whether the host gave a value; that value may still be refused
    // by the checks below.
    observer->function_call_returned(signature.name, context.stage, value != nullptr);
  }
  if (auto* failure = std::get_if<HostFailureRef>(&answer)) {
    return fail(invocation_cause::HostRaised{std::move(*failure)});
  }
  if (auto* refused = std::get_if<HostResultRefused>(&answer)) {
    return fail(invocation_cause::HostUnconvertible{std::move(refused->report)});
  }
  // The dereference relies on the two returns above having dealt with every answer that holds no
  // value.
  const ValueKind kind = value_kind_of(*value);
  if (kind == ValueKind::Missing) {
    if (signature.may_return_missing) return OwnedCell(Missing{});
    return fail(invocation_cause::UndeclaredMissing{});
  }
  // No declared type maps to Bool, so without this line a Boolean would be reported as a plain
  // ReturnType mismatch.
  if (kind == ValueKind::Bool) return fail(invocation_cause::ReturnedBoolean{});
  if (kind != returned_kind_of(signature.returns)) {
    return fail(invocation_cause::ReturnType{kind, signature.returns});
  }
  return std::move(*value);
}

}  // namespace quelt
