/*
 * Checks a submission's targets before publication, offers its files for saving, and writes the
 * outcome back onto the Submission. A failure passes through fail_opened_submission, or
 * unwind_submission_publication when publication could not start; both settle file states, drop
 * the files' bytes, close publication and then record the failure with its diagnostics. The shared
 * state is the Submission itself: once publication_closed is set, staged_submission_files yields
 * nothing and recheck_composed_artifacts does no work. Failures refer to files by index, so
 * submission.files must keep its order from staging until the outcome is recorded.
 */
#include "application/submission/submission_recording.h"

#include <string>
#include <string_view>
#include <utility>

#include "adapters/project_source/project_source.h"
#include "core/overloaded.h"
#include "core/resource/file_resolve_error.h"
#include "core/resource/resource_diagnostic.h"
#include "core/resource/resource_port.h"
#include "core/specification_run/define_failure.h"
#include "core/submission_composition/stale_artifact.h"

namespace quelt {
namespace {

// Host failures are split by their inner kind first, so a cancelled host operation does not read
// as a general host failure. CleanupIncomplete has two sources: a host failure of kind Cleanup and
// the error kind CleanupFailed.
FailureCode publication_failure_code(const PublicationError& error) {
  switch (error.kind) {
    case PublicationErrorKind::HostFailed:
      if (error.host_failure.kind == ResourceFailureKind::Cancelled) {
        return FailureCode::PublicationCancelled;
      }
      if (error.host_failure.kind == ResourceFailureKind::Cleanup) {
        return FailureCode::CleanupIncomplete;
      }
      return FailureCode::HostPublicationFailure;
    case PublicationErrorKind::InvalidExplicitTarget:
    case PublicationErrorKind::TargetUnreachable:
      return FailureCode::InvalidTarget;
    case PublicationErrorKind::PathMismatch: return FailureCode::PathMismatch;
    case PublicationErrorKind::OutputByteLimit: return FailureCode::PublicationLimit;
    case PublicationErrorKind::TemporaryNamesExist: return FailureCode::StagingCollision;
    case PublicationErrorKind::TargetChanged: return FailureCode::TargetChanged;
    case PublicationErrorKind::ArtifactFailed: return FailureCode::PublicationFailed;
    case PublicationErrorKind::CleanupFailed: return FailureCode::CleanupIncomplete;
  }
  // Reached only when error.kind matches no case above; the switch has no default label.
  return FailureCode::PublicationFailed;
}

// An index past the end gives an empty view instead of an out-of-range access: with three files,
// index 3 yields "". The view borrows the file's path, so it must not outlive the files or a
// change to that path.
std::string_view path_of_file(std::span<const SubmissionFile> files, std::size_t index) {
  return index < files.size() ? std::string_view(files[index].path) : std::string_view();
}

std::string_view file_path_at(const Submission& submission, std::size_t index) {
  return path_of_file(submission.files, index);
}

// The file a publication failure names, if the failure names one.
std::optional<std::size_t> failed_file_index(const SubmissionFailure& failure) {
  // The two exact overloads win over the generic one, which answers none for every other
  // alternative. A new failure alternative that carries a file index therefore needs its own
  // overload here, or its file is never marked Failed.
  return std::visit(Overloaded{
                        [](const submission_failure::PublicationTargetFailure& target) {
                          return std::optional<std::size_t>(target.file);
                        },
                        [](const submission_failure::Publication& publication) {
                          return std::optional<std::size_t>(publication.file);
                        },
                        [](const auto&) { return std::optional<std::size_t>(); },
                    },
                    failure);
}

// The file named by the failure becomes Failed whatever its state was, while the others keep
// Published if they have it. With three files, the first Published and a failure at index 1, the
// states end as Published, Failed, NotPublished. A failure without an index leaves no file newly
// Failed.
void mark_failed_states(Submission& submission, const SubmissionFailure& failure) {
  const auto failed = failed_file_index(failure);
  for (std::size_t index = 0; index < submission.files.size(); ++index) {
    SubmissionFile& file = submission.files[index];
    if (failed && *failed == index) {
      file.state = SubmissionFileState::Failed;
    } else if (file.state != SubmissionFileState::Published) {
      file.state = SubmissionFileState::NotPublished;
    }
  }
}

// Keeps the first kSubmissionIssueLimit entries in order; of 10,003 issues the last three are
// dropped.
void cap_issues(std::vector<Diagnostic>& issues) {
  if (issues.size() > kSubmissionIssueLimit) issues.resize(kSubmissionIssueLimit);
}

// The target diagnostic (a missing folder, something that is no folder or
// no regular file, a link) at section.define, naming the target's path, for
// a target that cannot be reached: the fault of the path the documents
// name, reported as an input's or a run's save would report it.
std::optional<Diagnostic> unreachable_target_diagnostic(const Submission& submission,
                                                        const SubmissionFailure& failure) {
  // Only the two publication alternatives set the error pointer; for any other failure it stays
  // null and the function answers none. The pointer and the path view borrow from the failure,
  // which must stay unmoved until the diagnostic is built.
  const PublicationError* error = nullptr;
  std::string_view path;
  if (const auto* target = std::get_if<submission_failure::PublicationTargetFailure>(&failure)) {
    error = &target->error;
    path = target->path;
  } else if (const auto* publication = std::get_if<submission_failure::Publication>(&failure)) {
    error = &publication->error;
  }
  if (error == nullptr || error->kind != PublicationErrorKind::TargetUnreachable) {
    return std::nullopt;
  }
  // The path is empty for a Publication failure, and for a target failure recorded without one, so
  // it is looked up by index. Dereferencing the optional is valid because a non-null error means
  // one of the two alternatives for which failed_file_index gives a value.
  if (path.empty()) path = file_path_at(submission, *failed_file_index(failure));
  std::string spec_path(submission_section_name(submission.section));
  spec_path.append(".define");
  return resource_problem_diagnostic(ResourceError(error->problem), spec_path, path);
}

// A closed submission publishes nothing more: its bytes are let go.
void release_submission_bytes(std::vector<SubmissionFile>& files) {
  for (SubmissionFile& file : files) file.content = SharedBytes{};
}

}  // namespace

std::expected<void, SubmissionFailure> admit_publication_targets(
    const std::vector<SubmissionFile>& files) {
  // Each file is compared with those before it, so every pair is tried once: for three files
  // (0,1), (0,2) and (1,2). The first problem ends the walk, and a failed check is reported at the
  // later file of the pair.
  for (std::size_t index = 0; index < files.size(); ++index) {
    const SubmissionFile& file = files[index];
    // Only a FileTarget is checked against what already exists; other targets go straight to the
    // duplicate comparison.
    if (const auto* target = std::get_if<FileTarget>(&file.target)) {
      auto replaceable = check_existing_target(*target);
      if (!replaceable) {
        return std::unexpected(
            submission_failure::PublicationTargetFailure{std::move(replaceable.error()), index, file.path});
      }
    }
    for (std::size_t earlier = 0; earlier < index; ++earlier) {
      auto duplicate = publication_targets_duplicate(files[earlier].target, file.target);
      // An error here means the two targets could not be compared, which is kept apart from a
      // completed comparison that found them equal.
      if (!duplicate) {
        return std::unexpected(
            submission_failure::PublicationTargetFailure{std::move(duplicate.error()), index, file.path});
      }
      if (*duplicate) {
        return std::unexpected(
            path_diagnostic_failure(define_target_diagnostic(files[earlier].path, file.path)));
      }
    }
  }
  return {};
}

std::vector<Diagnostic> submission_failure_diagnostics(const SubmissionFailure& failure,
                                                       std::span<const SubmissionFile> files) {
  // There is no generic overload, so a new failure alternative does not compile until its
  // diagnostics are chosen here. All branches return a vector because std::visit needs one common
  // result type.
  return std::visit(
      Overloaded{
          [](const submission_failure::ProjectSource& project) { return project.diagnostics; },
          [](const submission_failure::Resource& resource) {
            return std::vector<Diagnostic>{define_resource_failure_diagnostic(
                resource.spec_path, resource.path, resource.error)};
          },
          [](const submission_failure::OneDiagnostic& one) {
            return std::vector<Diagnostic>{one.diagnostic};
          },
          [](const submission_failure::PathDiagnostics& path) {
            return path_diagnostics_to_diagnostics(path.diagnostics);
          },
          [](const submission_failure::Diagnostics& diagnostics) {
            return diagnostics.diagnostics;
          },
          [](const submission_failure::PublicationTargetFailure& target) {
            // A refused target carries the code derived from its error kind. The Publication
            // branch below passes ArtifactPublicationFailure instead, so there the error shows
            // only in the text.
            return std::vector<Diagnostic>{artifact_failure_diagnostic(
                target.file, "",
                ArtifactAdmissionRefusal{publication_failure_code(target.error)},
                publication_error_text(target.error))};
          },
          [&](const submission_failure::Publication& publication) {
            return std::vector<Diagnostic>{artifact_failure_diagnostic(
                publication.file, path_of_file(files, publication.file),
                ArtifactPublicationFailure{}, publication_error_text(publication.error))};
          },
      },
      failure);
}

void record_submission_failure(Submission& submission, SubmissionFailure failure) {
  std::vector<Diagnostic> issues;
  // An unreachable target is reported by its own diagnostic in place of the general ones, not in
  // addition to them.
  if (std::optional<Diagnostic> target = unreachable_target_diagnostic(submission, failure)) {
    issues.push_back(std::move(*target));
  } else {
    issues = submission_failure_diagnostics(failure, submission.files);
  }
  cap_issues(issues);
  submission.issues = std::move(issues);
  // The failure is moved last, since both ways of building the issues read it.
  submission.failure = std::move(failure);
}

void fail_opened_submission(Submission& submission, SubmissionFailure failure) {
  // States are settled while the failure is still intact; the final call moves it away. Files that
  // were published must already be marked Published here, or they are turned into NotPublished.
  mark_failed_states(submission, failure);
  release_submission_bytes(submission.files);
  submission.publication_closed = true;
  record_submission_failure(submission, std::move(failure));
}

namespace {

// Whether the artifact still holds the bytes it was composed from. A file
// that can no longer be read is that failure, not a change: its cause (a
// limit of open files, a lost mount) is what the user mends.
std::expected<bool, ResourceFailure> artifact_unchanged(ResourceProvider& provider,
                                                        const ComposedArtifact& artifact) {
  // The artifact must hold its composed content, because it is dereferenced without a test.
  const std::string_view composed = *artifact.content;
  const ResourceRequest request{ResourceOperation::Read, ResourceClass::Source, artifact.base,
                                artifact.path,           std::nullopt,          composed.size(),
                                nullptr};
  auto response = provider.handle(request);
  if (!response) {
    // Only Unreadable is passed on as a failure. Any other failure kind answers false, the same as
    // bytes that differ, and so ends as a changed artifact.
    if (response.error().kind == ResourceFailureKind::Unreadable) {
      return std::unexpected(std::move(response.error()));
    }
    return false;
  }
  if (response->content == nullptr) return false;
  return std::string_view(*response->content) == composed;
}

}  // namespace

void recheck_composed_artifacts(Submission& submission) {
  // Without a project there is no provider to read through, so the submission is left as it
  // stands.
  if (submission_failed(submission) || submission.publication_closed ||
      submission.context.project == nullptr) {
    return;
  }
  const std::shared_ptr<ResourceProvider>& provider =
      submission.context.project->resources.resources.provider();
  // The first artifact that fails to read or has changed decides: it closes the submission and
  // ends the loop, so later artifacts are not read.
  for (const ComposedArtifact& artifact : submission.composed_from) {
    auto unchanged = artifact_unchanged(*provider, artifact);
    if (!unchanged) {
      fail_opened_submission(submission,
                             submission_failure::Resource{artifact.spec_path, artifact.path,
                                                          file_resolve_error_of(unchanged.error())});
      return;
    }
    if (*unchanged) continue;
    const StaleCheckContext context{artifact.spec_path, artifact.dataset, artifact.report};
    fail_opened_submission(submission,
                           path_diagnostic_failure(changed_artifact_finding(context, artifact.path)));
    return;
  }
}

// Each entry points at the target inside submission.files, so that vector must not be resized or
// destroyed while the entries are in use. The bytes are still present at this point because
// closing publication is what releases them all.
std::vector<PlannedSaveEntry> staged_submission_files(Submission& submission) {
  std::vector<PlannedSaveEntry> entries;
  if (submission.publication_closed) return entries;
  entries.reserve(submission.files.size());
  for (SubmissionFile& file : submission.files) {
    PlannedSaveEntry entry;
    entry.target = &file.target;
    entry.path = file.path;
    entry.content = file.content;
    entries.push_back(std::move(entry));
  }
  return entries;
}

void record_submission_publication(Submission& submission, std::size_t published,
                                   const SubmissionPublicationOutcome& outcome) {
  std::optional<SubmissionFailure> failure = std::visit(
      Overloaded{
          [](const submission_publication::AllPublished&) {
            return std::optional<SubmissionFailure>();
          },
          [](const submission_publication::TargetRefused& refused) {
            // The path is left empty; unreachable_target_diagnostic finds it from the file index
            // when it needs one.
            return std::optional<SubmissionFailure>(
                submission_failure::PublicationTargetFailure{refused.error, refused.file, {}});
          },
          [&](const submission_publication::SameTarget& same) {
            // This failure carries paths but no file index, so neither of the two files is marked
            // Failed.
            return std::optional<SubmissionFailure>(path_diagnostic_failure(define_target_diagnostic(
                file_path_at(submission, same.earlier), file_path_at(submission, same.file))));
          },
          [](const submission_publication::PublishFailed& failed) {
            return std::optional<SubmissionFailure>(
                submission_failure::Publication{failed.error, failed.file});
          },
          [](const submission_publication::Ended& ended) {
            // The outcome brings no error, so a host failure of kind Publication is made for it.
            // Using the Publication alternative keeps the index, which lets the file be marked
            // Failed.
            return std::optional<SubmissionFailure>(submission_failure::Publication{
                PublicationError::host_failed(
                    ResourceFailure::of(ResourceFailureKind::Publication)),
                ended.file});
          },
          [&](const submission_publication::Unwound& unwound) {
            // The index goes into the diagnostic only. The Diagnostics alternative names no file,
            // so the unwound file ends NotPublished, not Failed, unless it was already counted as
            // published.
            std::vector<Diagnostic> diagnostics;
            diagnostics.push_back(artifact_failure_diagnostic(
                unwound.file, file_path_at(submission, unwound.file),
                ArtifactPublicationFailure{}, "publication unwound"));
            return std::optional<SubmissionFailure>(
                submission_failure::Diagnostics{std::move(diagnostics)});
          },
      },
      outcome);
  // The count is clamped to the files present: a count of 5 for three files marks three.
  const std::size_t marked = std::min(published, submission.files.size());
  for (std::size_t index = 0; index < marked; ++index) {
    submission.files[index].state = SubmissionFileState::Published;
    // A published file's bytes are no longer needed in memory.
    submission.files[index].content = SharedBytes{};
  }
  // States are set before this test, so a partial save keeps its published files and
  // fail_opened_submission can tell them from the rest. On success publication_closed is left
  // unchanged.
  if (!failure) return;
  fail_opened_submission(submission, std::move(*failure));
}

void unwind_submission_publication(Submission& submission, std::vector<Diagnostic> diagnostics) {
  // No file is at fault when publication never started, so none becomes Failed; files already
  // Published keep that state.
  for (SubmissionFile& file : submission.files) {
    if (file.state != SubmissionFileState::Published) {
      file.state = SubmissionFileState::NotPublished;
    }
  }
  release_submission_bytes(submission.files);
  submission.publication_closed = true;
  record_submission_failure(submission, submission_failure::Diagnostics{std::move(diagnostics)});
}

}  // namespace quelt
