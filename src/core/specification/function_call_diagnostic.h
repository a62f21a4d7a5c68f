// The diagnostic of a problem with a project-function call.
#pragma once

#include "core/diagnostic/diagnostic.h"
#include "core/expression/binding_findings.h"

namespace quelt {

// One diagnostic at the finding's path, with the context entries "function"
// and, when the finding names one, "argument", and the kind and entries of
// its cause.
Diagnostic build_function_call_diagnostic(const FunctionFinding& finding);

}  // namespace quelt
