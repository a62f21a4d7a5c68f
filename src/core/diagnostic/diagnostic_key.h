// A text that two diagnostics share exactly when they are equal in
// everything a reader sees: kind, spec paths in order, context, source span
// and operand route. Passes that drop repeated findings index what they
// have seen by it instead of comparing every finding with every other.
#pragma once

#include <string>

namespace quelt {

struct Diagnostic;

std::string diagnostic_identity_key(const Diagnostic& diagnostic);

}  // namespace quelt
