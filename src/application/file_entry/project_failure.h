// The diagnostics of a project that could not be opened for an entry. The
// project services give the full conversion of a project's failures; until
// they are reached from here, every such failure reports one refusal of the
// project step.
#pragma once

#include <vector>

#include "adapters/project_source/project_source.h"
#include "core/diagnostic/diagnostic.h"

namespace quelt {

std::vector<Diagnostic> project_failure_diagnostics(
    const entry_preparation_failure::Project& failure);

}  // namespace quelt
