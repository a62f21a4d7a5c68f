// The schema layers the engine ships, carried inside the library.
//
// Every file of layers/ is embedded at build time with its exact text; no
// layer is read from disk at run time. The registry is sorted by the bytes
// of the file names, which are also the names layers include each other by.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "adapters/document_reading/shipped_layer_set.h"

namespace quelt {

// Every shipped layer, in byte order of the names.
std::span<const ShippedLayerText> shipped_layer_registry() noexcept;

// The text of the layer of that file name, or nothing.
std::optional<std::string_view> find_shipped_layer_text(std::string_view name) noexcept;

}  // namespace quelt
