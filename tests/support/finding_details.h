// Findings of the binders in full for table tests: the alternative's name
// and, for the findings that carry a diagnostic, its kind, spec paths and
// whole context as compact JSON; the record text otherwise. (The one-line
// `finding_summary` of fake_binder_services.h leaves the context out.)
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/specification/finding_cause.h"

namespace quelt::testing {

// 'AggregateDiagnostic {"context":{…},"kind":…,"spec_paths":[…]}',
// 'UnknownReference { path: "p", name: "X" }'.
std::string finding_detail(const FindingCause& finding);
std::vector<std::string> finding_details(std::span<const FindingCause> findings);

}  // namespace quelt::testing
