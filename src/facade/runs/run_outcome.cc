/*
 * Keeps a run's outcome consistent with its result, which is the one source the other views come
 * from. Creating an outcome and appending diagnostics both set the result first and then rebuild
 * diagnostics, issues and tables through the same refresh. Code that replaces the result directly
 * must refresh too, or those copies go stale. The success, publication and observation queries
 * read the result itself, not the copies.
 */
#include "facade/runs/run_outcome.h"

#include <utility>

#include "adapters/report_storage/immutable_report.h"
#include "application/file_entry/report/entry_report.h"
#include "core/internal_error.h"
#include "core/overloaded.h"
#include "facade/observers/owner_observer.h"
#include "facade/texts/failures.h"

namespace quelt {

std::vector<Diagnostic> result_diagnostics(const RunResultRecord& result) {
  return std::visit(
      Overloaded{
          [](const std::shared_ptr<const EntryRunReport>& report) {
            return run_issue_diagnostics(report->diagnostics, report->output_diagnostics);
          },
          [](const std::vector<Diagnostic>& diagnostics) {
            std::vector<Diagnostic> taken(
                diagnostics.begin(),
                diagnostics.begin() +
                    static_cast<std::ptrdiff_t>(
                        std::min(diagnostics.size(), kOutcomeDiagnosticLimit)));
            return taken;
          },
      },
      result);
}

RunOutcome new_run_outcome(RunResultRecord result, std::shared_ptr<OwnerObserver> observer,
                           std::shared_ptr<const IssueLocationIndex> index, bool interrupted) {
  RunOutcome outcome;
  outcome.result = std::move(result);
  outcome.observer = std::move(observer);
  // Checked before the refresh below, which dereferences the index to locate the issues.
  QUELT_CHECK(index != nullptr, "a run outcome has the index that locates its issues");
  outcome.index = std::move(index);
  outcome.interrupted = interrupted;
  refresh_outcome(outcome);
  return outcome;
}

void refresh_outcome(RunOutcome& outcome) {
  outcome.diagnostics = result_diagnostics(outcome.result);
  outcome.issues = issues_from_diagnostics(outcome.diagnostics, *outcome.index);
  // Cleared first so that a result that changed from a report to a list leaves no tables behind.
  outcome.output_table.reset();
  outcome.report_table.reset();
  if (const auto* report = std::get_if<std::shared_ptr<const EntryRunReport>>(&outcome.result)) {
    // A failed run exposes no output table, though its report table is still set.
    if ((*report)->succeeded) outcome.output_table = (*report)->output;
    outcome.report_table = (*report)->report_table;
  }
}

void append_outcome_diagnostics(RunOutcome& outcome, std::vector<Diagnostic> added) {
  std::vector<Diagnostic> combined = result_diagnostics(outcome.result);
  // Handled apart because the added diagnostics alone fill the limit: nothing held survives, and
  // only the last 10,000 added stay. It also keeps the erase count in the next branch below the
  // held size.
  if (added.size() >= kOutcomeDiagnosticLimit) {
    combined.clear();
    added.erase(added.begin(),
                added.end() - static_cast<std::ptrdiff_t>(kOutcomeDiagnosticLimit));
  } else if (combined.size() + added.size() > kOutcomeDiagnosticLimit) {
    // With 9,990 held and 30 added, the total of 10,020 drops the first 20 held and keeps 9,970.
    combined.erase(combined.begin(),
                   combined.begin() + static_cast<std::ptrdiff_t>(
                                          combined.size() + added.size() - kOutcomeDiagnosticLimit));
  }
  for (Diagnostic& diagnostic : added) combined.push_back(std::move(diagnostic));
  // Replacing a report with a list means run_succeeded is false from here on, even when the run
  // had succeeded.
  outcome.result = std::move(combined);
  refresh_outcome(outcome);
}

bool run_succeeded(const RunOutcome& outcome) {
  const auto* report = std::get_if<std::shared_ptr<const EntryRunReport>>(&outcome.result);
  return report != nullptr && (*report)->succeeded;
}

// The pointer is borrowed from the held report, so appending diagnostics can leave it dangling.
const RunPublication* run_publication(const RunOutcome& outcome) {
  const auto* report = std::get_if<std::shared_ptr<const EntryRunReport>>(&outcome.result);
  return report != nullptr ? (*report)->publication.get() : nullptr;
}

std::optional<std::string> run_observations_text(RunOutcome& outcome, bool include_measurements) {
  const ImmutableReport* report = nullptr;
  if (const auto* held = std::get_if<std::shared_ptr<const EntryRunReport>>(&outcome.result)) {
    if ((*held)->publication) report = (*held)->publication->report.get();
  }
  // A saved report counts only while the result still holds a report of its own.
  const ImmutableReport* saved = report != nullptr ? outcome.save.saved_report.get() : nullptr;
  if (!include_measurements) {
    auto text = held_report_text(report, saved);
    if (!text) return std::nullopt;
    return *std::move(text);
  }
  if (!outcome.observer) return std::nullopt;
  auto document = held_observations_text(report, saved, outcome.observer->measurements());
  if (!document) return std::nullopt;
  return *std::move(document);
}

}  // namespace quelt
