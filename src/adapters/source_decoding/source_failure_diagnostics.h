// The conditions of an input's data that a decoding failure reports. After
// such a failure a run goes on decoding its other inputs; every other
// failure (a budget, an internal failure) stops decoding and has none here.
#pragma once

#include <vector>

#include "adapters/source_decoding/source_decoding.h"
#include "core/diagnostic/diagnostic.h"

namespace quelt {

// One diagnostic per finding of the input's data, at "input.<name>.path";
// empty when the failure is not one of the input's data.
std::vector<Diagnostic> source_failure_diagnostics(const SourceDeclaration& declaration,
                                                   const SourceDecodeFailure& failure);

}  // namespace quelt
