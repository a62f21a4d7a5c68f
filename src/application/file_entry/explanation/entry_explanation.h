// Why a file entry's run did not derive its dataset, as diagnostics: each
// input that could not be located, read or decoded (at the input, with the
// findings of its data, the budget it exceeded or the reader's refusal),
// the ODM key cells an input lacks, a refused plan, and a run that failed
// or whose checks failed.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/specification_run/dataset_run.h"
#include "core/specification_run/run_result.h"

namespace quelt {

struct PreparedEntry;
struct ProjectCallRecord;

struct RunExplanation {
  // Empty for a run that derived its dataset with every check passing.
  std::vector<Diagnostic> diagnostics;
  // The run was stopped by its stop check before it finished.
  bool interrupted = false;
};

// The failed call of a project function for one row: the function, the
// host callable it was bound to when known (else the function again), why
// it failed (the host's own message when the host raised or refused), and
// the row's key (named by `key_names`) when it was complete.
Diagnostic project_call_failure(const ProjectCallRecord& call,
                                std::span<const std::string_view> key_names,
                                std::string_view callable = {});

RunExplanation explain_run_state(const DatasetRunState& state, const BoundSpecification& bound,
                                 const PreparedEntry& entry);

// How the failure of an input the run could not locate or read is named in
// a request or a source read: its kind, and its position among the
// stopped run's read failures as the first word.
inline constexpr std::uint8_t kInputNotLocated = 0;
inline constexpr std::uint8_t kInputNotRead = 1;

// A run that stopped before deriving its dataset, as the run result its
// outcome is composed from: the inputs it began to read (each read to the
// end but a last one whose read failed) and why it stopped, every failure
// already explained at the input it belongs to.
struct StoppedRun {
  RunResult run;
  // The input being decoded when the run stopped.
  std::uint64_t decoding_input = 0;
  // The inputs that could not be located or read, by the first word of the
  // failure that names them.
  std::vector<InputReadFailure> read_failures;
};

// None for a run that got past its inputs and its plan, or that stopped
// before it located them for a reason of its own (its function bindings).
std::optional<StoppedRun> stopped_run_result(const DatasetRunState& state,
                                             const BoundSpecification& bound,
                                             const PreparedEntry& entry);

}  // namespace quelt
