// The layer set of each document class, loaded once per process.
//
// Each class's schema is a fixed list of the shipped layers: its entry layer
// first, then the layers it includes, in name order. A set is decoded and
// loaded on the first request for its class and shared afterwards; a failed
// load keeps nothing, so the next request tries again.
#pragma once

#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "adapters/document_reading/document_read_error.h"
#include "adapters/document_reading/shipped_layer_set.h"
#include "core/document/document_class.h"

namespace quelt {

// The layer file names of a class, entry layer first.
std::span<const std::string_view> shipped_layer_names(DocumentClass document_class);

// The loaded layer set of a class: Yaml or LayerSet when the shipped layers
// are broken.
std::expected<SharedLayerSet, DocumentReadError> load_shipped_schema_layer(
    DocumentClass document_class);

// Appends the registry's (name, text) of each name, in order; a name the
// registry lacks is an internal error.
void collect_shipped_layer_texts(std::span<const std::string_view> names,
                                 std::vector<ShippedLayerText>& out);

// The shipped layer sets of the four classes, loaded in class order (each
// once per process).
std::expected<ShippedLayerSets, DocumentReadError> load_shipped_schema_set();

// The shipped layer sets with only the specification class's loaded: the
// cells of the other classes are left empty for their readers (the project
// member loader) to load when a file of their class is read.
std::expected<ShippedLayerSets, DocumentReadError> load_specification_schema_set();

}  // namespace quelt
