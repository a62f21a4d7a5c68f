// A structural reading of a document against a loaded bundle: which keys a
// mapping may hold, which it must hold, which operations a registry knows,
// and the scalar kinds, permitted values and patterns of the definitions.
// It answers whether a document has the shape the layers declare, so that
// small documents can show what the layers admit and refuse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/schema/bundle.h"
#include "core/schema/document.h"

namespace quelt::testing {

// Nothing when the document's root fits the bundle's root class; otherwise
// the path of a value that fits none of its declared types, with why.
std::optional<std::string> shape_mismatch(const SchemaBundle& bundle, const Document& document);

}  // namespace quelt::testing
