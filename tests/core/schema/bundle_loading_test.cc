/*
 * Loads sets of schema layers into a bundle and compares the faults found, written as text, with
 * the expected lists. Layers come from named fixtures, or from generated text that split_layers
 * cuts into layers at the "===" lines. The loader follows includes from the entry layer, resolves
 * classes and registries, and gathers faults as it goes, but a nesting limit or a refusal by the
 * definition parser ends the load with a single result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/schema/bundle_loading.h"
#include "support/layer_set.h"

namespace quelt {
namespace {

using testing::describe_faults;
using testing::fixture_layers;
using testing::split_layers;

// Returns an empty list when the load succeeds, so comparing with an empty list is the test for
// success. The layers are needed again to describe the faults.
std::vector<std::string> load_faults(std::vector<SchemaLayer> layers, std::size_t entry = 0,
                                     std::string_view root = "root_class") {
  auto loaded = load_schema_bundle(layers, entry, root);
  if (loaded) return {};
  return describe_faults(layers, loaded.error());
}

struct FaultCase {
  const char* fixture;
  std::vector<std::string> faults;
};

// A fault reads as its kind, any details, the place in the document and the index of the layer, so
// "at $ in 1" is the top of the second layer. Several cases expect more than one fault, which
// shows that loading goes on after the first.
TEST(SchemaBundleLoading, EachFixtureReportsItsFaults) {
  const FaultCase cases[] = {
      {"layer_not_mapping", {"LayerNotMapping at $ in 0"}},
      {"missing_version", {"MissingVersion at $ in 1"}},
      {"version_mismatch", {"VersionMismatch 1.0/1.1 at $ in 1"}},
      {"includes_not_sequence", {"IncludesNotSequence at includes in 0"}},
      {"include_empty_middle", {"InvalidInclude schema_.yaml at includes in 0"}},
      {"include_upper_case", {"InvalidInclude schema_Other.yaml at includes in 0"}},
      {"unknown_include", {"UnknownInclude schema_missing_1.yaml at includes in 0"}},
      {"include_self", {"IncludeCycle [schema_main.yaml, schema_main.yaml] at $ in 0"}},
      {"include_cycle", {"IncludeCycle [schema_a.yaml, schema_b.yaml, schema_a.yaml] at $ in 0"}},
      {"unreached_layer", {"UnreachedLayer at $ in 1"}},
      {"invalid_entry_name", {"InvalidEntryName at $ in 0"}},
      {"invalid_entry_value", {"InvalidEntryValue identifier at identifier in 0"}},
      {"duplicate_entry_name", {"DuplicateEntryName identifier at identifier in 1"}},
      {"duplicate_registry_entry", {"DuplicateRegistryEntry diff at expressions in 1"}},
      {"missing_root_class", {"MissingRootClass root_class at $ in 0"}},
      {"invalid_fields_from", {"InvalidFieldsFrom at root_class in 0"}},
      {"unknown_fields_from", {"UnknownFieldsFrom absent_class at root_class in 0"}},
      {"fields_from_cycle",
       {"FieldsFromCycle [root_class, a_class, b_class, a_class] at a_class in 0"}},
      {"class_items",
       {"InvalidClassItem at root_class[1] in 0", "InvalidClassItem at root_class[2] in 0",
        "InvalidFieldName at root_class[3] in 0",
        "DuplicateFieldName name at root_class.name in 0"}},
      {"duplicate_field_route", {"DuplicateFieldName x at d_class.x in 0"}},
      {"registry_definitions",
       {"InvalidRegistryDefinition at operation in 0", "InvalidRegistryDefinition at blank in 0",
        "InvalidRegistryName at blank in 0"}},
      {"empty_registry", {"EmptyRegistry at steps in 0", "UnreferencedRegistry at steps in 0"}},
      {"registry_entries",
       {"InvalidRegistryKey at expressions in 0", "InvalidRegistryEntry at expressions.diff in 0"}},
      {"unknown_registry", {"UnknownRegistry missing at $ in 0"}},
      {"unknown_type_reference",
       {"UnknownTypeReference date at root_class.start in 0",
        "UnknownTypeReference expressions at root_class.step in 0"}},
      {"definition_problem",
       {"DefinitionProblem finding 4 at root_class.name in 0",
        "DefinitionProblem finding 5 at root_class.name in 0",
        "UnknownTypeReference unknown_name at root_class.name in 0"}},
      {"unknown_key", {"DefinitionProblem finding 1 at root_class.name in 0"}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    // Compares the whole list, so the order of the faults is part of the contract and an
    // additional fault fails the case.
    EXPECT_EQ(load_faults(fixture_layers(c.fixture)), c.faults);
  }
}

TEST(SchemaBundleLoading, LayerNamesAndEntryIndex) {
  const auto set = fixture_layers("named_types");
  EXPECT_EQ(load_faults(set, 1), std::vector<std::string>{"InvalidLayer at $ in 1"});

  // Works on a copy, so the slash in the name is the only difference from the original set. A
  // layer name must not contain a directory.
  auto slashed = set;
  slashed[0].name = "dir/schema_main.yaml";
  EXPECT_EQ(load_faults(slashed), std::vector<std::string>{"InvalidLayer at $ in 0"});

  auto twice = fixture_layers("includes");
  // The repeated name is reported at the later layer, index 3, not at the one that had it first.
  twice[3].name = twice[2].name;
  EXPECT_EQ(load_faults(twice),
            std::vector<std::string>{"DuplicateLayerName schema_c.yaml at $ in 3"});
}

// The text form of a finding shows only its number, so this test looks at the payload and checks
// that its node leads back to the offending key in the layer's document.
TEST(SchemaBundleLoading, UnknownKeyFindingNamesTheKeyNode) {
  auto layers = fixture_layers("unknown_key");
  auto loaded = load_schema_bundle(layers, 0, "root_class");
  ASSERT_FALSE(loaded.has_value());
  const auto& faults = std::get<BundleFaults>(loaded.error()).faults;
  // Must end the test if the count differs, since the next line reads the first element.
  ASSERT_EQ(faults.size(), 1u);
  const auto& finding = std::get<DescriptorFinding>(faults[0].payload);
  EXPECT_EQ(finding.kind, DescriptorFindingKind::UnknownKey);
  ASSERT_TRUE(finding.node.has_value());
  EXPECT_EQ(layers[0].document.node(*finding.node).text_value(), "kind");
}

// A set whose entry layer includes the next one, n layers in all.
std::vector<SchemaLayer> include_chain(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "=== schema_l" + std::to_string(i) + ".yaml\nversion: \"1.0\"\n";
    // The last layer includes nothing, which ends the chain without an unknown include.
    if (i + 1 < count) text += "includes: [schema_l" + std::to_string(i + 1) + ".yaml]\n";
    // Only the entry layer defines the root class, and it is left empty so that the depth of the
    // includes is the only thing tested.
    if (i == 0) text += "root_class: []\n";
  }
  return split_layers(text);
}

// root_class takes its fields from c1, c1 from c2, …; the last one declares
// one field. The chain passes through `count` classes, root_class included.
std::vector<SchemaLayer> fields_from_chain(int count) {
  std::string text = "=== schema_main.yaml\nversion: \"1.0\"\n";
  for (int i = 0; i < count; ++i) {
    // With a count of 3 this writes root_class taking from c1, c1 taking from c2, and c2 declaring
    // the field "name".
    text += (i == 0 ? std::string("root_class") : "c" + std::to_string(i)) + ":\n";
    if (i + 1 < count) {
      text += "  - fields_from: c" + std::to_string(i + 1) + "\n";
    } else {
      text += "  - name: {type: str}\n";
    }
  }
  return split_layers(text);
}

// The limit counts the first layer or class too: 128 in a chain load and 129 do not. The message
// names the limit, not the depth reached.
TEST(SchemaBundleLoading, NestingLimits) {
  EXPECT_EQ(load_faults(include_chain(128)), std::vector<std::string>{});
  EXPECT_EQ(load_faults(include_chain(129)), std::vector<std::string>{"TooDeep 128"});

  // The layers are a temporary that is gone after this statement, so what is read from the bundle
  // below must not depend on them. The single field has to travel from the last class through 127
  // fields_from steps to the root class.
  auto loaded = load_schema_bundle(fields_from_chain(128), 0, "root_class");
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(bundle_root_class(*loaded).fields.size(), 1u);
  EXPECT_EQ(bundle_root_class(*loaded).fields[0].key, "name");
  EXPECT_EQ(load_faults(fields_from_chain(129)), std::vector<std::string>{"TooDeep 128"});
}

// The item 7 is an invalid class item and would be reported as a fault on its own. The type after
// it wraps str in 128 lists, which the definition parser refuses, and the result is that refusal
// alone: the fault from the earlier item is not returned.
TEST(SchemaBundleLoading, RefusalsOfTheDefinitionParserEndTheLoad) {
  std::string nested;
  for (int i = 0; i < 128; ++i) nested += "list[";
  nested += "str" + std::string(128, ']');
  const auto layers = split_layers(
      "=== schema_main.yaml\nversion: \"1.0\"\nroot_class:\n  - 7\n  - deep: {type: \"" + nested +
      "\"}\n");
  EXPECT_EQ(load_faults(layers), std::vector<std::string>{"DescriptorRefusal 1"});
}

}  // namespace
}  // namespace quelt
