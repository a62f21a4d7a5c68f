// The authoring rules of a specification: an output column without a
// label, a derivation repeated identically in every row template, an
// intermediate that only repeats an implicit join, and an input key that
// nothing reads by. They read the document only and carry no fix.
#pragma once

#include <vector>

#include "adapters/lint/lint_finding.h"

namespace quelt {

struct LintSource;

std::vector<LintFinding> lint_authoring_rules(const LintSource& source);

}  // namespace quelt
