// The JSON form of one scalar value.
#pragma once

#include "core/json/json_value.h"
#include "core/value/owned_cell.h"

namespace quelt {

// Missing → null; Str → string; Int → number; Float → number in its shortest
// round-trip text ("2.0", "1e21"); Bool → bool; Date → "YYYY-MM-DD";
// DateTime → "YYYY-MM-DDTHH:MM:SS". A non-finite Float, which JSON cannot
// hold, is null.
JsonValue value_to_json(const OwnedCell& cell);
JsonValue value_to_json(const CellRef& cell);

// The same, moving a Str's text into the JSON string.
JsonValue runtime_value_into_json(OwnedCell&& cell);

}  // namespace quelt
