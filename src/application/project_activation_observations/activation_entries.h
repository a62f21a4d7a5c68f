// The entries of a run's activation section: one per binding and one per
// test case that activation ran, each naming the function, its callable and
// its function file. A function that no longer resolves in the project ends
// the list instead of giving a partial entry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "adapters/project_source/project_source.h"
#include "core/json/json_value.h"
#include "core/project_activation/activation.h"

namespace quelt {

// The project as activation saw it: its source and the functions activated,
// in activation order (each pointing into the source's project functions).
struct ActivationProject {
  const ProjectSourceBody& body;
  std::span<const ProjectFunctionEntry* const> activated;
};

struct ActivatedFunctionSource {
  const ProjectFunctionEntry* function = nullptr;
  std::string_view file;  // the function file's path
};

// The function at a place of the activated list, when it is one of the
// project's functions under the name the project lists and has a file.
std::optional<ActivatedFunctionSource> activated_function_source(const ActivationProject& project,
                                                                 std::uint64_t index);

// A function value in its tagged form.
JsonValue activation_value_json(const OwnedCell& value);

// {"call", "function", "outcome", "source"}; none when the function does
// not resolve.
std::optional<JsonValue> write_activation_binding(const ActivationProject& project,
                                                  const BindingObservation& binding);

// The eleven keys of a test case's entry; none when the function does not
// resolve. A case index outside the function's tests is a broken invariant.
std::optional<JsonValue> write_activation_observation(const ActivationProject& project,
                                                      const CaseObservation& observation);

}  // namespace quelt
