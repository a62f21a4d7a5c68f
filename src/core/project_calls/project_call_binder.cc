#include "core/project_calls/project_call_binder.h"

#include <map>
#include <set>
#include <string_view>

#include "core/function_definition/function_checks.h"
#include "core/function_definition/function_definition.h"

namespace quelt {
namespace {

// A literal's kind; a missing literal and a reference (whose type the
// binding of the row resolves later) have none.
std::optional<ValueKind> call_argument_kind(const ProjectCallArgument& argument) {
  const auto* cell = std::get_if<OwnedCell>(&argument.value);
  if (cell == nullptr) return std::nullopt;
  const ValueKind kind = value_kind_of(*cell);
  if (kind == ValueKind::Missing) return std::nullopt;
  return kind;
}

}  // namespace

std::vector<std::size_t> duplicate_function_positions(
    std::span<const FunctionDefinition> functions) {
  std::vector<std::size_t> positions;
  std::set<std::string_view> seen;
  for (std::size_t position = 0; position < functions.size(); ++position) {
    if (!seen.insert(functions[position].name.text).second) positions.push_back(position);
  }
  return positions;
}

std::vector<ProjectCallIssue> check_call_arguments(const FunctionDefinition& function,
                                                   std::size_t call,
                                                   std::span<const ProjectCallArgument> arguments) {
  std::vector<ProjectCallIssue> issues;
  const auto issue = [&](ProjectCallIssueKind kind, std::size_t position) -> ProjectCallIssue& {
    ProjectCallIssue& added = issues.emplace_back();
    added.kind = kind;
    added.call = call;
    added.position = position;
    return added;
  };
  std::set<std::string_view> named;
  for (std::size_t argument_idx = 0; argument_idx < arguments.size(); ++argument_idx) {
    const ProjectCallArgument& argument = arguments[argument_idx];
    if (!named.insert(argument.name).second) {
      issue(ProjectCallIssueKind::DuplicateArgument, argument_idx);
    }
    const FunctionParameter* parameter = nullptr;
    for (const FunctionParameter& declared : function.parameters) {
      if (declared.name.text == argument.name) {
        parameter = &declared;
        break;
      }
    }
    if (parameter == nullptr) {
      issue(ProjectCallIssueKind::UnknownArgument, argument_idx);
      continue;
    }
    const std::optional<ValueKind> kind = call_argument_kind(argument);
    if (kind && *kind != parameter->type) {
      ProjectCallIssue& mismatch = issue(ProjectCallIssueKind::WrongArgumentType, argument_idx);
      mismatch.expected = value_type_of_value_kind(parameter->type).value_or(ValueType::Str);
      mismatch.actual = value_type_of_value_kind(*kind).value_or(ValueType::Str);
    }
  }
  for (std::size_t parameter_idx = 0; parameter_idx < function.parameters.size(); ++parameter_idx) {
    const FunctionParameter& parameter = function.parameters[parameter_idx];
    if (parameter.required && !named.contains(parameter.name.text)) {
      issue(ProjectCallIssueKind::MissingRequiredArgument, parameter_idx);
    }
  }
  return issues;
}

std::optional<FunctionSignatureFault> check_function_signature(const FunctionDefinition& function) {
  if (function.name.text.empty()) return FunctionSignatureFault{0, 0};
  std::set<std::string_view> names;
  for (std::size_t parameter_idx = 0; parameter_idx < function.parameters.size(); ++parameter_idx) {
    const FunctionParameter& parameter = function.parameters[parameter_idx];
    if (!is_identifier(parameter.name.text)) {
      return FunctionSignatureFault{2, parameter_idx};
    }
    if (!names.insert(parameter.name.text).second) return FunctionSignatureFault{3, parameter_idx};
    // A required parameter's default is never part of its signature.
    if (!parameter.required &&
        (!parameter.default_value || !parameter_default_fits(parameter, *parameter.default_value))) {
      return FunctionSignatureFault{6, parameter_idx};
    }
  }
  return std::nullopt;
}

ProjectCallBinding bind_project_function_calls(
    std::span<const FunctionDefinition> functions, std::span<const ProjectCallSite> calls,
    std::optional<std::span<const std::uint64_t>> counts) {
  if (counts && counts->size() != calls.size()) return ProjectCallBindingRefused{};
  if (!duplicate_function_positions(functions).empty()) return ProjectCallBindingRefused{};
  std::map<std::string_view, std::size_t> by_name;
  for (std::size_t function_idx = 0; function_idx < functions.size(); ++function_idx) {
    by_name.emplace(functions[function_idx].name.text, function_idx);
  }

  std::vector<bool> used(functions.size(), false);
  std::vector<ProjectCallIssue> issues;
  std::vector<BoundProjectCall> bound;
  bound.reserve(calls.size());
  for (std::size_t call_idx = 0; call_idx < calls.size(); ++call_idx) {
    const ProjectCallSite& call = calls[call_idx];
    const auto found = by_name.find(call.function);
    if (found == by_name.end()) {
      ProjectCallIssue& undefined = issues.emplace_back();
      undefined.kind = ProjectCallIssueKind::FunctionNotDefined;
      undefined.call = call_idx;
      continue;
    }
    if (!counts || (*counts)[call_idx] > 0) used[found->second] = true;
    for (ProjectCallIssue& issue :
         check_call_arguments(functions[found->second], call_idx, call.arguments)) {
      issues.push_back(issue);
    }
    bound.push_back(BoundProjectCall{call.node, found->second});
  }
  if (!issues.empty()) return issues;
  for (std::size_t function_idx = 0; function_idx < functions.size(); ++function_idx) {
    if (used[function_idx] && check_function_signature(functions[function_idx])) {
      return ProjectCallBindingRefused{};
    }
  }
  return bound;
}

}  // namespace quelt
