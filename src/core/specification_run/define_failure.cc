/*
 * Turns a FileResolveError or an ArtifactFailure into a Diagnostic. resource_failure_body picks
 * the code from the error kind, and resource_failure_diagnostic adds the spec path and the "path"
 * entry. The given-path and Define entry points both go through that function, so the mapping of
 * kinds to codes is written once. Some results are refusals that name the step, others are plain
 * diagnostic kinds built without it. Artifact failures have their own branch and do not use the
 * resource mapping.
 */
#include "core/specification_run/define_failure.h"

#include <string>
#include <utility>

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/resource/file_resolve_error.h"

namespace quelt {
namespace {

constexpr std::string_view kArtifactSuffix = ".artifact";
constexpr std::string_view kDatasetsPrefix = "datasets.";

// The dataset of a "datasets.<name>.artifact" path; empty for any other
// path ending in ".artifact".
std::string_view artifact_dataset_name(std::string_view spec_path) {
  // The length test keeps the subtraction below from wrapping around. "datasets.artifact" has the
  // prefix and the suffix but shares one dot between them: 17 characters against 9 + 9, so it
  // yields an empty name.
  if (spec_path.size() < kDatasetsPrefix.size() + kArtifactSuffix.size() ||
      !spec_path.starts_with(kDatasetsPrefix)) {
    return {};
  }
  // For "datasets.adsl.artifact", 22 - 9 - 9 leaves 4 characters from offset 9: "adsl". The suffix
  // is taken on trust here; the caller has tested it. The result is a view into spec_path and
  // lives no longer than its text.
  return spec_path.substr(kDatasetsPrefix.size(),
                          spec_path.size() - kDatasetsPrefix.size() - kArtifactSuffix.size());
}

Diagnostic diagnostic_of_kind(DiagnosticKind kind) {
  Diagnostic diagnostic;
  diagnostic.code = kind;
  return diagnostic;
}

Diagnostic resource_failure_body(FailureStep step, std::string_view spec_path,
                                 const FileResolveError& failure) {
  const auto refusal = [step](FailureCode code) { return new_failure_diagnostic(step, code); };
  switch (failure.kind) {
    case FileResolveErrorKind::Limit: {
      // A limit failure always carries its budget; without one the refusal
      // still names the step and the code.
      if (!failure.limit) return refusal(FailureCode::ResourceLimit);
      const LimitExceeded& limit = *failure.limit;
      return new_limit_failure_diagnostic(step, FailureCode::ResourceLimit,
                                          limit.resource, limit.limit, limit.actual, {});
    }
    case FileResolveErrorKind::Missing: {
      // Only here does the place of the declaration change the code: a missing file named by an
      // ".artifact" path is reported against the dataset that should have produced it.
      if (!spec_path.ends_with(kArtifactSuffix)) {
        return diagnostic_of_kind(DiagnosticKind::ResourceMissing);
      }
      Diagnostic diagnostic = diagnostic_of_kind(DiagnosticKind::ProducerContractMismatch);
      // An ".artifact" path outside "datasets." still gets the entry, with an empty name.
      diagnostic.context.insert("dataset", json_string_value(artifact_dataset_name(spec_path)));
      return diagnostic;
    }
    case FileResolveErrorKind::Unreadable: {
      Diagnostic diagnostic = refusal(FailureCode::ResourceUnreadable);
      // The port's reason is optional, and an empty one is left out rather than shown as a blank
      // "reason".
      if (failure.port && !failure.port->reason.empty()) {
        diagnostic.with("reason", json_string_value(failure.port->reason));
      }
      return diagnostic;
    }
    case FileResolveErrorKind::NotRegular:
      return diagnostic_of_kind(DiagnosticKind::ResourceNotRegularFile);
    case FileResolveErrorKind::Root:
      return refusal(FailureCode::ResourceRoot);
    case FileResolveErrorKind::Base:
      return refusal(FailureCode::ResourceBase);
    // The resolver's refusal of the declared path text is a path that is
    // not admitted, like the file side's own refusal.
    case FileResolveErrorKind::InvalidPath:
    case FileResolveErrorKind::Resolution:
      return refusal(FailureCode::ResourcePath);
    case FileResolveErrorKind::OutsideRoots:
      return refusal(FailureCode::ResourceOutsideRoots);
    case FileResolveErrorKind::Link:
      return refusal(FailureCode::ResourceLink);
    case FileResolveErrorKind::Changed:
      return diagnostic_of_kind(DiagnosticKind::ResourceContentChanged);
    case FileResolveErrorKind::HostFailure:
      return refusal(FailureCode::HostResourceFailure);
  }
  // Reached only for a value that no case lists; it is answered like HostFailure.
  return refusal(FailureCode::HostResourceFailure);
}

}  // namespace

Diagnostic resource_failure_diagnostic(FailureStep step, std::string_view spec_path,
                                       std::string_view resource_path,
                                       const FileResolveError& failure) {
  Diagnostic diagnostic = resource_failure_body(step, spec_path, failure);
  diagnostic.spec_paths = {std::string(spec_path)};
  diagnostic.context.insert("path", json_string_value(resource_path));
  return diagnostic;
}

Diagnostic given_path_failure_diagnostic(FailureStep step, std::string_view path,
                                         const FileResolveError& failure) {
  Diagnostic diagnostic = resource_failure_diagnostic(step, "", path, failure);
  // Drops the entry the shared call has just set, since a path given by the caller has no place in
  // the specification.
  diagnostic.spec_paths.clear();
  const bool letter = !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') ||
                                        (path[0] >= 'a' && path[0] <= 'z'));
  // "/data/x" and "C:/data" count as absolute, "data/x" and "C:data" do not. The letter test comes
  // first because it proves the path non-empty, which substr(1) needs.
  const bool absolute = path.starts_with('/') || (letter && path.substr(1).starts_with(":/"));
  // InvalidPath also covers absolute paths refused for other reasons, so the kind alone does not
  // justify this text.
  if (failure.kind == FileResolveErrorKind::InvalidPath && !path.empty() && !absolute) {
    diagnostic.with("reason", json_string_value("the path is relative; an absolute path is expected"));
  }
  return diagnostic;
}

Diagnostic define_resource_failure_diagnostic(std::string_view spec_path,
                                              std::string_view resource_path,
                                              const FileResolveError& failure) {
  return resource_failure_diagnostic(FailureStep::Define, spec_path, resource_path, failure);
}

Diagnostic artifact_failure_diagnostic(std::uint64_t position, std::string_view target_path,
                                       const ArtifactFailure& failure, std::string_view cause) {
  Diagnostic diagnostic;
  // A refusal brings its own code and is tied to the admission step. A failed publication has one
  // fixed code and records the target path instead.
  if (const auto* refusal = std::get_if<ArtifactAdmissionRefusal>(&failure)) {
    diagnostic = new_failure_diagnostic(FailureStep::PublicationTargetAdmission, refusal->code);
  } else {
    diagnostic.code = DiagnosticKind::OutputPublicationFailed;
    diagnostic.context.insert("path", json_string_value(target_path));
  }
  diagnostic.spec_paths = {"define"};
  diagnostic.context.insert("artifact", JsonValue::number(Number::from_uint(position)));
  diagnostic.context.insert("cause", json_string_value(cause));
  return diagnostic;
}

}  // namespace quelt
