/*
 * Checks the package issues reported against a project lock and writes them as diagnostics placed
 * at the lock's key in the project file. environment_issue_diagnostics is the checked way in: it
 * admits all issues first and then builds one diagnostic for each, while
 * environment_issue_diagnostic itself checks nothing. The lock keys returned here are also used by
 * the activation report and the project findings, so the three name the same place.
 */
#include "core/project_environment_diagnostics/lock_issues.h"

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {
// The number of expected versions and the presence of an installed one have to fit the kind. An
// ambiguous lock version, for instance, needs two or more expected versions and no installed one.
bool environment_issue_admitted(const EnvironmentIssue& issue) {
  if (issue.package.empty() || issue.package.find('\0') != std::string::npos) return false;
  const std::size_t expected = issue.expected.size();
  const bool actual = issue.actual.has_value();
  using Kind = EnvironmentIssueKind;
  switch (issue.kind) {
    case Kind::DistributionNotIdentified:
    case Kind::VersionNotLocked:
      return expected == 0 && !actual;
    case Kind::AmbiguousLockVersion:
      return expected > 1 && !actual;
    case Kind::InvalidLockedVersion:
      // Zero or one expected version: the invalid version may be given or left out, but two would
      // be the ambiguous case.
      return expected < 2 && !actual;
    case Kind::PackageNotInstalled:
      return expected == 1 && !actual;
    case Kind::InvalidInstalledVersion:
      // The installed version is optional here, so an issue is admitted with or without its text.
      return expected == 1;
    case Kind::VersionMismatch:
      return expected == 1 && actual;
  }
  // Reached only when kind holds a value outside the cases above; such an issue is refused.
  return false;
}

Diagnostic environment_issue_diagnostic(const LockIssueContext& context,
                                        const EnvironmentIssue& issue) {
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::ProjectLockMismatch;
  diagnostic.spec_paths.push_back(context.spec_path);
  diagnostic.with("source", JsonValue::string(context.source));
  diagnostic.with("entry", JsonValue::string(context.entry));
  diagnostic.with("lock_source", JsonValue::string(context.lock_source));
  diagnostic.with("lock", JsonValue::string(context.lock));
  diagnostic.with("package", JsonValue::string(issue.package));
  diagnostic.with("reason",
                  JsonValue::string(std::string(environment_issue_kind_name(issue.kind))));
  diagnostic.with("expected", JsonValue::array(json_string_array_from_texts(issue.expected)));
  // The key is written even without an installed version, as JSON null, so the context has the
  // same keys for every kind.
  diagnostic.with("actual", issue.actual ? JsonValue::string(*issue.actual) : JsonValue::null());
  return diagnostic;
}

std::optional<std::vector<Diagnostic>> environment_issue_diagnostics(
    const std::optional<LockIssueContext>& context, std::span<const EnvironmentIssue> issues) {
  std::vector<Diagnostic> diagnostics;
  // No issues is a success with an empty list, even without a lock context; the context matters
  // only once there is something to place.
  if (issues.empty()) return diagnostics;
  if (!context) return std::nullopt;
  // All issues are checked before the first diagnostic is built, so one malformed issue gives
  // nullopt and never a shortened list.
  for (const EnvironmentIssue& issue : issues) {
    if (!environment_issue_admitted(issue)) return std::nullopt;
  }
  diagnostics.reserve(issues.size());
  for (const EnvironmentIssue& issue : issues) {
    diagnostics.push_back(environment_issue_diagnostic(*context, issue));
  }
  return diagnostics;
}

// The views refer to string literals, so they stay valid when stored in a pending path or context.
std::string_view environment_lock_key(HostLanguage language) {
  return language == HostLanguage::R ? "environments.r.lock" : "environments.python.lock";
}

Diagnostic invalid_lock_diagnostic(HostLanguage language, std::string_view project_source,
                                   std::string_view declared_lock) {
  const std::string_view spec_path = environment_lock_key(language);
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::FunctionFileInvalid;
  diagnostic.spec_paths.emplace_back(spec_path);
  diagnostic.with("source", JsonValue::string(std::string(project_source)));
  diagnostic.with("entry", JsonValue::string(std::string(project_source)));
  diagnostic.with("path", JsonValue::string(std::string(declared_lock)));
  diagnostic.with("environment_path", JsonValue::string(std::string(spec_path)));
  diagnostic.with("cause", JsonValue::string("invalid_packaging_lock"));
  diagnostic.with("reason", JsonValue::string("invalid_packaging_lock"));
  return diagnostic;
}

}  // namespace quelt
