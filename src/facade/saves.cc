/*
 * Saves the files of one or more runs as a single list and then shares the result out among the
 * members. Planning comes first for all members, so a refused plan stops the save before any file
 * is published. The files go out in list order, and each member's index range tells which of the
 * published files are its own. Measurements and save outcomes are recorded on the runs themselves,
 * and a failure met while publishing or after it carries the paths already written.
 */
#include "facade/saves.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "application/file_entry/entry_report.h"
#include "application/measurements/measurement_events.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

// One run member's part of a save: its plan and the range of its files in
// the save's file list.
struct MemberSavePlan {
  RunOutcome* run = nullptr;
  PlannedSave plan;
  // A half-open range: with two files for one member and three for the next, the ranges are 0 to 2
  // and 2 to 5.
  std::size_t first = 0;
  std::size_t end = 0;
};

// Begins and completes the measurement in one go, for a save that is refused before publishing
// starts.
void record_save_entry(const RunOutcome& run, std::string_view result) {
  if (!run.observer) return;
  begin_save_measurement(run.observer->measurements());
  complete_save_measurement(run.observer->measurements(), result);
}

Failure member_save_failure(const RefusedOperation& save, const RunOutcome& run,
                            std::vector<std::string> written) {
  Failure failure = failure_with_issues(save, member_issues(run));
  failure.paths = std::move(written);
  return failure;
}

}  // namespace

// Puts the run's own issues first and those of its save after them. The outcome's index is
// dereferenced even when there are no save diagnostics, so it must be set.
std::vector<Issue> member_issues(const RunOutcome& outcome) {
  std::vector<Issue> issues = outcome.issues;
  std::vector<Issue> saved = issues_from_diagnostics(outcome.save.diagnostics, *outcome.index);
  std::move(saved.begin(), saved.end(), std::back_inserter(issues));
  return issues;
}

std::expected<std::vector<std::string>, Failure> save_member_runs(std::span<RunOutcome* const> runs,
                                                                  const RefusedOperation& save,
                                                                  const CancelToken& cancel) {
  // One failed run makes the whole save report-only, for the members that succeeded too.
  const bool report_only = std::ranges::any_of(
      runs, [](const RunOutcome* outcome) { return !run_succeeded(*outcome); });

  static const RunPublication kNothing;
  std::vector<MemberSavePlan> plans;
  std::vector<const PreparedArtifact*> files;
  for (RunOutcome* outcome : runs) {
    const auto* report = std::get_if<std::shared_ptr<const EntryRunReport>>(&outcome->result);
    if (report == nullptr) continue;
    const RunPublication& publication = (*report)->publication ? *(*report)->publication : kNothing;
    SavePlan plan = plan_save(publication, run_succeeded(*outcome), report_only);
    if (auto* refusal = std::get_if<std::vector<Diagnostic>>(&plan)) {
      replace_save_diagnostics(outcome->save, std::move(*refusal));
      record_save_entry(*outcome, "refused");
      return std::unexpected(member_save_failure(save, *outcome, {}));
    }
    auto* planned = std::get_if<PlannedSave>(&plan);
    // A plan that is neither a refusal nor a PlannedSave adds no files and leaves the member out
    // of the steps below.
    if (planned == nullptr) continue;
    MemberSavePlan member{outcome, std::move(*planned), files.size(), 0};
    files.insert(files.end(), member.plan.artifacts.begin(), member.plan.artifacts.end());
    member.end = files.size();
    plans.push_back(std::move(member));
  }

  // The last check before measurements begin. From here on cancellation is seen through the
  // callback given to the publisher, and each measurement begun must also be completed.
  if (poll_cancellation(cancel)) return std::unexpected(cancelled_failure(save));
  for (const MemberSavePlan& plan : plans) {
    if (plan.run->observer) begin_save_measurement(plan.run->observer->measurements());
  }
  auto published = publish_planned_files(files, [&cancel] { return !poll_cancellation(cancel); });
  std::vector<std::string> written;
  std::optional<SaveStopAt> stop;
  if (published) {
    written = *std::move(published);
  } else {
    // On a stop the written paths are rebuilt from the front of the list, using the count of files
    // published.
    stop = published.error();
    for (std::size_t file = 0; file < stop->published; ++file) {
      written.push_back(published_target_text(files[file]->target));
    }
  }
  if (stop && stop->stop == SaveStop::Cancelled) {
    for (const MemberSavePlan& plan : plans) {
      if (plan.run->observer) complete_save_measurement(plan.run->observer->measurements(), "refused");
    }
    Failure failure = cancelled_failure(save);
    failure.paths = std::move(written);
    return std::unexpected(std::move(failure));
  }

  const RunOutcome* failing = nullptr;
  for (const MemberSavePlan& plan : plans) {
    QUELT_CHECK(plan.first <= plan.end, "a member's files form a range");
    // Counts the member's own files among those written. With 3 written, the range 0 to 2 gives 2,
    // the range 2 to 5 gives 1, and the range 5 to 6 gives 0.
    const std::size_t done = std::clamp(written.size(), plan.first, plan.end) - plan.first;
    const bool fails = stop && stop->position >= plan.first && stop->position < plan.end;
    std::optional<SaveStopAt> own;
    if (fails) {
      own = *stop;
      // Turns the position in the whole list into one within the member: a stop at 3 in the range
      // 2 to 5 becomes 1.
      own->position -= plan.first;
      own->published = done;
      failing = plan.run;
    }
    const std::span<const std::string> mine =
        done == 0 ? std::span<const std::string>() : std::span(written).subspan(plan.first, done);
    apply_save_outcome(plan.run->save, plan.plan, mine, own);
    if (plan.run->observer) {
      // A member left short by another member's stop is not complete either, so it is recorded as
      // "refused" although it is not the failing one.
      const bool complete = !fails && done == plan.end - plan.first;
      complete_save_measurement(plan.run->observer->measurements(),
                                !complete                     ? "refused"
                                : run_succeeded(*plan.run) ? "succeeded"
                                                              : "failed");
    }
  }
  // The issues are those of the failing member alone, while the paths cover the files written for
  // all members.
  if (failing != nullptr) return std::unexpected(member_save_failure(save, *failing, written));
  // Even when each planned file was written, a report-only save answers a failure, with the issues
  // of all runs in their given order.
  if (report_only) {
    std::vector<Issue> issues;
    for (const RunOutcome* outcome : runs) {
      std::vector<Issue> own = member_issues(*outcome);
      std::move(own.begin(), own.end(), std::back_inserter(issues));
    }
    Failure failure = failure_with_issues(save, issues);
    failure.paths = std::move(written);
    return std::unexpected(std::move(failure));
  }
  return written;
}

std::expected<std::vector<std::string>, Failure> save_run(RunOutcome& outcome,
                                                          const CancelToken& cancel) {
  RunOutcome* const runs[] = {&outcome};
  return save_member_runs(runs, RefusedOperation{RefusalVerb::Save, outcome.name}, cancel);
}

}  // namespace quelt
