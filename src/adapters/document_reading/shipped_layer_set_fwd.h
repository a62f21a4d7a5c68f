// The names of the shipped layer sets, for the headers that only hold or
// pass them along; shipped_layer_set.h defines the set itself (and pulls in
// the schema bundle).
#pragma once

#include <array>
#include <memory>

namespace quelt {

struct ShippedLayerSet;

using SharedLayerSet = std::shared_ptr<const ShippedLayerSet>;

// One layer set per document class, indexed by the class number.
using ShippedLayerSets = std::array<SharedLayerSet, 4>;

}  // namespace quelt
