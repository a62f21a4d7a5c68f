// Text dumps of bound intermediates and of the findings a binding appended,
// one line per record or finding, for comparing with expected text.
#pragma once

#include <string>
#include <vector>

#include "core/specification/finding_cause_fwd.h"
#include "core/specification/intermediates/bound_intermediate.h"

namespace quelt::testing {

// "pair aecm fields=[DOSE:2,TRT:0] …"; internal names show their NUL as
// "\0".
std::string bound_intermediate_text(const BoundIntermediate& bound);

// One line per finding: "Kind path {context}", "withheld " before a withheld
// one, the record text for a finding that holds no diagnostic.
std::vector<std::string> finding_lines(const std::vector<FindingCause>& findings);

}  // namespace quelt::testing
