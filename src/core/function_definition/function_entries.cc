/*
 * Prepares admitted functions for a run: definitions are paired with the host language, the called
 * ones are picked by position, and parameters are copied into the form calls use. The selection
 * borrows from the entry list, while signatures own their data.
 */
#include "core/function_definition/function_entries.h"

#include <utility>

#include "core/internal_error.h"

namespace quelt {

std::vector<ProjectFunctionEntry> pair_function_entries(std::vector<FunctionDefinition> definitions,
                                                        std::optional<HostLanguage> language) {
  std::vector<ProjectFunctionEntry> entries;
  entries.reserve(definitions.size());
  for (FunctionDefinition& definition : definitions) {
    entries.push_back(ProjectFunctionEntry{std::move(definition), language});
  }
  return entries;
}

std::vector<const ProjectFunctionEntry*> select_called_functions(
    std::span<const ProjectFunctionEntry> entries, std::span<const std::size_t> positions) {
  std::vector<const ProjectFunctionEntry*> selected;
  selected.reserve(positions.size());
  for (const std::size_t position : positions) {
    QUELT_CHECK_LT(position, entries.size(), "called function inside the entry list");
    // The pointers refer into the caller's list, which must outlive them and not be reallocated.
    // Repeats are kept: positions 2, 0, 2 select three pointers, the first and last equal.
    selected.push_back(&entries[position]);
  }
  return selected;
}

std::vector<SignatureParameter> prepare_signature_parameters(
    std::span<const FunctionParameter> parameters) {
  std::vector<SignatureParameter> signature;
  signature.reserve(parameters.size());
  for (const FunctionParameter& parameter : parameters) {
    SignatureParameter& prepared = signature.emplace_back();
    prepared.name = parameter.name.text;
    prepared.implementation_name = parameter.name.text;
    prepared.accepts_missing = parameter.accepts_missing;
    prepared.type = parameter.type;
    // A required parameter's default_value stays empty here even if the parameter carries one.
    if (!parameter.required) {
      QUELT_CHECK(parameter.default_value.has_value(), "admitted optional default");
      prepared.default_value = parameter.default_value;
    }
  }
  return signature;
}

}  // namespace quelt
