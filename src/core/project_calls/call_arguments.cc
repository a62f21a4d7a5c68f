/*
 * Checks one project call's argument names in two passes: the first refuses a repeated or
 * undeclared name, the second a parameter without a default that no argument named.
 */
#include "core/project_calls/call_arguments.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "core/function_definition/function_definition.h"

namespace quelt {

std::expected<BoundProjectCall, CallArgumentMismatch> match_call_arguments(
    AstNodeId node, std::size_t function, const FunctionDefinition& declaration,
    std::span<const ProjectCallArgument> arguments) {
  const auto declared = [&](std::string_view name) {
    return std::ranges::any_of(declaration.parameters, [&](const FunctionParameter& parameter) {
      return parameter.name.text == name;
    });
  };
  // The set holds views into the arguments' own names, which outlive it; with arguments a, a the
  // second insert fails and ends the check.
  std::set<std::string_view> named;
  for (const ProjectCallArgument& argument : arguments) {
    if (!named.insert(argument.name).second) return std::unexpected(CallArgumentMismatch{});
    if (!declared(argument.name)) return std::unexpected(CallArgumentMismatch{});
  }
  for (const FunctionParameter& parameter : declaration.parameters) {
    if (parameter.default_value) continue;
    if (!named.contains(parameter.name.text)) return std::unexpected(CallArgumentMismatch{});
  }
  return BoundProjectCall{node, function};
}

}  // namespace quelt
