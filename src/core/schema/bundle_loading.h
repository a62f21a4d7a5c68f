// Loading a set of layer documents into a SchemaBundle.
//
// The loader checks that the layers form one closed, acyclic include graph
// rooted at the entry layer and agree on one version, sorts the top-level
// entries into classes, definitions and registries, expands `fields_from`,
// parses every definition and checks that every type name and registry name
// resolves. Its input is the engine's own schema, so a failure means the
// schema itself is broken: it is reported as a list of faults with the layer
// and the place, never as diagnostics of a user's document.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/schema/bundle.h"
#include "core/schema/bundle_load_failure.h"

namespace quelt {

// The depth of includes and of `fields_from` chains a bundle may reach.
inline constexpr std::uint32_t kBundleNestingLimit = 128;

// Loads the layers (in the order given; they become the bundle's layers)
// from the entry layer, with the class named `root_class_name` as the class
// of a whole document.
std::expected<SchemaBundle, BundleLoadFailure> load_schema_bundle(std::vector<SchemaLayer> layers,
                                                                  std::size_t entry_layer,
                                                                  std::string_view root_class_name);

}  // namespace quelt
