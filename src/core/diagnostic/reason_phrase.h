// The words that say why, for the kinds whose message template names only
// what failed while the diagnostic's context holds the cause: a submission
// section's missing field, the way a derivation contradicts its origin.
#pragma once

#include <optional>
#include <string_view>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

// The template to render in place of the condition's own, where the
// context shows that the condition's words do not fit the case (an origin
// refused for a source it does not declare).
std::optional<std::string_view> specific_message_template(const Diagnostic& diagnostic);

// A template, rendered against the same diagnostic, of the cause the
// message adds in parentheses; none when the context says nothing more.
std::optional<std::string_view> reason_phrase_template(const Diagnostic& diagnostic);

}  // namespace quelt
