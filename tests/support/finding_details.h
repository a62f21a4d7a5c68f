// Findings of the binders for table tests: in one line, or in full with
// the alternative's name and, for the findings that carry a diagnostic, its
// kind, spec paths and whole context as compact JSON (the record text
// otherwise).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/specification/finding_cause_fwd.h"

namespace quelt::testing {

// 'AggregateDiagnostic {"context":{…},"kind":…,"spec_paths":[…]}',
// 'UnknownReference { path: "p", name: "X" }'.
std::string finding_detail(const FindingCause& finding);
std::vector<std::string> finding_details(std::span<const FindingCause> findings);

// 'UnknownReference AGE at columns.X.derivation' and the like: the variant
// with the name or identifier and the path each finding carries.
std::string finding_summary(const FindingCause& finding);
std::vector<std::string> finding_summaries(const std::vector<FindingCause>& findings);

}  // namespace quelt::testing
