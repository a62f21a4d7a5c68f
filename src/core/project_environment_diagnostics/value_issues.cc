/*
 * Turns the decode findings of a project file and its member files into diagnostics, in two
 * stages: a finding first becomes a pending diagnostic, which can fail, and is then finished into
 * a real one. Findings of the project file itself go straight through value_issue_diagnostics.
 * Those of member files are first grouped and checked by prepare_member_value_issues, and
 * member_value_issue_diagnostics then projects the groups. Any failure refuses the whole result,
 * so a caller never receives a partial list.
 */
#include "core/project_environment_diagnostics/value_issues.h"

#include <set>
#include <utility>

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/result.h"

namespace quelt {
namespace {

// The int64 bounds as decimal text, the same form in which the offending number is passed on;
// 9223372036854775808, for instance, is one above the maximum and would not fit an int64.
constexpr std::string_view kInt64Minimum = "-9223372036854775808";
constexpr std::string_view kInt64Maximum = "9223372036854775807";

using PendingIssue = std::expected<PendingDiagnostic, ProjectionFailure>;

// Accepts only a bad integer that carries its detail; a bad date or an invalid field is refused
// here.
PendingIssue out_of_range_pending(const DecodeFinding& issue) {
  if (issue.kind != DecodeFindingKind::BadInteger || !issue.detail) {
    return std::unexpected(ProjectionFailure::TargetMissing);
  }
  PendingDiagnostic pending;
  pending.kind = DiagnosticKind::LiteralIntegerOverflow;
  QUELT_RETURN_IF_ERROR(push_path_segment(pending.path, std::string_view(issue.path)));
  // The same digits are stored twice, as the number "actual" and as the text "value".
  QUELT_RETURN_IF_ERROR(put_pending_number(pending, "actual", *issue.detail));
  QUELT_RETURN_IF_ERROR(put_pending_text(pending, "value", *issue.detail));
  QUELT_RETURN_IF_ERROR(put_pending_number(pending, "minimum", kInt64Minimum));
  QUELT_RETURN_IF_ERROR(put_pending_number(pending, "maximum", kInt64Maximum));
  return pending;
}

PendingIssue function_value_pending(const DecodeFinding& issue) {
  std::string_view reason;
  switch (issue.kind) {
    case DecodeFindingKind::BadInteger:
      reason = "integer_out_of_range";
      break;
    case DecodeFindingKind::BadDate:
      reason = "invalid_date";
      break;
    case DecodeFindingKind::BadDateTime:
      reason = "invalid_datetime";
      break;
    // An invalid field has no reason code here, so it is refused rather than reported with an
    // empty reason.
    case DecodeFindingKind::InvalidField:
      return std::unexpected(ProjectionFailure::TargetMissing);
  }
  if (!issue.detail) return std::unexpected(ProjectionFailure::TargetMissing);
  PendingDiagnostic pending;
  pending.kind = DiagnosticKind::FunctionFileInvalid;
  QUELT_RETURN_IF_ERROR(push_path_segment(pending.path, std::string_view(issue.path)));
  QUELT_RETURN_IF_ERROR(put_pending_text(pending, "reason", reason));
  // Only an integer is stored as a number; a bad date or datetime stays text.
  if (issue.kind == DecodeFindingKind::BadInteger) {
    QUELT_RETURN_IF_ERROR(put_pending_number(pending, "value", *issue.detail));
  } else {
    QUELT_RETURN_IF_ERROR(put_pending_text(pending, "value", *issue.detail));
  }
  return pending;
}

// A function at position 2 gives the segments "functions", 2. Any other kind is taken for a
// codelist, so lock entries must be filtered out beforehand.
PendingShortPath member_path(const MemberValueIssues& group) {
  PendingShortPath path;
  path.segments[0] =
      std::string_view(group.kind == ProjectFileKind::Function ? "functions" : "codelists");
  path.segments[1] = group.position;
  path.count = 2;
  return path;
}

PendingIssue located_member_issue(const MemberValueIssues& group, const DecodeFinding& issue,
                                  std::string_view project_source) {
  QUELT_ASSIGN_OR_RETURN(PendingDiagnostic pending,
                         pending_value_issue(issue, group.kind == ProjectFileKind::Function
                                                        ? ValueIssueDocument::FunctionFile
                                                        : ValueIssueDocument::CodelistFile));
  QUELT_RETURN_IF_ERROR(
      add_member_context(pending, group.source, project_source, member_path(group)));
  return pending;
}

}  // namespace

// The same bad integer becomes FunctionFileInvalid with a reason in a function file, but
// LiteralIntegerOverflow with its bounds in a codelist file.
PendingIssue pending_value_issue(const DecodeFinding& issue, ValueIssueDocument document) {
  if (document == ValueIssueDocument::FunctionFile) return function_value_pending(issue);
  return out_of_range_pending(issue);
}

std::expected<std::vector<Diagnostic>, ProjectionFailure> value_issue_diagnostics(
    std::string_view project_source, std::span<const DecodeFinding> issues) {
  // The project file is no member of itself, so its entry is the root "$" and it serves as both
  // source and project source.
  PendingShortPath root;
  root.segments[0] = std::string_view("$");
  root.count = 1;
  // Every issue is projected before the first one is finished.
  std::vector<PendingDiagnostic> pending;
  pending.reserve(issues.size());
  for (const DecodeFinding& issue : issues) {
    QUELT_ASSIGN_OR_RETURN(PendingDiagnostic projected, out_of_range_pending(issue));
    QUELT_RETURN_IF_ERROR(add_member_context(projected, project_source, project_source, root));
    pending.push_back(projected);
  }
  std::vector<Diagnostic> diagnostics;
  diagnostics.reserve(pending.size());
  for (const PendingDiagnostic& projected : pending) {
    diagnostics.push_back(finish_pending_diagnostic(projected));
  }
  return diagnostics;
}

std::expected<std::vector<MemberValueIssues>, ProjectionFailure> prepare_member_value_issues(
    const IncompleteProject& incomplete) {
  const ProjectDocument& environment = incomplete.project.environment;
  const std::string_view project_source =
      incomplete.project.document ? std::string_view(incomplete.project.document->path())
                                  : std::string_view();
  std::vector<MemberValueIssues> groups;
  // Keyed by kind and position, so function 0 and codelist 0 can coexist while a second function 0
  // is refused.
  std::set<std::pair<ProjectFileKind, std::uint64_t>> seen;
  for (const FailedProjectFile& failed : incomplete.failed_files) {
    const auto* decode = std::get_if<project_file_failure::Decode>(&failed.failure);
    // Failures other than decoding are skipped without an error, as is the lock, which has no
    // place in either list.
    if (decode == nullptr || failed.kind == ProjectFileKind::Lock) continue;
    if (!failed.position || !decode->document)
      return std::unexpected(ProjectionFailure::UnlistedMember);
    const std::uint64_t position = *failed.position;
    if (!seen.emplace(failed.kind, position).second) {
      return std::unexpected(ProjectionFailure::UnlistedMember);
    }
    // The position must exist in the project file: with three functions, 0 to 2 pass and 3 is
    // refused. A codelist entry must also name its source as a string.
    if (failed.kind == ProjectFileKind::Function) {
      if (!environment.functions || position >= environment.functions->size()) {
        return std::unexpected(ProjectionFailure::UnlistedMember);
      }
    } else if (position >= environment.codelists.size() ||
               !std::holds_alternative<std::string>(environment.codelists[position].source)) {
      return std::unexpected(ProjectionFailure::UnlistedMember);
    }
    groups.push_back(
        MemberValueIssues{failed.kind, position, decode->document->path(), decode->findings});
  }
  // A dry run whose diagnostics are discarded; it surfaces projection failures before the groups
  // are handed out.
  for (const MemberValueIssues& group : groups) {
    for (const DecodeFinding& issue : group.issues) {
      QUELT_RETURN_IF_ERROR(located_member_issue(group, issue, project_source));
    }
  }
  return groups;
}

// Keeps the order of groups and of issues within them. Pass the project source that
// prepare_member_value_issues used, since its dry run covered only that one.
std::expected<std::vector<Diagnostic>, ProjectionFailure> member_value_issue_diagnostics(
    std::span<const MemberValueIssues> groups, std::string_view project_source) {
  std::vector<Diagnostic> diagnostics;
  for (const MemberValueIssues& group : groups) {
    for (const DecodeFinding& issue : group.issues) {
      QUELT_ASSIGN_OR_RETURN(const PendingDiagnostic pending,
                             located_member_issue(group, issue, project_source));
      diagnostics.push_back(finish_pending_diagnostic(pending));
    }
  }
  return diagnostics;
}

}  // namespace quelt
