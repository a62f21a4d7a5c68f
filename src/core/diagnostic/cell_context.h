// A cell as a diagnostic's context value.
#pragma once

#include "core/diagnostic/context_value.h"
#include "core/value/owned_cell.h"

namespace quelt {

// A cell as its JSON form is written: text, number, bool, a date or
// date-time as its ISO text, missing as null.
ContextValue cell_context_value(const OwnedCell& cell);

}  // namespace quelt
