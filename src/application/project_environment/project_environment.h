// The files of a project's environment that did not come through cleanly,
// in the order preparation tried them, as diagnostics; or the refusal of
// the first file that ends the check.
#pragma once

#include <vector>

#include "application/project_environment/environment_files.h"
#include "core/project_preparation/prepared_project.h"

namespace quelt {

// Decoded files with value issues are left to the value issues' own
// projection.
EnvironmentFileProjection collect_environment_diagnostics(const IncompleteProject& project);

// Every problem of an incomplete project: its failed files, the value
// issues of its decoded files, then its findings; or the one refusal that
// stands for them when any cannot be placed.
std::vector<Diagnostic> incomplete_project_diagnostics(const IncompleteProject& project);

}  // namespace quelt
