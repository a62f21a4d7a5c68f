// The diagnostic that says why a project's specification could not be
// loaded when its inheritance chain failed: a parent or fragment missing,
// unreadable, of the wrong type or version, repeated, cyclic, or writing a
// key a fragment may not write.
#pragma once

#include <variant>

#include "core/diagnostic/diagnostic.h"
#include "core/inheritance/inheritance_chain.h"

namespace quelt {

// The failure is no inheritance problem the project reports (a loader or
// decoding failure, a limit, a layer's own findings); its caller reports it.
struct ChainFailureNotReportable {};
// An inheritance problem for which no diagnostic could be placed.
struct ChainFailureWithoutDiagnostic {};

using ChainFailureReport =
    std::variant<ChainFailureNotReportable, ChainFailureWithoutDiagnostic, Diagnostic>;

// Looks at the failure only.
ChainFailureReport chain_failure_diagnostic(const InheritanceFault& fault);

// Consumes the failure: the diagnostic, nothing (an inheritance problem
// without a diagnostic), or the failure handed back unchanged when it is
// not reportable here.
using ChainFailureOutcome = std::variant<Diagnostic, std::monostate, InheritanceFault>;
ChainFailureOutcome take_chain_failure_diagnostic(InheritanceFault&& fault);

}  // namespace quelt
