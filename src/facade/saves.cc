#include "facade/saves.h"

#include <utility>

#include "application/measurements/measurement_events.h"

namespace quelt {
namespace {

RefusedOperation save_of(const RunOutcome& outcome) {
  return RefusedOperation{RefusalVerb::Save, outcome.name};
}

Failure member_save_failure(const RunOutcome& outcome, std::vector<std::string> written) {
  Failure failure = failure_with_issues(save_of(outcome), member_issues(outcome));
  failure.paths = std::move(written);
  return failure;
}

void record_save(const RunOutcome& outcome, std::string_view result) {
  if (!outcome.observer) return;
  begin_save_measurement(outcome.observer->measurements());
  complete_save_measurement(outcome.observer->measurements(), result);
}

}  // namespace

std::vector<Issue> member_issues(const RunOutcome& outcome) {
  std::vector<Issue> issues = outcome.issues;
  std::vector<Issue> saved = issues_from_diagnostics(outcome.save.diagnostics, *outcome.index);
  std::move(saved.begin(), saved.end(), std::back_inserter(issues));
  return issues;
}

std::expected<std::vector<std::string>, Failure> save_run(RunOutcome& outcome,
                                                          const CancelToken& cancel) {
  const bool succeeded = run_succeeded(outcome);
  const auto* report = std::get_if<std::shared_ptr<const EntryRunReport>>(&outcome.result);
  static const RunPublication kNothing;
  const RunPublication& publication =
      report != nullptr && (*report)->publication ? *(*report)->publication : kNothing;
  SavePlan plan = report != nullptr ? plan_save(publication, succeeded, !succeeded)
                                    : SavePlan(NothingToSave{});
  if (auto* refusal = std::get_if<std::vector<Diagnostic>>(&plan)) {
    replace_save_diagnostics(outcome.save, std::move(*refusal));
    record_save(outcome, "refused");
    return std::unexpected(member_save_failure(outcome, {}));
  }
  std::vector<std::string> written;
  if (auto* files = std::get_if<PlannedSave>(&plan)) {
    if (poll_cancellation(cancel)) return std::unexpected(cancelled_failure(save_of(outcome)));
    if (outcome.observer) begin_save_measurement(outcome.observer->measurements());
    auto published =
        publish_planned_files(files->artifacts, [&cancel] { return !poll_cancellation(cancel); });
    std::optional<SaveStopAt> stop;
    if (published) {
      written = *std::move(published);
    } else {
      stop = published.error();
      for (std::size_t file = 0; file < stop->published; ++file) {
        written.push_back(published_target_text(files->artifacts[file]->target));
      }
    }
    if (stop && stop->stop == SaveStop::Cancelled) {
      if (outcome.observer) complete_save_measurement(outcome.observer->measurements(), "refused");
      Failure failure = cancelled_failure(save_of(outcome));
      failure.paths = std::move(written);
      return std::unexpected(std::move(failure));
    }
    apply_save_outcome(outcome.save, *files, written, stop);
    if (outcome.observer) {
      complete_save_measurement(outcome.observer->measurements(),
                                stop ? "refused" : succeeded ? "succeeded" : "failed");
    }
    if (stop) return std::unexpected(member_save_failure(outcome, std::move(written)));
  }
  if (!succeeded) return std::unexpected(member_save_failure(outcome, std::move(written)));
  return written;
}

}  // namespace quelt
