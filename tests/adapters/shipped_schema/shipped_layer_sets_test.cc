/*
 * Loads the shipped layers of each document class and checks the resulting sets: their order,
 * their include closure, which classes and types they know, and that repeated loads share one set.
 * Loading goes through load_or_fail, which turns an error into a recorded failure and a null
 * pointer, so callers test the pointer before using it. The last test builds sets from texts given
 * in place, to see how broken layers are reported.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/document_reading/read_document.h"
#include "adapters/shipped_schema/layer_registry.h"
#include "adapters/shipped_schema/shipped_layer_sets.h"
#include "core/schema/bundle.h"

namespace quelt {
namespace {

// Root is left out here and handled by tests that first check whether its layers are shipped.
constexpr DocumentClass kSmallClasses[] = {DocumentClass::Project, DocumentClass::CodelistFile,
                                           DocumentClass::FunctionDefinition};

bool every_layer_shipped(DocumentClass document_class) {
  return std::ranges::all_of(shipped_layer_names(document_class), [](std::string_view name) {
    return find_shipped_layer_text(name).has_value();
  });
}

// Returns null after recording the failure, since a fatal assertion cannot be used in a function
// that returns a value.
SharedLayerSet load_or_fail(DocumentClass document_class) {
  auto set = load_shipped_schema_layer(document_class);
  if (!set) {
    ADD_FAILURE() << document_class_name(document_class) << " did not load";
    return nullptr;
  }
  return *set;
}

// The texts of the `includes` items of a layer document.
std::vector<std::string> includes_of(const Document& layer) {
  std::vector<std::string> names;
  for (const MappingEntry& entry : layer.root_node().entries()) {
    const DocumentNode& key = layer.node(entry.key);
    // Keys are nodes of their own and need not be text, so the kind is checked before the text is
    // read.
    if (key.kind() != DocumentNodeKind::Text || key.text_value() != "includes") continue;
    for (std::uint64_t item : layer.node(entry.value).items()) {
      // Items are indices into the same document and are resolved through layer.node.
      names.emplace_back(layer.node(item).text_value());
    }
  }
  return names;
}

// The bundle's layers, the texts and the positions are parallel lists in the order of
// shipped_layer_names, so index i means the same layer in each.
TEST(ShippedLayerSets, SmallClassesLoadTheirLayersInSetOrder) {
  for (DocumentClass document_class : kSmallClasses) {
    SCOPED_TRACE(document_class_name(document_class));
    const SharedLayerSet set = load_or_fail(document_class);
    ASSERT_NE(set, nullptr);
    const SchemaBundle& bundle = set->bundle;
    EXPECT_EQ(bundle.version(), "1.0");
    EXPECT_EQ(bundle_root_class(bundle).name, document_class_name(document_class));
    const auto names = shipped_layer_names(document_class);
    ASSERT_EQ(bundle.layers().size(), names.size());
    ASSERT_EQ(set->texts.size(), names.size());
    ASSERT_EQ(set->positions.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(bundle.layers()[i].name, names[i]);
      EXPECT_EQ(set->texts[i].name, names[i]);
      EXPECT_EQ(set->texts[i].text, *find_shipped_layer_text(names[i]));
      // There is one position per document node, which is what lets a node index be used to find
      // its place in the text.
      EXPECT_EQ(set->positions[i].size(), bundle.layers()[i].document.nodes().size());
    }
  }
}

// Each list is the entry layer followed by the closure of its includes in
// name order, and every set holds the shared definitions.
TEST(ShippedLayerSets, EachListIsTheClosureOfItsEntryLayer) {
  for (DocumentClass document_class :
       {DocumentClass::Root, DocumentClass::Project, DocumentClass::CodelistFile,
        DocumentClass::FunctionDefinition}) {
    SCOPED_TRACE(document_class_name(document_class));
    // A class with missing layers is passed over, so the other classes are still checked.
    if (!every_layer_shipped(document_class)) continue;
    const SharedLayerSet set = load_or_fail(document_class);
    ASSERT_NE(set, nullptr);
    std::set<std::string> reached;
    // The walk starts from the entry layer, the first name of the list, and follows includes with
    // a stack of names still to visit.
    std::vector<std::string> pending{std::string(shipped_layer_names(document_class)[0])};
    while (!pending.empty()) {
      const std::string name = pending.back();
      pending.pop_back();
      // A name seen before is skipped, so a layer included twice is expanded once and circular
      // includes come to an end.
      if (!reached.insert(name).second) continue;
      for (const SchemaLayer& layer : set->bundle.layers()) {
        if (layer.name == name) {
          for (std::string& include : includes_of(layer.document)) pending.push_back(include);
        }
      }
    }
    const auto names = shipped_layer_names(document_class);
    // The entry layer stands first whatever its name, so it is taken out before the rest is
    // compared. std::set iterates in name order, the order the remaining names must have.
    reached.erase(std::string(names[0]));
    EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()),
              std::vector<std::string>(reached.begin(), reached.end()));
    EXPECT_TRUE(reached.contains("schema_shared.yaml"));
  }
}

TEST(ShippedLayerSets, SpecificationSetLoadsOnceAllItsLayersAreShipped) {
  if (!every_layer_shipped(DocumentClass::Root)) {
    GTEST_SKIP() << "the specification layers are not all shipped yet";
  }
  const SharedLayerSet set = load_or_fail(DocumentClass::Root);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->bundle.layers().size(), 14u);
  EXPECT_EQ(set->bundle.layers()[0].name, "schema_spec.yaml");
  EXPECT_EQ(set->bundle.version(), "1.0");
  EXPECT_EQ(bundle_root_class(set->bundle).name, "root_class");

  auto sets = load_shipped_schema_set();
  ASSERT_TRUE(sets.has_value());
  for (std::size_t i = 0; i < sets->size(); ++i) {
    // Compares pointers, not contents: the combined load must hand out the very sets that single
    // loads return. The array position doubles as the DocumentClass value.
    EXPECT_EQ((*sets)[i], load_or_fail(static_cast<DocumentClass>(i)));
  }
}

TEST(ShippedLayerSets, LaterRequestsShareTheLoadedSet) {
  for (DocumentClass document_class : kSmallClasses) {
    const SharedLayerSet first = load_or_fail(document_class);
    const SharedLayerSet second = load_or_fail(document_class);
    EXPECT_NE(first, nullptr);
    // Equal pointers show that the second request did not build a second set. The null check
    // before it matters, because two failed loads would also compare equal.
    EXPECT_EQ(first, second);
  }
}

// A set contains what its own entry layer includes and nothing from other classes. The function
// set has two layers and no codelist types, while project and codelists both see the codelist
// types but not each other's root class.
TEST(ShippedLayerSets, ClassesKnowOnlyTheirOwnLayers) {
  const SharedLayerSet function = load_or_fail(DocumentClass::FunctionDefinition);
  const SharedLayerSet project = load_or_fail(DocumentClass::Project);
  const SharedLayerSet codelists = load_or_fail(DocumentClass::CodelistFile);
  ASSERT_TRUE(function && project && codelists);

  EXPECT_EQ(function->bundle.layers().size(), 2u);
  EXPECT_FALSE(find_named_type(function->bundle, "codelist_source").has_value());
  EXPECT_EQ(find_schema_class(function->bundle, "codelist_class"), nullptr);
  EXPECT_TRUE(find_named_type(function->bundle, "identifier").has_value());

  for (const SharedLayerSet& set : {project, codelists}) {
    EXPECT_TRUE(find_named_type(set->bundle, "codelist_source").has_value());
    EXPECT_NE(find_schema_class(set->bundle, "codelist_item_class"), nullptr);
  }
  EXPECT_EQ(find_schema_class(codelists->bundle, "project_class"), nullptr);
  EXPECT_EQ(find_schema_class(project->bundle, "codelist_file_class"), nullptr);
  // Position 2 is the second included layer in name order, and both sets must carry the same text
  // there.
  EXPECT_EQ(project->texts[2].text, codelists->texts[2].text);
}

// The codelists file takes the source's fields in place of its fields_from.
TEST(ShippedLayerSets, CodelistFileClassCarriesTheSourceFields) {
  const SharedLayerSet codelists = load_or_fail(DocumentClass::CodelistFile);
  ASSERT_NE(codelists, nullptr);
  std::vector<std::string> keys;
  // The fields are read after loading, so fields_from has already been replaced. The expected
  // order has the header fields quelt and type first, then standard and codelists.
  for (const ClassField& field : bundle_root_class(codelists->bundle).fields) {
    keys.push_back(field.key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"quelt", "type", "standard", "codelists"}));
}

// Two kinds of failure have to stay distinguishable: text that is not valid YAML, and valid YAML
// that does not form a usable layer set.
TEST(ShippedLayerSets, BrokenLayersFailWithTheirLayer) {
  // The first layer parses, and the second has a flow sequence that is not closed. The error must
  // therefore name schema_more.yaml and not the entry layer.
  const std::vector<ShippedLayerText> bad_yaml = {
      {"schema_main.yaml", "version: \"1.0\"\nincludes: [schema_more.yaml]\nroot_class: []\n"},
      {"schema_more.yaml", "version: [\n"},
  };
  auto yaml = build_shipped_layer_set(bad_yaml, "root_class");
  ASSERT_FALSE(yaml.has_value());
  const auto* failure = std::get_if<DocumentReadError::Yaml>(&yaml.error().reason);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->source_name, "schema_more.yaml");

  // This layer parses but defines other_class where root_class is asked for, so the reason is a
  // LayerSet failure holding bundle faults.
  const std::vector<ShippedLayerText> no_root = {
      {"schema_main.yaml", "version: \"1.0\"\nother_class: []\n"}};
  auto layer_set = build_shipped_layer_set(no_root, "root_class");
  ASSERT_FALSE(layer_set.has_value());
  const auto* load = std::get_if<DocumentReadError::LayerSet>(&layer_set.error().reason);
  ASSERT_NE(load, nullptr);
  const auto* faults = std::get_if<BundleFaults>(&load->failure);
  ASSERT_NE(faults, nullptr);
  // Exactly one fault is expected, so the missing root must not set off follow-up faults. The
  // assertion is fatal because the next line reads element 0.
  ASSERT_EQ(faults->faults.size(), 1u);
  EXPECT_EQ(faults->faults[0].kind, BundleFaultKind::MissingRootClass);
}

}  // namespace
}  // namespace quelt
