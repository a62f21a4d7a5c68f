// What the producer contract offers the text functions: the diagnostic of a
// pattern operation whose operand is not text.
#pragma once

#include <string_view>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

// StrCaseInput at `spec_path` + ".source" with the context "source" (the
// operation's source name), "expected" "str" and "actual" (the operand's
// type word: "int", "float", "bool", "date" or "datetime").
Diagnostic expected_string_diagnostic(std::string_view source, std::string_view spec_path,
                                      std::string_view type_word);

}  // namespace quelt
