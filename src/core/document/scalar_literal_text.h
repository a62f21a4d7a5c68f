// The text by which a scalar document value is named in messages and keys.
#pragma once

#include <optional>
#include <string>

namespace quelt {

class DocumentNode;

// Null as "None", a bool as "True" or "False", an integer as its canonical
// text, a text as itself, a finite float in its literal form. A non-finite
// float, a sequence or a mapping gives nothing; callers turn that into their
// own shape failure.
std::optional<std::string> scalar_literal_text(const DocumentNode& node);

}  // namespace quelt
