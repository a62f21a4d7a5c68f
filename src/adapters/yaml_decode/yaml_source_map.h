// The positions a YAML read recorded, as the source map of one document:
// every node of the text placed in one layer of the map.
#pragma once

#include <cstdint>
#include <span>

#include "adapters/yaml_decode/yaml_position.h"
#include "core/ast/node_source_map.h"

namespace quelt {

NodeSourceMap single_document_source_map(std::span<const YamlPosition> positions,
                                         std::uint32_t layer = 0);

}  // namespace quelt
