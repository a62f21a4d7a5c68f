// A project document refused whole by the YAML reader, as diagnostics: a
// character outside ASCII, a syntax error, or texts that are not valid
// Unicode. The reader's other refusals (limits, a malformed event stream)
// are reported by their callers.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "adapters/yaml_decode/yaml_decode_failure.h"
#include "core/diagnostic/context_value.h"

namespace quelt {

// One diagnostic per escaped text, in order, at the text's spec path.
std::vector<DiagnosticDraft> invalid_text_diagnostics(std::span<const SurrogateEscape> escapes,
                                                      std::string_view document_path);

// The diagnostics of the three document-level forms; none for the others.
std::vector<DiagnosticDraft> yaml_decode_diagnostics(const YamlDecodeFailure& failure,
                                                     std::string_view document_path);

}  // namespace quelt
