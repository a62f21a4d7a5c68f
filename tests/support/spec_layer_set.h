// The specification layer set, loaded once per test program.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/bundle.h"

namespace quelt::testing {

// The layers of a specification's schema, entry layer first.
inline constexpr std::array<std::string_view, 14> kSpecLayerNames = {
    "schema_spec.yaml",
    "schema_derivation.yaml",
    "schema_expression_aggregate.yaml",
    "schema_expression_core.yaml",
    "schema_expression_date.yaml",
    "schema_expression_function.yaml",
    "schema_expression_mapping.yaml",
    "schema_expression_numeric.yaml",
    "schema_expression_odm.yaml",
    "schema_expression_str.yaml",
    "schema_expression_window.yaml",
    "schema_metadata.yaml",
    "schema_shared.yaml",
    "schema_verification.yaml",
};

struct SpecLayerSet {
  // Set when every layer decoded and the bundle loaded.
  std::optional<SchemaBundle> bundle;
  // Layers the registry does not hold; the set is then not loaded.
  std::vector<std::string> missing;
  // Why the set did not load: a layer that does not decode, or one line per
  // fault of the loader.
  std::vector<std::string> problems;
};

// The set loaded from the embedded layer texts with entry layer 0 and root
// class "root_class", once per process.
const SpecLayerSet& spec_layer_set();

// The problems of a set, one a line.
std::string describe_problems(const SpecLayerSet& set);

}  // namespace quelt::testing

// Skips the test while a layer of the set is missing, and fails it when the
// set does not load.
#define QUELT_SPEC_BUNDLE_OR_SKIP(bundle_name)                                                   \
  const ::quelt::testing::SpecLayerSet& spec_set_ = ::quelt::testing::spec_layer_set();          \
  if (!spec_set_.missing.empty()) GTEST_SKIP() << "layer not shipped: " << spec_set_.missing[0]; \
  ASSERT_TRUE(spec_set_.bundle.has_value()) << "the specification layer set does not load:\n"    \
                                            << ::quelt::testing::describe_problems(spec_set_);   \
  const ::quelt::SchemaBundle& bundle_name = *spec_set_.bundle
