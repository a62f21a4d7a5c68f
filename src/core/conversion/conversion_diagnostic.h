// The diagnostic of a failed scalar conversion, and the JSON of a context
// operand that is either a text or a scalar value.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/diagnostic/diagnostic.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct ScalarConversion;

// Kind 90 ConversionInput, 91 ConversionInteger or 92 ConversionTemporal
// for the statuses Unconvertible, OutOfRange and InvalidDateText, at the
// given path, with the context "from" (source kind word), "to" (target
// column type word) and "value" (the offending value). A converted result is
// the internal error "failed conversion".
Diagnostic new_conversion_context(const ScalarConversion& conversion, std::string_view path);

// A context operand: a text, or an owned scalar value.
using TextOrValue = std::variant<std::string, OwnedCell>;

// A text becomes a JSON string; a scalar value its value_to_json form.
JsonValue text_or_value_to_json(const TextOrValue& operand);

}  // namespace quelt
