/*
 * Turns recorded positions into a source map by index: entry i holds the line and column of node
 * i, each in the given layer, and the byte offset is left out.
 */
#include "adapters/yaml_decode/yaml_source_map.h"

#include <optional>
#include <vector>

namespace quelt {

NodeSourceMap single_document_source_map(std::span<const YamlPosition> positions,
                                         std::uint32_t layer) {
  std::vector<std::optional<NodeSourcePosition>> recorded;
  recorded.reserve(positions.size());
  for (const YamlPosition& position : positions) {
    recorded.emplace_back(NodeSourcePosition{layer, static_cast<std::uint32_t>(position.line),
                                             static_cast<std::uint32_t>(position.column)});
  }
  return NodeSourceMap(std::move(recorded));
}

}  // namespace quelt
