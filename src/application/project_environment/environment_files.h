// The problems of one environment file of a project (a function file, a
// codelist file, the lock of the run's host language) as diagnostics at the
// file's environment path, or as the refusal that ends the check: a limit,
// a resource the engine cannot read, records that do not fit together, or
// findings that cannot be placed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/document_reading/rejected_document.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/limit_exceeded.h"
#include "core/project_function/host_language.h"
#include "core/project_preparation/project_member_loader_port.h"
#include "core/resource/file_resolve_error.h"

namespace quelt {

namespace environment_file_projection {
struct LimitExceeded {
  quelt::LimitExceeded limit;
  std::vector<std::string> spec_paths;
  friend bool operator==(const LimitExceeded&, const LimitExceeded&) = default;
};
struct Refused {
  FailureCode code = FailureCode::Internal;
  friend bool operator==(const Refused&, const Refused&) = default;
};
struct Inconsistent {
  friend bool operator==(const Inconsistent&, const Inconsistent&) = default;
};
struct ProjectionFailed {
  friend bool operator==(const ProjectionFailed&, const ProjectionFailed&) = default;
};
struct Diagnostics {
  std::vector<Diagnostic> diagnostics;
  friend bool operator==(const Diagnostics&, const Diagnostics&) = default;
};
}  // namespace environment_file_projection

using EnvironmentFileProjection =
    std::variant<environment_file_projection::LimitExceeded, environment_file_projection::Refused,
                 environment_file_projection::Inconsistent,
                 environment_file_projection::ProjectionFailed,
                 environment_file_projection::Diagnostics>;

// "functions[i]", "codelists[i]", "environments.r.lock" or
// "environments.python.lock"; none for a lock without a host language or a
// listed file without its position.
std::optional<std::string> environment_path_text(ProjectFileKind kind,
                                                 std::optional<std::uint64_t> position,
                                                 std::optional<HostLanguage> language);

environment_file_projection::LimitExceeded environment_limit_failure(LimitExceeded limit,
                                                                     std::string_view path);

// The nesting limit (YAML depth, semantic depth) a read failure ran into;
// none for every other failure.
std::optional<LimitExceeded> nesting_limit_of(const DocumentReadError& error);

// A file that failed to decode: its nesting limit ends the check at
// `environment_path`; otherwise its diagnostics, each with "entry", "path"
// and "environment_path" written over what it held.
EnvironmentFileProjection environment_decode_diagnostics(const DocumentReadError& error,
                                                         std::string_view entry,
                                                         std::string_view path,
                                                         std::string_view environment_path);

// A file read failure that is a problem of the file itself (missing, not a
// regular file, a symbolic link, changed while read) as its diagnostic at
// `spec_path` with "path"; none for every other failure.
std::optional<Diagnostic> file_problem_diagnostic(const FileResolveError& failure,
                                                  std::string_view spec_path,
                                                  std::string_view path);
// The refusal code of a read failure that is no problem of the file.
FailureCode file_read_refusal_code(const FileResolveError& failure);

// The header of a member file does not fit the project's reference to it:
// ReferenceLanguageVersion or ReferenceFileType at the reference, with
// "source" the file's path.
Diagnostic reference_language_diagnostic(std::string_view reference, std::string_view path,
                                         const HeaderFailure& finding);

// The one diagnostic a refusal stands for, in the project step; a
// Diagnostics answer is handed back as it is.
std::vector<Diagnostic> environment_projection_diagnostics(EnvironmentFileProjection projection);

}  // namespace quelt
