/*
 * Resolves the flagged output targets through an OutputTargetSource. Each key is located as a
 * field, the field is resolved to a file, and the file is joined with the field's text. A failure
 * at either step becomes a list of diagnostics, and the walk over the keys ends at the first one.
 */
#include "core/specification/diagnostics/planned_targets.h"

#include <utility>

#include "core/diagnostic/engine_refusal.h"
#include "core/resource/file_resolve_error.h"
#include "core/resource/target_failure.h"

namespace quelt {

std::vector<Diagnostic> OutputTargetSource::target_failure(const FileResolveError& failure,
                                                           std::string_view spec_path,
                                                           const OutputFileField& field) {
  return target_failure_diagnostics(failure, spec_path, field.text);
}

std::expected<ResolvedOutputTarget, TargetDiagnostics> resolve_output_target(
    OutputTargetSource& source, std::string_view key) {
  std::optional<OutputFileField> field = source.locate_output_file_field(key);
  if (!field) {
    // With no field there is no resolver error to convert, so the refusal is built here and the
    // source's `target_failure` is not called.
    TargetDiagnostics refusal;
    refusal.push_back(new_failure_diagnostic(FailureStep::Output, FailureCode::ResourcePath));
    return std::unexpected(std::move(refusal));
  }
  std::expected<ResolvedTargetFile, FileResolveError> resolved =
      source.resolve_project_file_locked(*field);
  if (!resolved) {
    std::string spec_path = "output.";
    spec_path += key;
    return std::unexpected(source.target_failure(resolved.error(), spec_path, *field));
  }
  // The field gives up its text only here, because the resolver call and the failure branch above
  // still read it.
  return ResolvedOutputTarget{std::move(*resolved), std::move(field->text)};
}

std::expected<std::vector<ResolvedOutputTarget>, TargetDiagnostics> resolve_planned_targets(
    OutputTargetSource& source, PlannedTargetFlags flags,
    std::optional<TargetDiagnostics>& target_failure) {
  // The array order fixes the order of resolution and of the result. An unflagged key leaves no
  // gap: with only `path` set, its target is element 0.
  const std::pair<std::string_view, bool> entries[] = {{kReportTargetKey, flags.report},
                                                       {kPathTargetKey, flags.path}};
  std::vector<ResolvedOutputTarget> targets;
  for (const auto& [key, wanted] : entries) {
    if (!wanted) continue;
    std::expected<ResolvedOutputTarget, TargetDiagnostics> target =
        resolve_output_target(source, key);
    if (!target) {
      // Copied before the next line moves the error out; the other order would store a moved-from
      // list. On success `target_failure` keeps whatever value it had.
      target_failure = target.error();
      return std::unexpected(std::move(target.error()));
    }
    targets.push_back(std::move(*target));
  }
  return targets;
}

}  // namespace quelt
