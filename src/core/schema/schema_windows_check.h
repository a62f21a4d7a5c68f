// The validation of a composed specification document: the document
// against the whole schema of its class, then its window selections inlined.
// It runs twice while an inherited specification is prepared: before the
// derivations are resolved, when a selection naming no window is left as it
// is, and last, when such a selection is a finding and the `windows` section
// is left out.
#pragma once

#include <cstdint>
#include <expected>
#include <variant>
#include <vector>

#include "core/schema/composition.h"
#include "core/schema/validation_finding.h"
#include "core/schema/versioned_layer.h"
#include "core/schema/window_selections.h"

namespace quelt {

class Document;
class SchemaBundle;

// The codes are fixed.
enum class SchemaWindowsPass : std::uint8_t {
  BeforeResolution = 0,
  Final = 1,
};

struct SchemaWindowsFindings {
  std::vector<ValidationFinding> findings;
};

// The findings of either check, or a failure of the checks themselves.
using SchemaWindowsFailure =
    std::variant<SchemaWindowsFindings, VersionedLayerFailure, CompositionError>;

std::expected<InlinedWindows, SchemaWindowsFailure> check_schema_windows(const SchemaBundle& bundle,
                                                                         const Document& document,
                                                                         SchemaWindowsPass pass);

}  // namespace quelt
