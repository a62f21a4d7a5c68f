/*
 * Describes what went wrong with one environment file, either as diagnostics or as an outcome that
 * ends the check. A decode failure is first searched for a nesting limit, and only when none is
 * found are its diagnostics built and marked with the file's places. A read failure has two views:
 * file_problem_diagnostic answers for the problems of the file itself, while
 * file_read_refusal_code has a code for each listed kind. environment_projection_diagnostics turns
 * whichever outcome was reached into a plain list. The functions share no state, so a result
 * depends on the arguments alone.
 */
#include "application/project_environment/environment_files.h"

#include <charconv>
#include <utility>

#include "adapters/project_source/document_capture_diagnostics.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/document/language.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/overloaded.h"
#include "core/project_environment_diagnostics/projection.h"

namespace quelt {
namespace {

// Reads a context number as an unsigned 64-bit count from its text. The whole text has to be
// digits that fit: "12" gives 12, while "1.5" stops at the point, "-3" does not start with a digit
// and a value above the 64-bit range overflows, so each of these gives none, as does an absent key
// or a value that is no number.
std::optional<std::uint64_t> context_count(const Diagnostic& diagnostic, std::string_view key) {
  const JsonValue* value = diagnostic.context.find(key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const std::string& text = value->as_number().text();
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return count;
}

void write_text(Diagnostic& diagnostic, std::string_view key, std::string_view text) {
  diagnostic.with(std::string(key), json_string_value(text));
}

}  // namespace

std::optional<std::string> environment_path_text(ProjectFileKind kind,
                                                 std::optional<std::uint64_t> position,
                                                 std::optional<HostLanguage> language) {
  // The position goes into the text unchanged, so a Function at position 2 gives "functions[2]". A
  // Lock ignores the position and needs the language instead. The switch has no default, so a
  // value outside the three kinds ends in internal_error.
  switch (kind) {
    case ProjectFileKind::Lock:
      if (!language) return std::nullopt;
      // Any language other than R takes the Python path, so a further HostLanguage value would
      // need its own case here.
      return *language == HostLanguage::R ? "environments.r.lock" : "environments.python.lock";
    case ProjectFileKind::Function:
    case ProjectFileKind::Codelist:
      if (!position) return std::nullopt;
      return std::string(kind == ProjectFileKind::Function ? "functions[" : "codelists[") +
             std::to_string(*position) + "]";
  }
  internal_error("project file kind");
}

environment_file_projection::LimitExceeded environment_limit_failure(LimitExceeded limit,
                                                                     std::string_view path) {
  // The path becomes the limit's single place and is copied into a string, so the result does not
  // depend on the caller's view.
  return environment_file_projection::LimitExceeded{std::move(limit), {std::string(path)}};
}

std::optional<LimitExceeded> nesting_limit_of(const DocumentReadError& error) {
  // A YAML failure holds its limit directly and can be answered at once. A validation failure has
  // to be converted to a diagnostic below and its limit read back from the context.
  if (const auto* yaml = std::get_if<DocumentReadError::Yaml>(&error.reason)) {
    if (const auto* limit = std::get_if<YamlDecodeFailure::Limit>(&yaml->failure.reason)) {
      return limit->limit;
    }
    return std::nullopt;
  }
  const auto* validation = std::get_if<DocumentReadError::Validation>(&error.reason);
  if (validation == nullptr) return std::nullopt;
  // The validation's limits are the ones its conversion names with a phase.
  auto converted = validation_limit_diagnostic(validation->failure, FailureStep::Capture);
  const auto* diagnostic = std::get_if<Diagnostic>(&converted);
  if (diagnostic == nullptr || diagnostic->context.find("phase") == nullptr) return std::nullopt;
  // "resource" has to be a string and "limit" a whole count, otherwise no limit is reported and
  // environment_decode_diagnostics goes on to ordinary diagnostics. "actual" may be missing or
  // unreadable; the limit is then returned without it.
  const JsonValue* resource = diagnostic->context.find("resource");
  const std::optional<std::uint64_t> limit = context_count(*diagnostic, "limit");
  if (resource == nullptr || !resource->is_string() || !limit) return std::nullopt;
  return LimitExceeded{resource->as_string(), *limit, context_count(*diagnostic, "actual")};
}

EnvironmentFileProjection environment_decode_diagnostics(const DocumentReadError& error,
                                                         std::string_view entry,
                                                         std::string_view path,
                                                         std::string_view environment_path) {
  // The limit is looked for before any diagnostics are built because it replaces them all: a file
  // that ran into one reports the limit alone, at its environment path.
  if (std::optional<LimitExceeded> limit = nesting_limit_of(error)) {
    return environment_limit_failure(*std::move(limit), environment_path);
  }
  std::vector<Diagnostic> diagnostics = project_preparation_error_diagnostics(error);
  for (Diagnostic& diagnostic : diagnostics) {
    write_text(diagnostic, "entry", entry);
    write_text(diagnostic, "path", path);
    write_text(diagnostic, "environment_path", environment_path);
  }
  return environment_file_projection::Diagnostics{std::move(diagnostics)};
}

std::optional<Diagnostic> file_problem_diagnostic(const FileResolveError& failure,
                                                  std::string_view spec_path,
                                                  std::string_view path) {
  DiagnosticKind kind{};
  // The kinds handled here describe the file itself. The default leaves the others, such as
  // HostFailure or Limit, without a diagnostic, and project_file_unread then falls back on
  // file_read_refusal_code.
  switch (failure.kind) {
    case FileResolveErrorKind::Missing:
      kind = DiagnosticKind::ResourceMissing;
      break;
    case FileResolveErrorKind::NotRegular:
      kind = DiagnosticKind::ResourceNotRegularFile;
      break;
    case FileResolveErrorKind::Link:
      kind = DiagnosticKind::ResourceSymlink;
      break;
    case FileResolveErrorKind::Changed:
      kind = DiagnosticKind::ResourceContentChanged;
      break;
    default:
      return std::nullopt;
  }
  Diagnostic diagnostic = new_diagnostic_at_path(kind, spec_path);
  // An empty spec_path stands for a file that no entry lists, as when project_file_unread reports
  // the project file. The list is cleared so that the diagnostic has no place at all.
  if (spec_path.empty()) diagnostic.spec_paths.clear();
  write_text(diagnostic, "path", path);
  return diagnostic;
}

// Covers the four file problems as well, since failed_file_diagnostics needs their codes for the
// refusals it places at an entry. InvalidPath and Resolution share one code, so the two cannot be
// told apart from the result. A new kind needs a case here, or it reaches internal_error.
FailureCode file_read_refusal_code(const FileResolveError& failure) {
  switch (failure.kind) {
    case FileResolveErrorKind::HostFailure:
      return FailureCode::HostResourceFailure;
    case FileResolveErrorKind::Unreadable:
      return FailureCode::ResourceUnreadable;
    case FileResolveErrorKind::Root:
      return FailureCode::ResourceRoot;
    case FileResolveErrorKind::Base:
      return FailureCode::ResourceBase;
    case FileResolveErrorKind::InvalidPath:
    case FileResolveErrorKind::Resolution:
      return FailureCode::ResourcePath;
    case FileResolveErrorKind::OutsideRoots:
      return FailureCode::ResourceOutsideRoots;
    case FileResolveErrorKind::Missing:
      return FailureCode::ResourceMissing;
    case FileResolveErrorKind::NotRegular:
      return FailureCode::ResourceNotRegular;
    case FileResolveErrorKind::Link:
      return FailureCode::ResourceLink;
    case FileResolveErrorKind::Changed:
      return FailureCode::ResourceChanged;
    case FileResolveErrorKind::Limit:
      return FailureCode::ResourceLimit;
  }
  internal_error("file read failure kind");
}

Diagnostic reference_language_diagnostic(std::string_view reference, std::string_view path,
                                         const HeaderFailure& finding) {
  // Both version findings lead to the same kind of diagnostic at the reference and differ in the
  // version they report, so they share this helper.
  const auto version_diagnostic = [&](std::string_view version,
                                      const std::vector<std::string>& versions) {
    Diagnostic diagnostic =
        new_diagnostic_at_path(DiagnosticKind::ReferenceLanguageVersion, reference);
    language_version_context(diagnostic.context, version, versions);
    return diagnostic;
  };
  Diagnostic diagnostic = std::visit(
      Overloaded{
          [&](const LegacySchemaVersion& legacy) {
            // The version reported for a legacy finding is this fixed text; the finding itself
            // supplies just the language versions.
            return version_diagnostic("0.5", legacy.language_versions);
          },
          [&](const UnsupportedVersion& unsupported) {
            return version_diagnostic(unsupported.version, unsupported.language_versions);
          },
          [&](const WrongType& wrong) {
            Diagnostic mismatch = new_diagnostic_at_path(DiagnosticKind::ReferenceFileType, reference);
            file_type_context(mismatch.context, wrong.type, wrong.expected);
            return mismatch;
          },
      },
      finding);
  // Written after the visit so that all three findings carry the file's path, whichever branch
  // built the diagnostic.
  write_text(diagnostic, "source", path);
  return diagnostic;
}

std::vector<Diagnostic> environment_projection_diagnostics(EnvironmentFileProjection projection) {
  // The projection is taken by value and visited as an rvalue, which lets the branches move their
  // contents out. A refusal or limit gives exactly one diagnostic, but a Diagnostics answer may be
  // empty and then stays empty.
  return std::visit(
      Overloaded{
          [](environment_file_projection::LimitExceeded&& limit) {
            // The limit keeps its places and its optional actual amount, unlike a Refused outcome,
            // which has nothing but its code to pass on.
            return std::vector<Diagnostic>{new_limit_failure_diagnostic(
                FailureStep::Project, FailureCode::ResourceLimit, limit.limit.resource,
                limit.limit.limit, limit.limit.actual, std::move(limit.spec_paths))};
          },
          [](environment_file_projection::Refused&& refused) {
            return std::vector<Diagnostic>{new_failure_diagnostic(FailureStep::Project, refused.code)};
          },
          // Records that do not fit together, and findings that cannot be
          // placed, refuse the project's issues as one.
          [](environment_file_projection::Inconsistent&&) {
            return std::vector<Diagnostic>{issue_projection_refusal()};
          },
          [](environment_file_projection::ProjectionFailed&&) {
            return std::vector<Diagnostic>{issue_projection_refusal()};
          },
          [](environment_file_projection::Diagnostics&& diagnostics) {
            return std::move(diagnostics.diagnostics);
          },
      },
      std::move(projection));
}

}  // namespace quelt
