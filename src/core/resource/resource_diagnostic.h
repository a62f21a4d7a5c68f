// The diagnostics of resource errors: what the user sees when a named file
// is missing, is no regular file, is spelled as a URI or not normalised, is a
// link or changed while read, or when reading it overran a fixed limit.
#pragma once

#include <optional>
#include <string_view>

#include "core/diagnostic/diagnostic.h"
#include "core/resource/resource_error.h"

namespace quelt {

// Without a spec path: kinds 2-8 give the Resource* diagnostic with the
// context {"path"}; a limit gives the engine refusal of step "prepare" with
// code "resource_limit" (the path is not added).
Diagnostic resource_error_diagnostic(const ResourceError& error, std::string_view path);

// At the spec path of the declaration that named the resource: kinds 2-8 as
// above with that one spec path; a limit gives the refusal of step "capture"
// at that spec path, with "path" added to its context.
Diagnostic resource_error_diagnostic_at_path(const ResourceError& error, std::string_view spec_path,
                                             std::string_view path);

// A publication target that is missing, no regular file or a symbolic link;
// nothing for any other error, which the caller handles otherwise.
std::optional<Diagnostic> resource_problem_diagnostic(const ResourceError& error,
                                                      std::optional<std::string_view> spec_path,
                                                      std::string_view path);

}  // namespace quelt
