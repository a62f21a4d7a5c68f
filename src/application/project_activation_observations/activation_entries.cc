/*
 * Writes the JSON entries for function bindings and test cases observed while a project is
 * activated. Both writers first use activated_function_source to turn the observation's function
 * number into a definition and its source file, and answer nothing when that fails, so no partial
 * entry is produced. Cell values all pass through activation_value_json, which gives arguments,
 * expected and actual results the same tagged form.
 */
#include "application/project_activation_observations/activation_entries.h"

#include <functional>
#include <string>
#include <utility>

#include "adapters/json_wire/tagged_values.h"
#include "adapters/project_source/project_source_records.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

// The callable for the language the function is called in; empty without
// one.
std::string_view function_callable(const ProjectFunctionEntry& function) {
  if (!function.language) return {};
  // The first implementation for the language wins. When none matches, the result is empty as
  // well, and the entry's "call" is then an empty text.
  for (const ImplementationEntry& implementation : function.definition.implementations) {
    if (implementation.language == *function.language) return implementation.callable;
  }
  return {};
}

}  // namespace

// Goes from the activation number to a function pointer, from its place in project_functions to a
// record number, and from that to the member whose document gives the path. The result points into
// the project's function list and must not outlive it.
std::optional<ActivatedFunctionSource> activated_function_source(const ActivationProject& project,
                                                                 std::uint64_t index) {
  if (index >= project.activated.size() || !project.body.project ||
      !project.body.project_functions) {
    return std::nullopt;
  }
  const ProjectFunctionEntry* function = project.activated[index];
  const std::vector<ProjectFunctionEntry>& functions = *project.body.project_functions;
  // std::less orders pointers even when they belong to different arrays, which the built-in
  // comparison does not promise.
  const std::less<const ProjectFunctionEntry*> before;
  if (functions.empty() || before(function, functions.data()) ||
      !before(function, functions.data() + functions.size())) {
    return std::nullopt;
  }
  // Subtracting is defined only within one array, hence the range check above. A function three
  // places after the start is record 3.
  const auto record = static_cast<std::size_t>(function - functions.data());
  const PreparedProject& prepared = *project.body.project;
  // The record number is used for a second list, so the name there must agree; otherwise the path
  // could belong to another function.
  if (record >= prepared.index.function_names.size() ||
      prepared.index.function_names[record] != function->definition.name.text) {
    return std::nullopt;
  }
  const std::optional<FunctionMember> member = find_function_member(prepared, record);
  if (!member || member->document == nullptr) return std::nullopt;
  return ActivatedFunctionSource{function, member->document->path()};
}

JsonValue activation_value_json(const OwnedCell& value) {
  return tagged_value_json(render_owned_cell(value));
}

std::optional<JsonValue> write_activation_binding(const ActivationProject& project,
                                                  const BindingObservation& binding) {
  const std::optional<ActivatedFunctionSource> source =
      activated_function_source(project, binding.function);
  if (!source) return std::nullopt;
  JsonObject entry;
  entry.insert("call", json_string_value(function_callable(*source->function)));
  entry.insert("function", json_string_value(source->function->definition.name.text));
  entry.insert("outcome", json_string_value(binding_outcome_word(binding.outcome)));
  entry.insert("source", json_string_value(source->file));
  return JsonValue::object(std::move(entry));
}

std::optional<JsonValue> write_activation_observation(const ActivationProject& project,
                                                      const CaseObservation& observation) {
  const std::optional<ActivatedFunctionSource> source =
      activated_function_source(project, observation.function);
  if (!source) return std::nullopt;
  const FunctionDefinition& definition = source->function->definition;
  // A case position outside the function's tests is an internal error, unlike a function that
  // cannot be resolved, which only yields no entry.
  QUELT_CHECK_LT(observation.case_position, definition.tests.size(), "a case of its function");
  const FunctionTestCase& test = definition.tests[observation.case_position];

  JsonObject arguments;
  for (const CaseArgument& argument : test.args) {
    arguments.insert(argument.name, activation_value_json(argument.value));
  }
  JsonObject entry;
  // A missing actual value is written as null, and "actual_retained" says whether a value was
  // there at all.
  entry.insert("actual", observation.actual ? activation_value_json(*observation.actual)
                                            : JsonValue::null());
  entry.insert("actual_retained", JsonValue::boolean(observation.actual.has_value()));
  entry.insert("args", JsonValue::object(std::move(arguments)));
  entry.insert("call", json_string_value(function_callable(*source->function)));
  entry.insert("case", json_string_value(test.id.text));
  // Taken from the function's definition, so all cases of one function report the same number.
  entry.insert("comparison_decimals", JsonValue::integer(definition.comparison_decimals));
  entry.insert("expected", activation_value_json(test.result));
  entry.insert("function", json_string_value(definition.name.text));
  entry.insert("invoked", JsonValue::boolean(observation.invoked));
  entry.insert("outcome", json_string_value(case_outcome_word(observation.outcome)));
  entry.insert("source", json_string_value(source->file));
  return JsonValue::object(std::move(entry));
}

}  // namespace quelt
