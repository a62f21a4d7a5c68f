// The functions of a prepared project as a run receives them: each
// definition paired with the host language the run calls it in, the
// selection of the functions one specification calls, and the parameters
// of a function as its calls see them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/function_definition/function_definition.h"

namespace quelt {

struct ProjectFunctionEntry {
  FunctionDefinition definition;
  // The run's host language; none when the run calls no host.
  std::optional<HostLanguage> language;
};

// Each definition, in order, with the one language.
std::vector<ProjectFunctionEntry> pair_function_entries(std::vector<FunctionDefinition> definitions,
                                                        std::optional<HostLanguage> language);

// The entries at the positions, in the order of the positions; a position
// outside the list is a broken invariant (positions come from bound calls).
std::vector<const ProjectFunctionEntry*> select_called_functions(
    std::span<const ProjectFunctionEntry> entries, std::span<const std::size_t> positions);

struct SignatureParameter {
  std::string name;
  std::string implementation_name;  // the name the implementation sees
  // Absent for a required parameter; a missing default stays missing.
  std::optional<OwnedCell> default_value;
  bool accepts_missing = false;
  ValueKind type = ValueKind::Str;
  friend bool operator==(const SignatureParameter&, const SignatureParameter&) = default;
};

// One per parameter, in order. Only functions whose files were admitted get
// here, so an optional parameter without default is a broken invariant.
std::vector<SignatureParameter> prepare_signature_parameters(
    std::span<const FunctionParameter> parameters);

}  // namespace quelt
