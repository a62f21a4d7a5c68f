// A project that could not be opened, as what its caller reports: the
// diagnostics of the failure, placed in the project's files where it
// carries their places; or one engine refusal; or, for a host failure this
// conversion does not describe, that failure handed back.
#pragma once

#include <variant>
#include <vector>

#include "adapters/project_source/project_source.h"
#include "core/diagnostic/diagnostic.h"

namespace quelt {

namespace failure_projection {
struct Diagnostics {
  std::vector<Diagnostic> diagnostics;
};
struct Refused {
  Diagnostic refusal;
};
// A resource limit refusal, with its resource, limit and phase.
struct LimitRefused {
  Diagnostic refusal;
};
// A failure of the host's own; it stays with the failure it was read from.
struct Unmapped {
  const FileResolveError* failure = nullptr;
};
}  // namespace failure_projection

using FailureProjection =
    std::variant<failure_projection::Diagnostics, failure_projection::Refused,
                 failure_projection::LimitRefused, failure_projection::Unmapped>;

// `project_path` is the project file's resolved path.
FailureProjection project_source_failure_diagnostics(const ProjectSourceFailure& failure,
                                                     std::string_view project_path);

// The diagnostics of a project an entry could not open; never none.
std::vector<Diagnostic> project_failure_diagnostics(
    const entry_preparation_failure::Project& failure);

}  // namespace quelt
