/*
 * Composes the submissions of a project's sections in memory and derives timing rows, an issue
 * list and a summary from the result. Project-wide steps come first: one creation time is fixed,
 * the project opened, the section filter resolved and duplicate names looked for. The sections are
 * then composed one after another, sharing that time and one progress object. Cancellation and a
 * section that cannot be selected end the call with a Failure, while findings about the project or
 * a refused progress event travel as extra issues inside an ordinary answer.
 */
#include "facade/projects/project_submissions.h"

#include <array>
#include <iterator>
#include <span>
#include <utility>

#include "application/measurements/measurement_events.h"
#include "application/submission/project_submission.h"
#include "core/diagnostic/engine_refusal.h"
#include "facade/host/host_resource_provider.h"
#include "facade/texts/display_text.h"

namespace quelt {
namespace {

// The one creation time of a call: a given text unchanged, otherwise the
// clock's reading, or none when the clock gives no civil time.
std::optional<std::string> call_creation_time(const SubmissionOptions& options,
                                              const UtcClock& clock) {
  if (options.created) return options.created;
  auto read = submission_creation_time(std::nullopt, clock);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// Issues found while composing stay on the returned section instead of ending the call, so one
// section's findings do not keep the next from being composed.
SectionSubmission compose_section(const ProjectRequest& request, const SubmissionOptions& options,
                                  const std::optional<std::string>& created,
                                  const OpenedProject& opened, ProjectSection section,
                                  const UtcClock& clock,
                                  std::shared_ptr<OperationProgress> progress) {
  const CallHostContext& host = *request.host;
  SubmissionRequest use_case;
  use_case.project_path = request.project_path;
  use_case.project = opened.source;
  use_case.section = std::string(project_section_text(section));
  auto observer = std::make_shared<OwnerObserver>(use_case.section, std::move(progress));
  observer->observe(measurement_event::StageEntered{ApplicationPhase::Composition});
  use_case.created = created;
  use_case.version = options.engine_version;
  use_case.host_language = host.host_language;
  if (host.resource_registry)
    use_case.host_resources = host_resource_provider(host.resource_registry);
  SectionSubmission composed{use_case.section, open_project_submission(use_case, clock), {},
                             observer};
  const IssueLocationIndex index = index_submission_locations(composed.submission);
  composed.issues = issues_from_diagnostics(composed.submission.issues, index);
  observer->observe(measurement_event::StageCompleted{!composed.submission.issues.empty(),
                                                      ApplicationPhase::Composition});
  return composed;
}

}  // namespace

std::expected<ProjectSubmission, Failure> project_submission(const ProjectRequest& request,
                                                             const SubmissionOptions& options,
                                                             const UtcClock& clock) {
  const CancelToken cancel = request.cancel ? *request.cancel : new_cancellation_token();
  const RefusedOperation read{RefusalVerb::Read, request.project_path};
  if (poll_cancellation(cancel)) return std::unexpected(cancelled_failure(read));
  ProjectSubmission submission;
  submission.label = project_operation_label(request);
  // Read once ahead of the loop: a reading per section would let the sections of one submission
  // carry different times.
  const std::optional<std::string> created = call_creation_time(options, clock);
  submission.created = created.value_or(std::string());
  auto opened = open_project(*request.host, request.project_path);
  if (!opened) {
    // There is no opened project to take an index from here, so the diagnostics are located
    // through the one the error carries.
    submission.extra_issues =
        issues_from_diagnostics(opened.error().diagnostics, *opened.error().index);
    return submission;
  }
  // Resolved before the duplicate check, so a section that cannot be selected answers with a
  // Failure even where names are duplicated too.
  auto filter = select_project_section(request.section, opened->sections);
  if (!filter) return std::unexpected(std::move(filter).error());
  // The scope is not narrowed by the filter, so a duplicate among specifications outside the
  // chosen section stops the composition as well.
  const std::vector<Diagnostic> duplicates = check_duplicate_specification_names(opened->scope);
  if (!duplicates.empty()) {
    submission.extra_issues = issues_from_diagnostics(duplicates, *opened->index);
    return submission;
  }
  auto progress = new_operation_progress(request.host->progress_sink);
  // A section named by the caller is composed whatever it declares; without
  // one, only the sections that declare a submission are.
  const std::vector<ProjectSection>& candidates =
      *filter == kEverySection ? opened->submitted_sections : opened->sections;
  for (const ProjectSection section : candidates) {
    // With three sections and a filter naming the second, the first and third are passed over and
    // one section is composed.
    if (*filter != kEverySection && static_cast<SectionFilter>(section) != *filter) continue;
    // Cancelling drops the sections composed so far, whereas a refused progress event leaves the
    // loop and keeps them.
    if (poll_cancellation(cancel)) return std::unexpected(cancelled_failure(read));
    if (progress->failed.load()) break;
    submission.sections.push_back(
        compose_section(request, options, created, *opened, section, clock, progress));
  }
  // Tested again after the loop because the refused event may belong to the last section, after
  // which no further iteration looks at the flag.
  if (progress->failed.load()) {
    const std::vector<Diagnostic> refused{
        progress_failure_diagnostic(*progress, FailureStep::Define)};
    submission.extra_issues = issues_from_diagnostics(refused, *opened->index);
  }
  return submission;
}

std::vector<TimingRow> submission_timing_rows(const ProjectSubmission& submission) {
  std::vector<TimingRow> rows;
  for (const SectionSubmission& section : submission.sections) {
    if (!section.observer) continue;
    std::vector<TimingRow> section_rows =
        timing_rows_of_owner(section.observer->name(), section.observer->measurements()).rows;
    std::move(section_rows.begin(), section_rows.end(), std::back_inserter(rows));
  }
  return rows;
}

std::vector<Issue> submission_issues(const ProjectSubmission& submission) {
  std::vector<Issue> issues = submission.extra_issues;
  for (const SectionSubmission& section : submission.sections) {
    issues.insert(issues.end(), section.issues.begin(), section.issues.end());
  }
  return issues;
}

// A failed section counts even when its issue list is empty. A submission with neither sections
// nor extra issues answers false, and its summary therefore reads as succeeded.
bool submission_has_issues(const ProjectSubmission& submission) {
  if (!submission.extra_issues.empty()) return true;
  for (const SectionSubmission& section : submission.sections) {
    if (submission_failed(section.submission) || !section.issues.empty()) return true;
  }
  return false;
}

Summary submission_summary(const ProjectSubmission& submission) {
  std::uint64_t defines = 0;
  std::uint64_t transports = 0;
  for (const SectionSubmission& section : submission.sections) {
    // A section with issues, or one that failed, counts towards neither
    // figure; every other section composed its Define document, and its
    // further files are transport files.
    if (!section.issues.empty() || submission_failed(section.submission)) continue;
    ++defines;
    // A section with four files adds one Define document and three transport files. The guard
    // keeps an empty list from wrapping the unsigned subtraction to a huge count.
    const std::vector<SubmissionFile>& files = section.submission.files;
    if (!files.empty()) transports += files.size() - 1;
  }
  SummarySubject subject;
  subject.kind = "submission";
  subject.name = submission.label;
  subject.status = submission_has_issues(submission) ? RunStatus::Failed : RunStatus::Succeeded;
  subject.extra = submission_files_text(defines, transports);
  Summary summary = compose_summary(subject, {}, submission_issues(submission));
  // A dataset whose run report predates content digests was held against
  // it by sizes and counts alone, which a change that keeps them passes.
  for (const SectionSubmission& section : submission.sections) {
    // These lines are added after the status is settled and are not issues, so a succeeded
    // submission stays succeeded. Sections with issues are included here, unlike in the counts
    // above.
    for (const UndigestedReport& report : section.submission.undigested) {
      summary.lines.push_back(ascii_text("  " + report.dataset + ": the run report " +
                                         report.report +
                                         " records no content digests; checked by sizes and "
                                         "counts only"));
    }
  }
  return summary;
}

}  // namespace quelt
