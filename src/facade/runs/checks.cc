/*
 * Prepares specification files for checking, wraps the result as a Check, and derives statuses,
 * issues, summaries and timings from checks and runs. A check starts with an observer and a
 * cancellation poll, goes through preparation, and ends in make_check, which builds a single
 * member. The status functions build on one another, from run to member to check, so a change to
 * run_status also shifts what a check reports. Issues are gathered from the members on request and
 * are not kept in the Check.
 */
#include "facade/runs/checks.h"

#include <algorithm>
#include <utility>

#include "adapters/output_table/output_table.h"
#include "application/file_entry/issues/entry_issues.h"
#include "application/file_entry/preparation/file_entry.h"
#include "application/file_entry/report/entry_report.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/overloaded.h"
#include "facade/host/host_resource_provider.h"
#include "facade/observers/owner_observer.h"
#include "facade/texts/issue_table.h"

namespace quelt {
namespace {

RefusedOperation read_refusal(const SpecificationRequest& request) {
  return RefusedOperation{RefusalVerb::Read, request.specification_path};
}

FileEntryPreparation prepare_entry(const CallHostContext& host, FileEntryRequest request) {
  return host.resource_registry
             ? prepare_file_entry_with_resources(request,
                                                 host_resource_provider(host.resource_registry))
             : prepare_file_entry(request);
}

CheckedEntry checked_entry_of(FileEntryPreparation preparation) {
  // The issues must be taken before the entry is moved out of the preparation below; afterwards
  // the preparation would hold only a moved-from entry.
  EntryIssues issues = entry_issues(preparation);
  CheckedEntry checked;
  checked.diagnostics = std::move(issues.diagnostics);
  checked.index = std::make_shared<const IssueLocationIndex>(std::move(issues.index));
  // When preparation failed, the entry stays null and only the diagnostics and the index are
  // filled.
  if (auto* entry = std::get_if<PreparedEntry>(&preparation)) {
    checked.entry = std::make_shared<const PreparedEntry>(std::move(*entry));
  }
  return checked;
}

}  // namespace

// A run that holds a report is never Skipped: it succeeded or failed. Without a report it cannot
// be Succeeded, and its diagnostics decide between Skipped and Failed.
RunStatus run_status(const RunOutcome& outcome) {
  if (std::holds_alternative<std::shared_ptr<const EntryRunReport>>(outcome.result)) {
    return run_succeeded(outcome) && outcome.diagnostics.empty() ? RunStatus::Succeeded
                                                                 : RunStatus::Failed;
  }
  const bool skipped =
      !outcome.diagnostics.empty() &&
      std::all_of(outcome.diagnostics.begin(), outcome.diagnostics.end(),
                  [](const Diagnostic& diagnostic) {
                    // A single diagnostic of another kind is enough for Failed: two of this kind
                    // give Skipped, but two of this kind and one other give Failed.
                    return diagnostic.code == DiagnosticKind::ProjectProducerNotCompleted;
                  });
  return skipped ? RunStatus::Skipped : RunStatus::Failed;
}

// Each kind of outcome has its own rule. The run and result pointers are dereferenced without a
// test, so a record must not hold a null one.
RunStatus handle_status(const MemberRecord& member) {
  return std::visit(
      Overloaded{
          [](const std::vector<Diagnostic>& diagnostics) {
            return diagnostics.empty() ? RunStatus::Succeeded : RunStatus::Failed;
          },
          [](const std::unique_ptr<RunOutcome>& run) { return run_status(*run); },
          [](const std::unique_ptr<MemberResult>& result) {
            return result->issue_count() == 0 ? RunStatus::Succeeded : RunStatus::Failed;
          },
      },
      member.outcome);
}

bool check_has_issues(const Check& check) {
  return !check.extra_diagnostics.empty() ||
         std::any_of(check.members.begin(), check.members.end(), [](const MemberRecord& member) {
           // Compared with Succeeded rather than Failed, so a skipped run also makes the whole
           // check count as having issues.
           return handle_status(member) != RunStatus::Succeeded;
         });
}

std::vector<Issue> gather_member_issues(const Check& check) {
  // Stands in wherever an index is missing. It is static because a pointer to it is taken in the
  // loop, and it needs no rebuilding on each call.
  static const IssueLocationIndex kNoIndex;
  std::vector<Issue> issues = issues_from_diagnostics(
      check.extra_diagnostics, check.extra_index ? *check.extra_index : kNoIndex);
  for (const MemberRecord& member : check.members) {
    const IssueLocationIndex* index = member.index ? member.index.get() : &kNoIndex;
    // Yields a copy of the diagnostics, since they may be changed below while the check is const.
    // The visit also redirects `index` for runs and results, so it has to finish before the
    // conversion reads that pointer. A run without an index of its own keeps the member's, or the
    // empty one.
    std::vector<Diagnostic> taken = std::visit(
        Overloaded{
            [](const std::vector<Diagnostic>& diagnostics) { return diagnostics; },
            [&](const std::unique_ptr<RunOutcome>& run) {
              if (run->index) index = run->index.get();
              return result_diagnostics(run->result);
            },
            [&](const std::unique_ptr<MemberResult>& result) {
              index = &result->result_index();
              return result->result_diagnostics();
            },
        },
        member.outcome);
    if (member.source_entry) set_source_entry(taken, *member.source_entry);
    std::vector<Issue> converted = issues_from_diagnostics(taken, *index);
    std::move(converted.begin(), converted.end(), std::back_inserter(issues));
  }
  return issues;
}

namespace {

// The output table's shape, or for a streamed run the frame it was cut from.
std::optional<OutputShape> output_shape(const RunOutcome& outcome) {
  if (outcome.output_table) {
    return OutputShape{outcome.output_table->rows(), outcome.output_table->names().size()};
  }
  const auto* report = std::get_if<std::shared_ptr<const EntryRunReport>>(&outcome.result);
  // The tests run left to right, so the frame is looked at only in a report that succeeded. A
  // failed run without an output table has no shape at all.
  if (report == nullptr || !(*report)->succeeded || !(*report)->frame) return std::nullopt;
  return OutputShape{(*report)->frame->table->rows, (*report)->frame->columns.size()};
}

std::vector<TimingRow> observer_rows(const std::shared_ptr<OwnerObserver>& observer) {
  if (!observer) return {};
  return timing_rows_of_owner(observer->name(), observer->measurements()).rows;
}

}  // namespace

Summary summarise_check(const Check& check) {
  SummarySubject subject;
  subject.kind = "check";
  subject.name = check.path;
  // A check has just two statuses here; a skipped member shows up as Failed.
  subject.status = check_has_issues(check) ? RunStatus::Failed : RunStatus::Succeeded;
  return compose_summary(subject, {}, gather_member_issues(check));
}

Summary run_summary_lines(const RunOutcome& outcome) {
  SummarySubject subject;
  subject.extra = table_shape_text(output_shape(outcome));
  subject.kind = "run";
  subject.name = outcome.name;
  subject.status = run_status(outcome);
  // Uses the issues already stored on the run, whereas summarise_check gathers its issues anew on
  // each call.
  return compose_summary(subject, {}, outcome.issues);
}

std::vector<SummaryMember> project_run_member_lines(
    const std::vector<std::pair<std::string, const RunOutcome*>>& runs) {
  std::vector<SummaryMember> lines;
  lines.reserve(runs.size());
  // The run pointers are dereferenced untested, so each pair must carry a run.
  for (const auto& [name, outcome] : runs) {
    lines.push_back(SummaryMember{name, table_shape_text(output_shape(*outcome)),
                                  outcome->issues.size(), run_status(*outcome)});
  }
  return lines;
}

std::vector<TimingRow> run_timing_rows(const RunOutcome& outcome) {
  return observer_rows(outcome.observer);
}

std::vector<TimingRow> member_timing_rows(const MemberRecord& member) {
  // For a run only the run's observer counts. If that is null the member has no rows, even when
  // the record holds an observer itself.
  if (const auto* run = std::get_if<std::unique_ptr<RunOutcome>>(&member.outcome)) {
    return run_timing_rows(**run);
  }
  return observer_rows(member.observer);
}

std::vector<TimingRow> collect_member_timings(const std::vector<MemberRecord>& members) {
  std::vector<TimingRow> rows;
  for (const MemberRecord& member : members) {
    std::vector<TimingRow> member_rows = member_timing_rows(member);
    std::move(member_rows.begin(), member_rows.end(), std::back_inserter(rows));
  }
  return rows;
}

CheckedEntry prepare_check_entry_issues(const CallHostContext& host,
                                        const std::string& specification_path,
                                        const std::optional<std::string>& project_path,
                                        OwnerObserver& observer) {
  // Entered and completed events must stay paired around the preparation. A parent is not passed
  // here; check_fragment does the same steps with one.
  observer.observe(measurement_event::StageEntered{ApplicationPhase::Preparation});
  CheckedEntry checked = checked_entry_of(prepare_entry(
      host, FileEntryRequest{specification_path, project_path, std::nullopt, host.host_language}));
  // The flag follows the diagnostics, not the entry: a preparation that gave an entry along with
  // diagnostics is still reported with true.
  observer.observe(measurement_event::StageCompleted{!checked.diagnostics.empty(),
                                                     ApplicationPhase::Preparation});
  return checked;
}

std::optional<CheckedEntry> check_entry_cancellable(const CallHostContext& host,
                                                    const std::string& specification_path,
                                                    const std::optional<std::string>& project_path,
                                                    OwnerObserver& observer,
                                                    const CancelToken& cancel) {
  // Polled once, before any stage event, so a cancelled check leaves no half-open stage. A
  // cancellation that arrives during the preparation is not noticed here.
  if (poll_cancellation(cancel)) return std::nullopt;
  return prepare_check_entry_issues(host, specification_path, project_path, observer);
}

Check make_check(std::string path, CheckedEntry entry, std::shared_ptr<OwnerObserver> observer) {
  Check check;
  // A failure recorded on the shared progress becomes an extra diagnostic, so the check counts as
  // failed even if the specification has no issues. The observer must still be held here, as it is
  // moved into the member further down.
  if (observer->progress()->failed.load()) {
    check.extra_diagnostics.push_back(
        progress_failure_diagnostic(*observer->progress(), FailureStep::Check));
  }
  check.extra_index = std::make_shared<const IssueLocationIndex>();
  MemberRecord member;
  // Held as a plain list of diagnostics, so handle_status calls this member succeeded exactly when
  // the list is empty.
  member.outcome = std::move(entry.diagnostics);
  member.entry = std::move(entry.entry);
  member.index = std::move(entry.index);
  member.observer = std::move(observer);
  check.members.push_back(std::move(member));
  check.path = std::move(path);
  return check;
}

std::expected<Check, Failure> check_specification(const SpecificationRequest& request) {
  auto progress = new_operation_progress(request.host->progress_sink);
  auto observer = std::make_shared<OwnerObserver>(request.specification_path, progress);
  // A request without a token gets a fresh one, so the code below can poll without a separate
  // case.
  const CancelToken cancel = request.cancel ? *request.cancel : new_cancellation_token();
  std::optional<CheckedEntry> checked =
      check_entry_cancellable(*request.host, request.specification_path, request.project_path,
                              *observer, cancel);
  // An empty answer has one meaning, cancellation. A specification that fails to prepare still
  // yields a Check, with its issues on the member.
  if (!checked) return std::unexpected(cancelled_failure(read_refusal(request)));
  return make_check(request.specification_path, *std::move(checked), std::move(observer));
}

std::expected<Check, Failure> check_fragment(const SpecificationRequest& request) {
  auto progress = new_operation_progress(request.host->progress_sink);
  auto observer = std::make_shared<OwnerObserver>(request.specification_path, progress);
  const CancelToken cancel = request.cancel ? *request.cancel : new_cancellation_token();
  if (poll_cancellation(cancel)) return std::unexpected(cancelled_failure(read_refusal(request)));
  observer->observe(measurement_event::StageEntered{ApplicationPhase::Preparation});
  CheckedEntry checked = checked_entry_of(prepare_entry(
      *request.host, FileEntryRequest{request.specification_path, request.project_path,
                                      request.parent, request.host->host_language}));
  // Only when this is the sole diagnostic is the entry dropped, which turns the outcome into a
  // failure below. With a second diagnostic beside it, an entry that was prepared is kept and the
  // caller gets a Check listing both.
  if (checked.diagnostics.size() == 1 &&
      checked.diagnostics.front().code == DiagnosticKind::InheritanceNotFragment) {
    checked.entry.reset();
  }
  // The flag also covers a missing entry, so it has to be worked out after the reset above.
  observer->observe(measurement_event::StageCompleted{
      !checked.diagnostics.empty() || !checked.entry, ApplicationPhase::Preparation});
  // Unlike check_specification, a missing entry refuses the call. A Check returned from here
  // therefore has a prepared entry in its member.
  if (!checked.entry) {
    return std::unexpected(failure_from_diagnostics(read_refusal(request), checked.diagnostics));
  }
  return make_check(request.specification_path, std::move(checked), std::move(observer));
}

}  // namespace quelt
