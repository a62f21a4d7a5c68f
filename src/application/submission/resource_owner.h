// The owner every file of a submission is resolved through: the host's
// resource registry when the engine runs with one, otherwise a file
// resolver rooted at the project file's directory.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "application/submission/submission.h"

namespace quelt {

// Selects the owner for the project path and keeps it (replacing any) with
// the project path in the context; a resolver that cannot be opened is the
// one diagnostic of its failure.
std::optional<Diagnostic> select_resource_owner(SubmissionContext& context,
                                                std::string_view project_path);

// A failure to resolve the project file (or to root a resolver beside it)
// as one diagnostic without a spec path; `project_path` as the caller gave
// it.
Diagnostic owner_failure_diagnostic(const FileResolveError& failure, std::string_view project_path);

// A declared text resolved against the document at `base`: through the
// file resolver, or joined to the base under the host owner.
std::expected<std::string, FileResolveError> resolve_declared_location(const ResourceOwner& owner,
                                                                       std::string_view base,
                                                                       std::string_view declared);

// The same for a file the submission reads as published or writes (a
// declared output, transport or Define path): a "." or ".." component is
// refused as an invalid path under either owner.
std::expected<std::string, FileResolveError> resolve_declared_target(const ResourceOwner& owner,
                                                                     std::string_view base,
                                                                     std::string_view declared);

// The project file's path as the owner resolves declared texts against it.
std::string owner_project_file(const ResourceOwner& owner);

}  // namespace quelt
