// A project submission: the Define document and transport files of one
// project section, or of every section that declares a submission, composed
// with one creation time and kept in memory until the save publishes them.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/submission/creation_time.h"
#include "application/submission/submission.h"
#include "facade/texts/failures.h"
#include "facade/observers/owner_observer.h"
#include "facade/observers/progress.h"
#include "facade/projects/project_operations.h"
#include "facade/texts/summary_text.h"

namespace quelt {

struct SubmissionOptions {
  // Written as the generator version when the project declares none.
  std::string engine_version;
  // Used unchanged; the use case admits it.
  std::optional<std::string> created;
};

// One composed section, its issues located through its own index.
struct SectionSubmission {
  std::string name;
  Submission submission;
  std::vector<Issue> issues;
  // Measures the section's composition, named by the section.
  std::shared_ptr<OwnerObserver> observer;
};

struct ProjectSubmission {
  std::string label;
  // Empty when there is none.
  std::string created;
  std::vector<SectionSubmission> sections;
  // The project-level findings when nothing was composed, or the refusal
  // of a progress event that stopped the composition.
  std::vector<Issue> extra_issues;
};

// The section asked for, or without one every section that names a Define
// document. A project that does not open, or whose specifications share a
// name, answers a submission without sections and with those issues. Each
// section's composition is reported to the host's progress sink; once the
// sink refuses an event no further section is composed.
std::expected<ProjectSubmission, Failure> project_submission(
    const ProjectRequest& request, const SubmissionOptions& options,
    const UtcClock& clock = read_system_utc_clock);

// The composition phase of every section, in section order.
std::vector<TimingRow> submission_timing_rows(const ProjectSubmission& submission);

// Every issue: the extra ones, then each section's.
std::vector<Issue> submission_issues(const ProjectSubmission& submission);
bool submission_has_issues(const ProjectSubmission& submission);
// The headline counts the Define documents and transport files of the
// sections without issues; no line per section.
Summary submission_summary(const ProjectSubmission& submission);

}  // namespace quelt
