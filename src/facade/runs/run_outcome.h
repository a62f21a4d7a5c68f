// A finished run as the accessors, timings, observations and saves read it:
// its diagnostics (at most 10,000) and their issues, its name, its result
// (the run's report when it executed, or a list of diagnostics when it was
// refused before it executed or diagnostics were appended), its observer
// with the measurements, the index that locates its issues, and the output
// and report tables.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "application/issue_location/issue_location_fwd.h"
#include "application/planned_save.h"
#include "core/diagnostic/diagnostic.h"
#include "facade/texts/issue_table.h"
#include "facade/observers/observers_fwd.h"

namespace quelt {

class PublicTable;
struct EntryRunReport;

inline constexpr std::size_t kOutcomeDiagnosticLimit = 10'000;

using RunResultRecord = std::variant<std::shared_ptr<const EntryRunReport>, std::vector<Diagnostic>>;

struct RunOutcome {
  std::vector<Diagnostic> diagnostics;
  std::vector<Issue> issues;
  std::string name;
  RunResultRecord result;
  std::shared_ptr<OwnerObserver> observer;
  std::shared_ptr<const IssueLocationIndex> index;
  std::shared_ptr<const PublicTable> output_table;
  std::shared_ptr<const PublicTable> report_table;
  bool interrupted = false;
  // A project member's listed path, written into the "source" and "entry"
  // context fields of the issues a save of the member answers.
  std::optional<std::string> source_entry;
  // The last save's record; its diagnostics stand beside the run's and
  // never change the run's status.
  RunSaveState save;
};

// The result's diagnostics: a report's two lists, the first before the
// second, at most 10,000; a list of diagnostics, at most 10,000.
std::vector<Diagnostic> result_diagnostics(const RunResultRecord& result);

// `index` locates the result's issues; never null (an empty index locates
// none).
RunOutcome new_run_outcome(RunResultRecord result, std::shared_ptr<OwnerObserver> observer,
                           std::shared_ptr<const IssueLocationIndex> index, bool interrupted);
// The issues and both tables again from the result.
void refresh_outcome(RunOutcome& outcome);
// The result becomes the current diagnostics followed by `added`, capped at
// 10,000 by dropping the earliest past the cap; the report and its tables
// are dropped.
void append_outcome_diagnostics(RunOutcome& outcome, std::vector<Diagnostic> added);

// A run succeeded when its result is a report whose success flag is set.
bool run_succeeded(const RunOutcome& outcome);

// The publication of a result that is a report; null for a list of
// diagnostics or a report that holds none.
const RunPublication* run_publication(const RunOutcome& outcome);

// What `run_observations` hands the host. Without measurements: the run's
// stored report (as last saved, else the run's report with "artifacts"
// empty), none when the run holds no report. With them: the
// held-observations document of that report (null when there is none) and
// the run's measurements. A text longer than one host text can hold is
// none.
std::optional<std::string> run_observations_text(RunOutcome& outcome, bool include_measurements);

}  // namespace quelt
