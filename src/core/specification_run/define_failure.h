// Failures met while the Define service resolves the resources a package
// names, or admits and publishes the files it writes, as diagnostics.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "core/diagnostic/engine_refusal.h"

namespace quelt {

struct Diagnostic;
struct FileResolveError;

// A resource named at `spec_path` (its declared path `resource_path`) could
// not be resolved or read while the engine was at `step`, which its
// refusals name. The diagnostic sits at that spec path and its context
// always holds "path".
Diagnostic resource_failure_diagnostic(FailureStep step, std::string_view spec_path,
                                       std::string_view resource_path,
                                       const FileResolveError& failure);
// A path the caller gave (a specification, project or parent file) that
// could not be resolved or read: the same diagnostic without a spec path.
// A path refused because it is relative says so in its "reason".
Diagnostic given_path_failure_diagnostic(FailureStep step, std::string_view path,
                                         const FileResolveError& failure);
// The same in the Define service.
Diagnostic define_resource_failure_diagnostic(std::string_view spec_path,
                                              std::string_view resource_path,
                                              const FileResolveError& failure);

// Why one artifact of a package was not written: its target failed to
// publish, or the target was refused before anything was staged.
struct ArtifactPublicationFailure {};
struct ArtifactAdmissionRefusal {
  FailureCode code;
};
using ArtifactFailure = std::variant<ArtifactPublicationFailure, ArtifactAdmissionRefusal>;

// The artifact at `position` of the package, bound for `target_path`. The
// diagnostic sits at the spec path "define".
Diagnostic artifact_failure_diagnostic(std::uint64_t position, std::string_view target_path,
                                       const ArtifactFailure& failure, std::string_view cause);

}  // namespace quelt
