// The refusal of aggregates that read window-stage values. The row phase
// evaluates the aggregates of a row template's row-phase derivations, so
// such an aggregate cannot range over, or derive from, a value that only
// the window stage of the template completes. The window marks already see
// an aggregate's key and range reads (its derivation then runs in the
// window stage); what they do not see are the reads of its derive bindings
// and of the aggregates within them.
#pragma once

#include <vector>

#include "core/specification/finding_cause_fwd.h"

namespace quelt::analysed {
struct AnalyzedDeclaration;
}

namespace quelt::resolved {

// One ApplicationUnsupported finding per spec path: "aggregate_range_window_read"
// at the `between` value of a keyed or grouped aggregate whose range value
// is window-marked (or reached through an intermediate that is), and
// "aggregate_derive_window_read" at a derive binding that reads one. Empty
// when nothing is refused. Key-grain templates are not checked.
std::vector<FindingCause> check_aggregate_window_reads(
    const analysed::AnalyzedDeclaration& declaration);

}  // namespace quelt::resolved
