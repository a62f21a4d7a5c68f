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

namespace quelt {

struct PreparedEntry;
struct ProjectCallRecord;

struct RunExplanation {
  // Empty for a run that derived its dataset with every check passing.
  std::vector<Diagnostic> diagnostics;
  // The run was stopped by its stop check before it finished.
  bool interrupted = false;
};

// The failed call of a project function for one row: the function, why it
// failed (the host's own message when the host raised or refused), and the
// row's key (named by `key_names`) when it was complete.
Diagnostic project_call_failure(const ProjectCallRecord& call,
                                std::span<const std::string_view> key_names);

RunExplanation explain_run_state(const DatasetRunState& state, const BoundSpecification& bound,
                                 const PreparedEntry& entry);

}  // namespace quelt
