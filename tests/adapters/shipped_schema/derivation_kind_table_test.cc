// The derivation kind list against the shipped schema: the `expressions`
// registry of the specification layers holds exactly the kinds the list
// numbers, each once.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "core/schema/bundle.h"
#include "core/schema/derivation_kind.h"
#include "support/spec_layer_set.h"

namespace quelt {
namespace {

TEST(DerivationKindTable, NumbersEveryOperationOfTheShippedExpressionsRegistry) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  // Kept as a vector rather than a set, so that a repeated key survives to be counted against the
  // set built from it below.
  std::vector<std::string> schema_keys;
  for (const SchemaRegistry& registry : bundle.registries()) {
    if (registry.name != "expressions") continue;
    for (const RegistryEntry& entry : registry.entries) schema_keys.push_back(entry.key);
  }
  // Stops the test here, so a missing registry is reported once instead of as one failure for each
  // kind.
  ASSERT_FALSE(schema_keys.empty()) << "the shipped schema has no expressions registry";

  std::set<std::string> table_keys;
  // The cast relies on the kinds being numbered from 0 to kDerivationKindCount - 1 without gaps.
  for (std::size_t code = 0; code < kDerivationKindCount; ++code) {
    const auto kind = static_cast<DerivationKind>(code);
    const std::string key(derivation_kind_name(kind));
    EXPECT_TRUE(table_keys.insert(key).second) << "listed twice: " << key;
    // The name has to lead back to the kind it came from, so the two lookup directions cannot
    // drift apart.
    EXPECT_EQ(derivation_kind_from_name(key), kind) << key;
  }
  const std::set<std::string> schema_set(schema_keys.begin(), schema_keys.end());
  EXPECT_EQ(schema_set.size(), schema_keys.size()) << "the registry repeats an operation";
  // This loop finds operations without a kind and the next one kinds without an operation;
  // together they prove the two sets equal while naming the odd key.
  for (const std::string& key : schema_set) {
    EXPECT_TRUE(table_keys.contains(key)) << "the schema's operation has no kind: " << key;
  }
  for (const std::string& key : table_keys) {
    EXPECT_TRUE(schema_set.contains(key)) << "the kind is no operation of the schema: " << key;
  }
}

}  // namespace
}  // namespace quelt
