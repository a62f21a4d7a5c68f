/*
 * Checks project calls against the functions they name and turns them into a binding that later
 * steps can index. bind_project_function_calls runs in two phases: it first gathers the findings
 * of all calls and stops if there are any, then prepares a signature for each used function and
 * resolves every call. The argument and signature checks do the detailed work and can also be
 * called on their own. The name sets and maps hold views into the caller's functions and
 * arguments, so those must stay alive and unchanged while a check runs.
 */
#include "core/project_calls/project_call_binder.h"

#include <map>
#include <set>
#include <string_view>

#include "core/function_definition/function_checks.h"
#include "core/function_definition/function_definition.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

// A literal's kind, a reference's kind in the scope; a missing literal, and
// a reference without scope or outside it, have none.
std::optional<ValueKind> call_argument_kind(const ProjectCallArgument& argument,
                                            const ProjectCallScope* scope) {
  if (const auto* variable = std::get_if<ProjectCallVariable>(&argument.value)) {
    // An empty result means "do not compare types", so a reference that cannot be looked up never
    // adds a type mismatch.
    if (scope == nullptr) return std::nullopt;
    const auto found = scope->find(variable->name);
    // A name the scope lists with kind Missing counts as untyped too, although the scope does
    // contain it.
    if (found == scope->end() || found->second == ValueKind::Missing) return std::nullopt;
    return found->second;
  }
  const ValueKind kind = value_kind_of(std::get<OwnedCell>(argument.value));
  if (kind == ValueKind::Missing) return std::nullopt;
  return kind;
}

}  // namespace

std::vector<std::size_t> duplicate_function_positions(
    std::span<const FunctionDefinition> functions) {
  std::vector<std::size_t> positions;
  std::set<std::string_view> seen;
  for (std::size_t position = 0; position < functions.size(); ++position) {
    // The first carrier of a name is never listed: names a, b, a, a give positions 2 and 3.
    if (!seen.insert(functions[position].name.text).second) positions.push_back(position);
  }
  return positions;
}

std::vector<ProjectCallIssue> check_call_arguments(const FunctionDefinition& function,
                                                   std::size_t call,
                                                   std::span<const ProjectCallArgument> arguments,
                                                   const ProjectCallScope* scope) {
  std::vector<ProjectCallIssue> issues;
  const auto issue = [&](ProjectCallIssueKind kind, std::size_t position) -> ProjectCallIssue& {
    // The reference points into the growing vector, so fill in further fields before the next
    // issue is added.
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
      // There is no skip here: a repeated argument still goes through the name and type checks, so
      // one argument can yield two issues.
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
      // Without a parameter there is no type to compare with. The name stays in the set, which
      // does no harm because only declared names are looked up there later.
      continue;
    }
    const std::optional<ValueKind> kind = call_argument_kind(argument, scope);
    if (kind && *kind != parameter->type) {
      ProjectCallIssue& mismatch = issue(ProjectCallIssueKind::WrongArgumentType, argument_idx);
      // The issue carries value types, not value kinds; a kind that has no value type is shown as
      // Str.
      mismatch.expected = value_type_of_value_kind(parameter->type).value_or(ValueType::Str);
      mismatch.actual = value_type_of_value_kind(*kind).value_or(ValueType::Str);
    }
  }
  for (std::size_t parameter_idx = 0; parameter_idx < function.parameters.size(); ++parameter_idx) {
    const FunctionParameter& parameter = function.parameters[parameter_idx];
    // An argument of the wrong type still counts as naming its parameter, so it is not reported as
    // missing as well.
    if (parameter.required && !named.contains(parameter.name.text)) {
      issue(ProjectCallIssueKind::MissingRequiredArgument, parameter_idx);
    }
  }
  return issues;
}

std::optional<FunctionSignatureFault> check_function_signature(const FunctionDefinition& function) {
  // The first fault ends the check. Parameters are taken in order, and for each one the identifier
  // rule comes before the repeated name and the default; names a, b, a with fitting defaults give
  // code 3 at position 2.
  if (function.name.text.empty()) return FunctionSignatureFault{0, 0};
  std::set<std::string_view> names;
  for (std::size_t parameter_idx = 0; parameter_idx < function.parameters.size(); ++parameter_idx) {
    const FunctionParameter& parameter = function.parameters[parameter_idx];
    if (!is_identifier(parameter.name.text)) {
      return FunctionSignatureFault{2, parameter_idx};
    }
    if (!names.insert(parameter.name.text).second) return FunctionSignatureFault{3, parameter_idx};
    // A required parameter's default is never part of its signature.
    if (!parameter.required && (!parameter.default_value ||
                                !parameter_default_fits(parameter, *parameter.default_value))) {
      // A parameter that is not required and has no default at all gets this code too.
      return FunctionSignatureFault{6, parameter_idx};
    }
  }
  return std::nullopt;
}

std::expected<FunctionSignature, FunctionSignatureFault> prepare_function_signature(
    const FunctionDefinition& function, std::optional<HostLanguage> language) {
  if (auto fault = check_function_signature(function)) return std::unexpected(*fault);
  FunctionSignature signature;
  signature.name = function.name.text;
  // The first implementation in the language wins. If none matches, the callable stays empty and
  // no fault is raised.
  if (language) {
    for (const ImplementationEntry& implementation : function.implementations) {
      if (implementation.language == *language) {
        signature.callable = implementation.callable;
        break;
      }
    }
  }
  signature.params = prepare_signature_parameters(function.parameters);
  signature.may_return_missing = function.may_return_missing;
  signature.returns = function.returns;
  return signature;
}

std::size_t resolved_function_position(const ProjectCallBinding& binding,
                                       const ResolvedProjectCall& call) {
  // The flag decides how the target is read: an uncounted call already holds the function's
  // position, a counted one holds a slot that must be looked up in the used list.
  if (!call.counted) return call.target;
  QUELT_CHECK_LT(call.target, binding.used.size(), "no entry found for key");
  return binding.used[call.target];
}

std::expected<ProjectCallBinding, ProjectCallsFailure> bind_project_function_calls(
    std::span<const FunctionDefinition> functions, std::span<const ProjectCallSite> calls,
    const ProjectCallOptions& options) {
  // The flag lists are indexed by call position without further checks below, so their lengths
  // must be settled first.
  if ((options.counted && options.counted->size() != calls.size()) ||
      (options.waived && options.waived->size() != calls.size())) {
    return std::unexpected(project_calls_failure::FlagCount{});
  }
  if (std::vector<std::size_t> duplicates = duplicate_function_positions(functions);
      !duplicates.empty()) {
    return std::unexpected(project_calls_failure::DuplicateFunctions{std::move(duplicates)});
  }
  std::map<std::string_view, std::size_t> by_name;
  for (std::size_t function_idx = 0; function_idx < functions.size(); ++function_idx) {
    // Emplace would silently keep the first of two equal names; the duplicate check above makes
    // every name lead to exactly one function.
    by_name.emplace(functions[function_idx].name.text, function_idx);
  }
  const auto counted = [&](std::size_t call_idx) {
    return !options.counted || (*options.counted)[call_idx] != 0;
  };

  std::vector<bool> used(functions.size(), false);
  std::vector<ProjectCallIssue> findings;
  for (std::size_t call_idx = 0; call_idx < calls.size(); ++call_idx) {
    const ProjectCallSite& call = calls[call_idx];
    const auto found = by_name.find(call.function);
    if (found == by_name.end()) {
      ProjectCallIssue& undefined = findings.emplace_back();
      undefined.kind = ProjectCallIssueKind::FunctionNotDefined;
      undefined.call = call_idx;
      // With no function there are no parameters to check against, so the call adds this single
      // finding.
      continue;
    }
    if (counted(call_idx)) used[found->second] = true;
    const bool waived = options.waived && (*options.waived)[call_idx] != 0;
    // Dropping the scope switches off both the unresolved names and the typing of references; the
    // literals of a waived call are still checked.
    const ProjectCallScope* scope = waived ? nullptr : options.scope;
    if (scope != nullptr) {
      for (std::size_t argument_idx = 0; argument_idx < call.arguments.size(); ++argument_idx) {
        const auto* variable =
            std::get_if<ProjectCallVariable>(&call.arguments[argument_idx].value);
        // Dotted names are resolved, and reported, by the binding of the call.
        if (variable == nullptr || variable->name.find('.') != std::string::npos ||
            scope->contains(variable->name)) {
          continue;
        }
        // The same argument gets no type mismatch later, since a name outside the scope has no
        // kind.
        findings.push_back(
            ProjectCallIssue{ProjectCallIssueKind::UnresolvedVariable, call_idx, argument_idx});
      }
    }
    for (ProjectCallIssue& issue :
         check_call_arguments(functions[found->second], call_idx, call.arguments, scope)) {
      findings.push_back(issue);
    }
  }
  if (!findings.empty()) {
    return std::unexpected(project_calls_failure::CallFindings{std::move(findings)});
  }

  ProjectCallBinding binding;
  // Maps a function's position to its slot among the used ones. With functions a, b, c and counted
  // calls to b and c, the used list is 1, 2 and the slots are 0 and 1, so a counted call to c gets
  // target 1. An entry means something only for a used function.
  std::vector<std::size_t> slot_of(functions.size(), 0);
  for (std::size_t function_idx = 0; function_idx < functions.size(); ++function_idx) {
    if (!used[function_idx]) continue;
    auto signature = prepare_function_signature(functions[function_idx], options.language);
    // Only used functions get this far, so a faulty signature that no counted call needs does not
    // fail the binding. The fault's code and parameter are dropped here.
    if (!signature) return std::unexpected(project_calls_failure::Signature{});
    // The slot is the list's size before the push; the used list and the signatures must grow
    // together so that one slot fits both.
    slot_of[function_idx] = binding.used.size();
    binding.used.push_back(function_idx);
    binding.signatures.push_back(std::move(*signature));
  }
  binding.calls.reserve(calls.size());
  for (std::size_t call_idx = 0; call_idx < calls.size(); ++call_idx) {
    const auto found = by_name.find(calls[call_idx].function);
    // The first phase returned early if any name was unknown, so every lookup succeeds here.
    QUELT_CHECK(found != by_name.end(), "no entry found for key");
    const bool is_counted = counted(call_idx);
    binding.calls.push_back(ResolvedProjectCall{
        is_counted, is_counted ? slot_of[found->second] : found->second, calls[call_idx].node});
  }
  return binding;
}

}  // namespace quelt
