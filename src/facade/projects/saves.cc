/*
 * Publishes the files of runs and submission sections through one routine and writes the outcome
 * back onto them. The two entry points at the end wrap their subject as save members; the shared
 * routine plans the members, appends their files to one flat list, publishes that list in a single
 * call and splits the result up by member. Stop positions and written paths refer to the flat
 * list, so a member's range is what ties a result to its owner. Members are changed in place, and
 * the order of the final returns decides which failure is reported.
 */
#include "facade/projects/saves.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "application/measurements/measurement_events.h"
#include "application/planned_save.h"
#include "application/submission/project_submission.h"
#include "application/submission/submission_recording.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/internal_error.h"
#include "core/overloaded.h"
#include "core/project_run_order/scope_order.h"
#include "facade/projects/project_submissions.h"
#include "facade/texts/issue_table.h"

namespace quelt {
namespace {

// One member's part of a save: the run's plan (none for a section) and the
// range of its files in the save's file list.
struct MemberSavePlan {
  // The range is half-open: with three files from the first member and two from the second, the
  // ranges are 0 to 3 and 3 to 5. For a run the plan is dereferenced without a test, so it must be
  // set.
  SaveMember member;
  std::optional<PlannedSave> plan;
  std::size_t first = 0;
  std::size_t end = 0;
};

void record_save_entry(const RunOutcome& run, std::string_view result) {
  if (!run.observer) return;
  begin_save_measurement(run.observer->measurements());
  complete_save_measurement(run.observer->measurements(), result);
}

Failure member_save_failure(const RefusedOperation& save, std::vector<Issue> issues,
                            std::vector<std::string> written) {
  Failure failure = failure_with_issues(save, std::move(issues));
  failure.paths = std::move(written);
  return failure;
}

// A run's issues are worked out on the call, so the save's outcome has to be applied to the run
// first. A section's are a stored list, which must already have been relocated.
std::vector<Issue> save_member_issues(const SaveMember& member) {
  return std::visit(Overloaded{
                        [](const RunOutcome* run) { return member_issues(*run); },
                        [](const SectionSubmission* section) { return section->issues; },
                    },
                    member);
}

// The located issues are derived once and stored, so this has to follow a change to the
// submission's issues, or the section keeps reporting the old list.
void relocate_section_issues(SectionSubmission& section) {
  const IssueLocationIndex index = index_submission_locations(section.submission);
  section.issues = issues_from_diagnostics(section.submission.issues, index);
}

// Records on the section where the save stopped, `stop` counted from the
// section's first file.
void record_section_stop(SectionSubmission& section, const SaveStopAt& stop,
                         std::size_t first) {
  Submission& submission = section.submission;
  const std::size_t file = stop.position;
  switch (stop.stop) {
    case SaveStop::Target:
      record_submission_publication(
          submission, 0,
          submission_publication::TargetRefused{
              file, stop.error.value_or(PublicationError::of(PublicationErrorKind::TargetChanged))});
      return;
    case SaveStop::SameTarget:
      // `earlier` still counts from the start of the whole list, unlike `position`. With `first`
      // at 3, an `earlier` of 4 becomes file 1 of this section; an `earlier` of 1 has no number
      // here, and the unsigned subtraction would wrap.
      if (stop.earlier >= first) {
        record_submission_publication(submission, 0,
                                      submission_publication::SameTarget{stop.earlier - first, file});
      } else {
        // The target is one a file of an earlier member writes.
        fail_opened_submission(
            submission, submission_failure::Diagnostics{{new_failure_diagnostic(
                            FailureStep::Output, FailureCode::InvalidTarget)}});
      }
      return;
    case SaveStop::Cancelled:
      record_submission_publication(submission, stop.published,
                                    submission_publication::Unwound{file});
      return;
    case SaveStop::Staging:
    case SaveStop::Publication:
      record_submission_publication(
          submission, stop.published,
          submission_publication::PublishFailed{
              file, stop.error.value_or(PublicationError::host_failed(
                        ResourceFailure::of(ResourceFailureKind::Publication)))});
      return;
  }
}

// Writes a stopped or finished save back onto a section: `done` of its files
// were published; `own` is the stop counted from its first file when it is
// the failing member. A section the save stopped past, once its files were
// staged, is closed as unwound.
void record_section_save(SectionSubmission& section, const MemberSavePlan& plan, std::size_t done,
                         const std::optional<SaveStopAt>& stop, const std::optional<SaveStopAt>& own) {
  Submission& submission = section.submission;
  if (own) {
    record_section_stop(section, *own, plan.first);
  } else if (done == plan.end - plan.first) {
    record_submission_publication(submission, done, submission_publication::AllPublished{});
    // Every file is in place: a later save has nothing of this section left.
    submission.publication_closed = true;
    return;
  } else {
    // `stop` must be set on this path. Suppose staging stops at file 4 with nothing published: a
    // section holding files 0 to 3 is closed as unwound with 0 done, while one starting at file 6
    // was not reached and stays as it was.
    const bool taken = stop->stop != SaveStop::Target && stop->stop != SaveStop::SameTarget &&
                       plan.first <= stop->position;
    if (!taken) return;
    record_submission_publication(submission, done, submission_publication::Unwound{done});
  }
  relocate_section_issues(section);
}

}  // namespace

std::vector<Issue> member_issues(const RunOutcome& outcome) {
  // A save refused for a target the run already reported repeats nothing.
  std::vector<Diagnostic> unreported;
  for (const Diagnostic& diagnostic : outcome.save.diagnostics) {
    if (std::ranges::find(outcome.diagnostics, diagnostic) == outcome.diagnostics.end()) {
      unreported.push_back(diagnostic);
    }
  }
  if (!outcome.source_entry) {
    std::vector<Issue> issues = outcome.issues;
    std::vector<Issue> saved = issues_from_diagnostics(unreported, *outcome.index);
    std::move(saved.begin(), saved.end(), std::back_inserter(issues));
    return issues;
  }
  // A project member's issues name the member they came from.
  std::vector<Diagnostic> diagnostics = outcome.diagnostics;
  diagnostics.insert(diagnostics.end(), unreported.begin(), unreported.end());
  set_source_entry(diagnostics, *outcome.source_entry);
  return issues_from_diagnostics(diagnostics, *outcome.index);
}

std::expected<std::vector<std::string>, Failure> save_planned_outputs(
    std::span<const SaveMember> members, const RefusedOperation& save, const CancelToken& cancel) {
  // Settled before the planning because it goes into the plan of each run, including those ahead
  // of the run that did not succeed.
  const bool report_only = std::ranges::any_of(members, [](const SaveMember& member) {
    const auto* run = std::get_if<RunOutcome*>(&member);
    return run != nullptr && !run_succeeded(**run);
  });

  static const RunPublication kNothing;
  std::vector<MemberSavePlan> plans;
  std::vector<PlannedSaveEntry> files;
  // A failed section stops the planning; what was planned before it is saved.
  SectionSubmission* stopped_at = nullptr;
  for (const SaveMember& member : members) {
    if (auto* const* section = std::get_if<SectionSubmission*>(&member)) {
      // A dataset republished since the composition fails its section here.
      if (!submission_failed((*section)->submission)) {
        recheck_composed_artifacts((*section)->submission);
        if (submission_failed((*section)->submission)) relocate_section_issues(**section);
      }
      if (submission_failed((*section)->submission)) {
        stopped_at = *section;
        break;
      }
      std::vector<PlannedSaveEntry> own = staged_submission_files((*section)->submission);
      if (own.empty()) continue;
      MemberSavePlan planned{member, std::nullopt, files.size(), 0};
      files.insert(files.end(), own.begin(), own.end());
      planned.end = files.size();
      plans.push_back(std::move(planned));
      continue;
    }
    RunOutcome* outcome = std::get<RunOutcome*>(member);
    if (!std::holds_alternative<std::shared_ptr<const EntryRunReport>>(outcome->result)) continue;
    const RunPublication* held = run_publication(*outcome);
    const RunPublication& publication = held != nullptr ? *held : kNothing;
    SavePlan plan = plan_save(publication, run_succeeded(*outcome), report_only);
    // A refused plan ends the save before anything is published, hence the empty path list, and
    // earlier members are not saved either. A failed section differs: it ends the planning but
    // lets the members before it through.
    if (auto* refusal = std::get_if<std::vector<Diagnostic>>(&plan)) {
      replace_save_diagnostics(outcome->save, std::move(*refusal));
      record_save_entry(*outcome, "refused");
      return std::unexpected(member_save_failure(save, member_issues(*outcome), {}));
    }
    auto* planned = std::get_if<PlannedSave>(&plan);
    if (planned == nullptr) continue;
    MemberSavePlan member_plan{member, std::move(*planned), files.size(), 0};
    prepared_artifact_save_entries(member_plan.plan->artifacts, files);
    member_plan.end = files.size();
    plans.push_back(std::move(member_plan));
  }

  // Polled before the measurements begin, so a cancellation seen here leaves none of them open.
  if (poll_cancellation(cancel)) return std::unexpected(cancelled_failure(save));
  for (const MemberSavePlan& plan : plans) {
    if (auto* const* run = std::get_if<RunOutcome*>(&plan.member); run && (*run)->observer) {
      begin_save_measurement((*run)->observer->measurements());
    }
  }
  auto published = publish_planned_entries(files, [&cancel] { return !poll_cancellation(cancel); });
  std::vector<std::string> written;
  std::optional<SaveStopAt> stop;
  if (published) {
    written = *std::move(published);
  } else {
    // The error gives a count instead of paths, so the paths are rebuilt from the head of the
    // list; the published files are taken to be its first ones.
    stop = published.error();
    for (std::size_t file = 0; file < stop->published; ++file) {
      written.push_back(published_target_text(*files[file].target));
    }
  }

  std::optional<SaveMember> failing;
  for (const MemberSavePlan& plan : plans) {
    // std::clamp below is undefined when its lower bound exceeds the upper one.
    QUELT_CHECK(plan.first <= plan.end, "a member's files form a range");
    // With four files written, the range 0 to 3 has three done, 3 to 5 has one and 5 to 7 has
    // none.
    const std::size_t done = std::clamp(written.size(), plan.first, plan.end) - plan.first;
    const bool cancelled = stop && stop->stop == SaveStop::Cancelled;
    const bool fails = stop && stop->position >= plan.first && stop->position < plan.end;
    std::optional<SaveStopAt> own;
    if (fails) {
      own = *stop;
      own->position -= plan.first;
      own->published = done;
      if (!cancelled) failing = plan.member;
    }
    std::visit(
        Overloaded{
            [&](RunOutcome* run) {
              // A cancelled save leaves the run's save state as it was, while a section is still
              // recorded below.
              if (!cancelled) {
                // A member the save did not reach can start beyond the end of `written`, where
                // subspan would be undefined, so none is taken when nothing is done.
                const std::span<const std::string> mine =
                    done == 0 ? std::span<const std::string>()
                              : std::span(written).subspan(plan.first, done);
                apply_save_outcome(run->save, *plan.plan, mine, own);
              }
              if (!run->observer) return;
              // "failed" means the planned files were published for a run that itself did not
              // succeed; "refused" covers a stop within the run's files, files left unpublished
              // and any cancellation.
              const bool complete = !fails && !cancelled && done == plan.end - plan.first;
              complete_save_measurement(run->observer->measurements(),
                                        !complete               ? "refused"
                                        : run_succeeded(*run) ? "succeeded"
                                                                : "failed");
            },
            [&](SectionSubmission* section) { record_section_save(*section, plan, done, stop, own); },
        },
        plan.member);
  }
  // Cancellation is answered first, then the member that stopped the publication, then the section
  // that stopped the planning, then runs that did not succeed. Each answer carries the written
  // paths, because those files were published.
  if (stop && stop->stop == SaveStop::Cancelled) {
    Failure failure = cancelled_failure(save);
    failure.paths = std::move(written);
    return std::unexpected(std::move(failure));
  }
  if (failing) return std::unexpected(member_save_failure(save, save_member_issues(*failing), written));
  if (stopped_at != nullptr) {
    return std::unexpected(member_save_failure(save, stopped_at->issues, written));
  }
  // The publication finished, yet the answer is a failure because a run did not succeed. Issues
  // are gathered from all members, including those that had no plan.
  if (report_only) {
    std::vector<Issue> issues;
    for (const SaveMember& member : members) {
      std::vector<Issue> own = save_member_issues(member);
      std::move(own.begin(), own.end(), std::back_inserter(issues));
    }
    return std::unexpected(member_save_failure(save, std::move(issues), std::move(written)));
  }
  return written;
}

std::expected<std::vector<std::string>, Failure> save_run(RunOutcome& outcome,
                                                          const CancelToken& cancel) {
  const SaveMember members[] = {&outcome};
  return save_planned_outputs(members, RefusedOperation{RefusalVerb::Save, outcome.name}, cancel);
}

std::expected<std::vector<std::string>, Failure> save_submission(ProjectSubmission& submission,
                                                                 const CancelToken& cancel) {
  const RefusedOperation save{RefusalVerb::Save, submission.label};
  // Extra issues refuse the whole save, even when sections were composed before the progress sink
  // refused an event.
  if (!submission.extra_issues.empty()) {
    return std::unexpected(failure_with_issues(save, submission.extra_issues));
  }
  std::vector<SaveMember> members;
  bool any = false;
  for (SectionSubmission& section : submission.sections) {
    members.emplace_back(&section);
    // A failed section counts here so that its own issues are reported instead of the
    // nothing-to-save answer. That answer is left for submissions where no section failed and each
    // is closed or has no files.
    any = any || submission_failed(section.submission) ||
          (!section.submission.publication_closed && !section.submission.files.empty());
  }
  if (!any) {
    return std::unexpected(
        failure_from_diagnostic(save, nothing_to_save_diagnostic(SaveOperation::Submission)));
  }
  return save_planned_outputs(members, save, cancel);
}

}  // namespace quelt
