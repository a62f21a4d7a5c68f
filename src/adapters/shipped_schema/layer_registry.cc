/*
 * Finds a layer's text by binary search, which works only while the registry stays in byte order;
 * the name must match exactly.
 */
#include "adapters/shipped_schema/layer_registry.h"

#include <algorithm>

namespace quelt {

std::optional<std::string_view> find_shipped_layer_text(std::string_view name) noexcept {
  const auto registry = shipped_layer_registry();
  const auto found = std::ranges::lower_bound(
      registry, name, {}, [](const ShippedLayerText& layer) { return layer.name; });
  if (found == registry.end() || found->name != name) return std::nullopt;
  return found->text;
}

}  // namespace quelt
