// The diagnostics of binding findings. The row binders record what they find
// as findings and turn them into diagnostics only when a pass ends; the
// producer-contract pass and the run do the same with the findings a failed
// analysis carries.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/json/json_value.h"

namespace quelt {

struct FindingCause;

// The diagnostics of one finding, in order (a Withheld finding gives those
// of the finding it holds). A finding that has no diagnostic of its own (a
// reference kind mismatch, an expression limit, an unresolvable name of a
// known dataset, a grouping finding on an unqualified name, ...) becomes an
// engine refusal at its path that carries its record text, so that a list
// of findings is never dropped and a failed binding never passes a check.
// A Dependencies finding with no dependency findings gives an empty list.
std::vector<Diagnostic> finding_cause_diagnostics(const FindingCause& finding);

// The part of a name before its first ".", as a JSON string; none without
// a ".".
std::optional<JsonValue> name_qualifier(std::string_view name);

// The text as a JSON string, or the fallback.
JsonValue optional_text_value(const std::optional<std::string>& text, JsonValue fallback);

}  // namespace quelt
