/*
 * Builds user-facing diagnostics from a resource error, which is either an exceeded limit or a
 * problem with a named resource. Each function first asks which of the two it holds: limits go to
 * the shared limit-refusal builder, problems to one local helper that sets the kind, the spec path
 * and the path. The publication variant picks its own kinds and declines what it does not cover.
 */
#include "core/resource/resource_diagnostic.h"

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

// The sum works only while both enums keep the same order without gaps: UriScheme is 4 and gives
// 96. A kind inserted in the middle of either enum would shift the later ones without a compile
// error.
DiagnosticKind resource_kind(ResourceProblem problem) {
  // The Resource* kinds follow the port's kinds 2 to 8 in order (94 to 100).
  return static_cast<DiagnosticKind>(static_cast<std::uint16_t>(problem) + 92);
}

// Without a spec path the list stays empty; no empty entry is added.
Diagnostic problem_diagnostic(DiagnosticKind kind, std::optional<std::string_view> spec_path,
                              std::string_view path) {
  Diagnostic diagnostic;
  diagnostic.code = kind;
  if (spec_path) diagnostic.spec_paths.emplace_back(*spec_path);
  diagnostic.with("path", json_string_value(path));
  return diagnostic;
}

}  // namespace

Diagnostic resource_error_diagnostic(const ResourceError& error, std::string_view path) {
  if (const auto* limit = std::get_if<LimitExceeded>(&error)) {
    return new_limit_failure_diagnostic(FailureStep::Prepare, FailureCode::ResourceLimit,
                                        limit->resource, limit->limit, limit->actual, {});
  }
  // With the limit ruled out, the variant can only hold a problem, so this get does not throw.
  return problem_diagnostic(resource_kind(std::get<ResourceProblem>(error)), std::nullopt, path);
}

Diagnostic resource_error_diagnostic_at_path(const ResourceError& error, std::string_view spec_path,
                                             std::string_view path) {
  if (const auto* limit = std::get_if<LimitExceeded>(&error)) {
    Diagnostic diagnostic = new_limit_failure_diagnostic(
        FailureStep::Capture, FailureCode::ResourceLimit, limit->resource, limit->limit,
        limit->actual, std::vector<std::string>{std::string(spec_path)});
    // The limit builder is not given the path, so it is added afterwards; problem_diagnostic adds
    // it by itself.
    diagnostic.with("path", json_string_value(path));
    return diagnostic;
  }
  return problem_diagnostic(resource_kind(std::get<ResourceProblem>(error)), spec_path, path);
}

std::optional<Diagnostic> resource_problem_diagnostic(const ResourceError& error,
                                                      std::optional<std::string_view> spec_path,
                                                      std::string_view path) {
  const auto* problem = std::get_if<ResourceProblem>(&error);
  if (problem == nullptr) return std::nullopt;
  switch (*problem) {
    case ResourceProblem::Missing:
      return problem_diagnostic(DiagnosticKind::PublicationTargetMissing, spec_path, path);
    case ResourceProblem::NotRegularFile:
      return problem_diagnostic(DiagnosticKind::PublicationTargetNotRegularFile, spec_path, path);
    case ResourceProblem::Symlink:
      return problem_diagnostic(DiagnosticKind::PublicationTargetSymlink, spec_path, path);
    // UriScheme, Backslash, EmptySegment and ContentChanged end here, and a limit has already
    // returned nothing above.
    default:
      return std::nullopt;
  }
}

}  // namespace quelt
