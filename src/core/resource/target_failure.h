// The diagnostics of an output target that the file resolver refused.
#pragma once

#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

struct FileResolveError;

// A missing file, a file that is no regular file and a symbolic link become
// PublicationTargetMissing, PublicationTargetNotRegularFile and
// PublicationTargetSymlink at `spec_path` with the context {"path": `text`};
// every other failure becomes one engine refusal of step "output" with the
// resource code of its kind (a limit with "resource_limit" and its amounts).
// Always exactly one diagnostic.
std::vector<Diagnostic> target_failure_diagnostics(const FileResolveError& failure,
                                                   std::string_view spec_path,
                                                   std::string_view text);

}  // namespace quelt
