// The stored JSON Schema texts, one per file type ("spec.json",
// "project.json", "codelists.json", "function.json"), embedded at build time
// and sorted by file name.
#pragma once

#include <span>

#include "adapters/shipped_schema/layer_registry.h"

namespace quelt {

std::span<const ShippedLayerText> embedded_json_schema_texts() noexcept;

}  // namespace quelt
