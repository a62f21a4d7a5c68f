/*
 * Turns a refused output target into the single diagnostic shown to the user. Three refusals, a
 * missing target, a non-regular file and a link, are reported at the place in the spec that named
 * the target, with its text attached. The others become engine refusals of the output step, whose
 * code comes from target_refusal_code, except that a limit also carries its amounts. The choice
 * rests on the failure's kind alone.
 */
#include "core/resource/target_failure.h"

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/resource/file_resolve_error.h"

namespace quelt {
namespace {

// The caller's kind decides the diagnostic; the location and the "path" context entry are built
// the same way for each, so the text is reported as it was passed in.
Diagnostic target_problem_at(DiagnosticKind kind, std::string_view spec_path,
                             std::string_view text) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, spec_path);
  diagnostic.with("path", json_string_value(text));
  return diagnostic;
}

FailureCode target_refusal_code(FileResolveErrorKind kind) {
  switch (kind) {
    case FileResolveErrorKind::HostFailure: return FailureCode::HostResourceFailure;
    case FileResolveErrorKind::Missing: return FailureCode::ResourceMissing;
    case FileResolveErrorKind::Unreadable: return FailureCode::ResourceUnreadable;
    case FileResolveErrorKind::NotRegular: return FailureCode::ResourceNotRegular;
    case FileResolveErrorKind::Root: return FailureCode::ResourceRoot;
    case FileResolveErrorKind::Base: return FailureCode::ResourceBase;
    // Both kinds concern the path itself, so they share one code and cannot be told apart in the
    // diagnostic.
    case FileResolveErrorKind::InvalidPath:
    case FileResolveErrorKind::Resolution: return FailureCode::ResourcePath;
    case FileResolveErrorKind::OutsideRoots: return FailureCode::ResourceOutsideRoots;
    case FileResolveErrorKind::Link: return FailureCode::ResourceLink;
    case FileResolveErrorKind::Changed: return FailureCode::ResourceChanged;
    case FileResolveErrorKind::Limit: return FailureCode::ResourceLimit;
  }
  // A value that matches no case is reported like a host failure rather than stopping the engine.
  return FailureCode::HostResourceFailure;
}

}  // namespace

std::vector<Diagnostic> target_failure_diagnostics(const FileResolveError& failure,
                                                   std::string_view spec_path,
                                                   std::string_view text) {
  std::vector<Diagnostic> out;
  switch (failure.kind) {
    case FileResolveErrorKind::Missing:
      out.push_back(target_problem_at(DiagnosticKind::PublicationTargetMissing, spec_path, text));
      return out;
    case FileResolveErrorKind::NotRegular:
      out.push_back(
          target_problem_at(DiagnosticKind::PublicationTargetNotRegularFile, spec_path, text));
      return out;
    case FileResolveErrorKind::Link:
      out.push_back(target_problem_at(DiagnosticKind::PublicationTargetSymlink, spec_path, text));
      return out;
    case FileResolveErrorKind::Limit:
      // The limit is optional in the error type but is dereferenced below, so a Limit failure
      // built without one counts as a broken internal rule, not as a user error.
      if (!failure.limit) internal_error("a resolver limit failure carries its limit");
      out.push_back(new_limit_failure_diagnostic(FailureStep::Output, FailureCode::ResourceLimit,
                                                 failure.limit->resource, failure.limit->limit,
                                                 failure.limit->actual, {}));
      return out;
    // These diagnostics carry the step and the code only; spec_path and text are not used.
    default:
      out.push_back(new_failure_diagnostic(FailureStep::Output, target_refusal_code(failure.kind)));
      return out;
  }
}

}  // namespace quelt
