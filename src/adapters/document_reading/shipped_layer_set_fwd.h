// The names of the shipped layer sets, for the headers that only hold or
// pass them along; shipped_layer_set.h defines the set itself (and pulls in
// the schema bundle).
#pragma once

#include <array>
#include <memory>
#include <string_view>

namespace quelt {

// One embedded layer file: its name and exact text.
struct ShippedLayerText {
  std::string_view name;  // "schema_shared.yaml"
  std::string_view text;  // the layer's YAML text
};

struct ShippedLayerSet;

using SharedLayerSet = std::shared_ptr<const ShippedLayerSet>;

// One layer set per document class, indexed by the class number.
using ShippedLayerSets = std::array<SharedLayerSet, 4>;

}  // namespace quelt
