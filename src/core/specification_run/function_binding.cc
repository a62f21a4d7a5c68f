/*
 * Compares the function bindings a plan was made for with those activated for a run.
 * first_changed_function_binding walks the plan's positions and stops at the first pair that
 * function_bindings_equal rejects. That function compares the whole members first, then each
 * parameter with its literal.
 */
#include "core/specification_run/function_binding.h"

namespace quelt {
namespace {

bool binding_literals_equal(const OwnedCell& left, const OwnedCell& right) {
  // Different alternatives are never equal, so an integer 1 does not match a float 1.0. The test
  // also keeps std::get below from throwing.
  if (left.index() != right.index()) return false;
  if (const auto* number = std::get_if<double>(&left)) return *number == std::get<double>(right);
  return left == right;
}

bool binding_parameters_equal(const FunctionBindingParameter& left,
                              const FunctionBindingParameter& right) {
  if (left.name != right.name || left.kind != right.kind) return false;
  if (left.literal.has_value() != right.literal.has_value()) return false;
  // Both sides are known to agree on presence, so two absent literals are equal and neither is
  // dereferenced.
  return !left.literal || binding_literals_equal(*left.literal, *right.literal);
}

}  // namespace

bool function_bindings_equal(const ProjectFunctionBinding& left,
                             const ProjectFunctionBinding& right) {
  if (left.name != right.name || left.texts != right.texts || left.kinds != right.kinds ||
      left.flag != right.flag || left.parameters.size() != right.parameters.size()) {
    return false;
  }
  // The sizes were compared above, so the index is valid on both sides.
  for (std::size_t index = 0; index < left.parameters.size(); ++index) {
    if (!binding_parameters_equal(left.parameters[index], right.parameters[index])) return false;
  }
  return true;
}

std::optional<std::uint64_t> first_changed_function_binding(
    const std::vector<ProjectFunctionBinding>& planned, const ActivatedFunctions& activated) {
  for (std::uint64_t position = 0; position < planned.size(); ++position) {
    const ProjectFunctionBinding* binding = activated.activated_binding(position);
    if (binding == nullptr || !function_bindings_equal(planned[position], *binding)) return position;
  }
  return std::nullopt;
}

}  // namespace quelt
