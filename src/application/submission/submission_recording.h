// Around publication: the admission of a submission's targets before the
// use case succeeds, its failure turned into the diagnostics it reports,
// the files a save publishes, and the outcome of that save recorded on it.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "application/submission/submission.h"
#include "application/planned_save.h"

namespace quelt {

inline constexpr std::size_t kSubmissionIssueLimit = 10'000;

// Every file's target in order: a file target must be replaceable, and no
// two files may name one physical target (DefineTransportCollision at
// "define.targets"). A target that cannot be checked stops with the
// publication_target variant at its index.
std::expected<void, SubmissionFailure> admit_publication_targets(
    const std::vector<SubmissionFile>& files);

// The failure as the diagnostics it reports, in order; a publication
// failure names the path of its file among `files`.
std::vector<Diagnostic> submission_failure_diagnostics(const SubmissionFailure& failure,
                                                       std::span<const SubmissionFile> files);

// The failure's issues (at most 10,000) replace the submission's, and the
// failure its failure.
void record_submission_failure(Submission& submission, SubmissionFailure failure);

// After the use case stopped: the file the failure names (publication
// variants) becomes `failed`, every other file not published
// `not_published`; the files' bytes are let go, publication closes and the
// failure is recorded.
void fail_opened_submission(Submission& submission, SubmissionFailure failure);

// Reads each artifact the transport files were composed from again through
// the submission's owner; the first that no longer holds the bytes composed
// (or no longer reads) fails the submission as stale at its member, so that
// a save never publishes a transport file of data republished since.
// Nothing for a failed or closed submission.
void recheck_composed_artifacts(Submission& submission);

// Each file to publish, in order, borrowing the submission's records; none
// once publication is closed.
std::vector<PlannedSaveEntry> staged_submission_files(Submission& submission);

namespace submission_publication {
struct AllPublished {};
// The target of file `file` was refused.
struct TargetRefused {
  std::size_t file = 0;
  PublicationError error;
};
// Files `earlier` and `file` name one physical target.
struct SameTarget {
  std::size_t earlier = 0;
  std::size_t file = 0;
};
struct PublishFailed {
  std::size_t file = 0;
  PublicationError error;
};
// Publication ended at file `file` without a failure of its own.
struct Ended {
  std::size_t file = 0;
};
// The save was unwound at file `file`.
struct Unwound {
  std::size_t file = 0;
};
}  // namespace submission_publication

using SubmissionPublicationOutcome =
    std::variant<submission_publication::AllPublished, submission_publication::TargetRefused,
                 submission_publication::SameTarget, submission_publication::PublishFailed,
                 submission_publication::Ended, submission_publication::Unwound>;

// The first `published` files become `published`; a failed outcome marks
// the others, closes publication and records its failure (with, for a
// target that cannot be reached, the target diagnostic at section.define
// after the others).
void record_submission_publication(Submission& submission, std::size_t published,
                                   const SubmissionPublicationOutcome& outcome);

// Publication could not start for the submission: every file not published
// becomes `not_published`, publication closes and the diagnostics are
// recorded as its failure.
void unwind_submission_publication(Submission& submission, std::vector<Diagnostic> diagnostics);

}  // namespace quelt
