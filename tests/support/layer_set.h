// Reading the layer sets written for the schema bundle tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/bundle.h"
#include "core/schema/bundle_loading.h"

namespace quelt::testing {

// A YAML text decoded into an admitted document; a text that does not decode
// fails the calling test.
Document yaml_document(std::string_view text);

// The layers of tests/fixtures/<folder>/<name>.layers, in file order;
// nothing, with a test failure, when the file is missing.
std::optional<std::vector<SchemaLayer>> fixture_layers_in(std::string_view folder,
                                                         std::string_view name);

// The layers of tests/fixtures/schema/bundle/<name>.layers, in file order.
std::vector<SchemaLayer> fixture_layers(std::string_view name);

// The layers of a set text: "=== <file name>" lines start the layers.
std::vector<SchemaLayer> split_layers(std::string_view text);

// A loaded fixture set of tests/fixtures/<folder> (entry layer 0, root class
// "root_class"); nothing, with the faults reported as test failures, when it
// does not load.
std::optional<SchemaBundle> load_fixture_bundle_in(std::string_view folder,
                                                   std::string_view name);

// load_fixture_bundle_in of the schema bundle fixtures (schema/bundle).
std::optional<SchemaBundle> load_fixture_bundle(std::string_view name);

// The index of the bundle's definition of that name; a test failure and 0
// when there is none.
std::uint32_t definition_named(const SchemaBundle& bundle, std::string_view name);

// One line per fault: "Kind payload at path in layer", with an include
// item's node shown by its text and a definition finding by its kind code.
std::vector<std::string> describe_faults(const std::vector<SchemaLayer>& layers,
                                         const BundleLoadFailure& failure);

}  // namespace quelt::testing
