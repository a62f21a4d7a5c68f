// The diagnostic of a problem found while binding a window operation.
#pragma once

#include "core/diagnostic/diagnostic.h"
#include "core/expression/binding_findings.h"

namespace quelt {

// WindowZeroOffset with "offset" 0, WindowOrderRequired with "operation", or
// WindowRepeatedGroup with "identifier" and "expected", at the finding's
// path.
Diagnostic build_window_finding_diagnostic(const WindowFinding& finding);

}  // namespace quelt
