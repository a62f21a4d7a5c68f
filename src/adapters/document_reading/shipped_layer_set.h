// The shipped schema of one document class, loaded: its layer texts, the
// positions of their decoded nodes and the bundle documents of the class are
// validated against. A set never changes once built and is shared by
// reference count.
#pragma once

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "adapters/document_reading/shipped_layer_set_fwd.h"
#include "adapters/yaml_decode/yaml_position.h"
#include "core/schema/bundle.h"

namespace quelt {

struct ShippedLayerSet {
  // The class's layers in set order, the first being the entry layer; the
  // texts are the embedded registry's.
  std::vector<ShippedLayerText> texts;
  // The position of every node of each decoded layer, by layer; the decoded
  // documents themselves are the bundle's layers, in the same order.
  std::vector<std::vector<YamlPosition>> positions;
  SchemaBundle bundle;
};

}  // namespace quelt
