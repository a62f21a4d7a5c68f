// Typing findings as diagnostics.
#pragma once

#include <optional>
#include <string_view>

#include "core/diagnostic/diagnostic.h"
#include "core/expression/type_finding.h"

namespace quelt {

// The diagnostic of one typing finding at the expression's spec path, built
// as the diagnostic of the evaluation failure of the same name: the three
// predicate findings with their route as the operand route, the two numeric
// findings with their text as the operand's source text and no operand
// route. A ReducerInputType has none: the aggregate diagnostics report it.
std::optional<Diagnostic> type_finding_diagnostic(const TypeFinding& finding,
                                                  std::string_view spec_path,
                                                  std::string_view expression);

}  // namespace quelt
