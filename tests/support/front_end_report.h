// The front-end view of a specification file as JSON, for golden tests: the
// findings of the front-end checks (kind, spec paths, context and rendered
// message) and the row phase analysis (each row template's needed columns
// by name, or the analysis' failure).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/ast/specification_kinds.h"
#include "core/diagnostic/diagnostic.h"

namespace quelt::testing {

// Decodes YAML text as an admitted specification document would decode,
// with positions from the text.
Specification decode_specification_text(std::string_view yaml);

// One compact JSON object per diagnostic: {"kind", "spec_paths", "context",
// "message"}.
std::string diagnostic_summary_json(const Diagnostic& diagnostic);

// {"findings": [...], "row_phases": ...}, one finding per line. The default
// row dataset is the specification's `base`.
std::string front_end_report_json(const Specification& specification);

}  // namespace quelt::testing
