// The save behind `run_save`: the run's files planned (the report first,
// only the report when the run did not succeed), staged and published in
// order, and the outcome written back onto the run and its measurements.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "facade/texts/failures.h"
#include "facade/host/host_context.h"
#include "facade/runs/run_outcome.h"

namespace quelt {

// The written target texts in publication order, or the failure whose
// refused operation is "save" with the run's name; the files written
// before a failure are listed in its paths.
std::expected<std::vector<std::string>, Failure> save_run(RunOutcome& outcome,
                                                          const CancelToken& cancel);

struct ProjectSubmission;
struct SectionSubmission;

// One member of a save: a run, or a submission section (its transport files
// and Define document).
using SaveMember = std::variant<RunOutcome*, SectionSubmission*>;

// The save of several members in one pass: each run's files planned (only
// reports when some run did not succeed; a run without a report passed
// over), each open section's files taken as they are (a failed section
// stops the planning), all staged under one list of publication locks,
// then published in order; each
// member's outcome written back. The written targets, or the failure naming
// `save`: that of the member where planning or publication stopped, with the
// files written before it, else, when only reports were saved, every
// member's issues. A cancelled save answers "operation cancelled" with the
// files written before it.
std::expected<std::vector<std::string>, Failure> save_planned_outputs(
    std::span<const SaveMember> members, const RefusedOperation& save, const CancelToken& cancel);

// Publishes every open section's files in one save (each section's
// transport files, staged and published under the save's publication locks,
// then its Define document) and records the outcome on each section. The
// published target texts; a failed section refuses with its issues (the
// sections before it still published), and a submission with nothing to
// publish refuses.
std::expected<std::vector<std::string>, Failure> save_submission(ProjectSubmission& submission,
                                                                 const CancelToken& cancel);

// The run's issues, then those of its last save.
std::vector<Issue> member_issues(const RunOutcome& outcome);

}  // namespace quelt
