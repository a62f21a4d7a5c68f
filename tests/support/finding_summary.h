// Findings of the binders as short texts for table tests: the alternative's
// name and, for the findings that carry a diagnostic, its kind, spec paths
// and context as compact JSON; the record text otherwise.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/specification/finding_cause.h"

namespace quelt::testing {

// 'AggregateDiagnostic {"context":{…},"kind":…,"spec_paths":[…]}',
// 'UnknownReference { path: "p", name: "X" }'.
std::string finding_summary(const FindingCause& finding);
std::vector<std::string> finding_summaries(std::span<const FindingCause> findings);

}  // namespace quelt::testing
