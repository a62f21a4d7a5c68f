// A document of one class read, validated and normalised through the
// shipped schema, for tests of the decoders that run after normalisation
// (the declared defaults filled in).
#pragma once

#include <optional>
#include <string_view>

#include "core/document/document.h"
#include "core/document/document_class.h"

namespace quelt::testing {

// The normalised document; a text that does not validate fails the calling
// test and gives nothing.
std::optional<Document> normalised_document(std::string_view text, DocumentClass document_class);

}  // namespace quelt::testing
