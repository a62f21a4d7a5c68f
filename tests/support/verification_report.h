// The verification sets of a specification as JSON, for table and golden
// tests: each set's records (kind, path, declared path, id, warning flag),
// a refused record as its diagnostic, the set's warnings, and the findings
// the checks reported.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/ast/spec_error.h"
#include "core/specification/checks/verification_set.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"

namespace quelt {

struct Specification;
struct CodelistCatalogue;

namespace testing {

// {"records": [...], "warnings": [...]} on one line.
std::string verification_set_json(const VerificationSet& set);

// "Limit(resource, limit, actual, path)", "Unsupported[(construct, path)…]",
// "IntegerOverflow[(path, literal)…]", "Diagnostics[…]", "Generic".
std::string spec_error_text(const SpecError& error);

// The findings' diagnostics, one summary per line.
std::string findings_json(std::span<const PreflightFinding> findings);

// The dataset set, then each column's set from the core designations (with
// the fakes of the binder and the submission checks), then the findings;
// a failure of either pass stands in its place.
std::string verification_report_json(const Specification& specification,
                                     const CodelistCatalogue* codelists, bool no_project);

}  // namespace testing
}  // namespace quelt
