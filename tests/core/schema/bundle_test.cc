/*
 * Checks how a schema bundle is put together from fixture layers and how a copy narrowed to one
 * version differs from it. Each test loads a fixture by name and stops at once if that fails,
 * because the rest dereferences the result. Fields and registry entries refer to their definitions
 * by index, so the checks resolve those indices through the bundle before comparing names, nodes
 * or types. The helpers flatten fields and classes to lists of names, so that one comparison
 * covers content and order together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/schema/bundle.h"
#include "support/layer_set.h"

namespace quelt {
namespace {

using testing::load_fixture_bundle;
using testing::yaml_document;

// Keeps the order of the class's field list, so a comparison fails on a moved field as well as on
// a missing or extra one.
std::vector<std::string> field_keys(const SchemaClass& schema_class) {
  std::vector<std::string> keys;
  for (const ClassField& field : schema_class.fields) keys.push_back(field.key);
  return keys;
}

std::vector<std::string> class_names(const SchemaBundle& bundle) {
  std::vector<std::string> names;
  for (const SchemaClass& schema_class : bundle.classes()) names.push_back(schema_class.name);
  return names;
}

// Classes and layers are ordered differently here. The class walk gives root_class, then c_class
// from the later include, and reaches shared_class before b_class. The layer numbers do not follow
// that walk: b_class comes last among the classes, yet its layer is 1, while the shared layer is
// 3.
TEST(SchemaBundle, IncludesAreWalkedOwnEntriesFirstAndLastIncludeFirst) {
  const auto bundle = load_fixture_bundle("includes");
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(bundle->version(), "1.0");
  ASSERT_EQ(bundle->layers().size(), 4u);
  EXPECT_EQ(bundle->layers()[3].name, "schema_shared.yaml");
  EXPECT_EQ(class_names(*bundle),
            (std::vector<std::string>{"root_class", "c_class", "shared_class", "b_class"}));
  // Addresses are compared, so the root class must be the bundle's own first element and not an
  // equal copy.
  EXPECT_EQ(&bundle_root_class(*bundle), &bundle->classes()[0]);
  // The definition of a field is named after its class and key, and points
  // back at its layer and node.
  const SchemaDefinition& b = bundle->definition(bundle->classes()[3].fields[0].definition);
  EXPECT_EQ(b.name, "b_class.b");
  EXPECT_EQ(b.layer, 1u);
  EXPECT_EQ(bundle->layer_document(b.layer).node(b.node).kind(), DocumentNodeKind::Mapping);
}

TEST(SchemaBundle, RegistriesMergeAcrossLayers) {
  const auto bundle = load_fixture_bundle("registries");
  ASSERT_TRUE(bundle.has_value());
  // A single registry shows that the entries were joined under one name. Their order matters
  // below, where diff and coalesce are picked by position.
  ASSERT_EQ(bundle->registries().size(), 1u);
  const SchemaRegistry& registry = bundle->registries()[0];
  EXPECT_EQ(registry.name, "expressions");
  std::vector<std::string> keys;
  for (const RegistryEntry& entry : registry.entries) keys.push_back(entry.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"diff", "coalesce", "str_upper", "operation"}));

  // std::get throws when the body holds the other alternative, so these reads also check that diff
  // is declared by fields and coalesce by one definition. A field's definition is named
  // registry.entry.field, a plain entry's registry.entry.
  const auto& diff = std::get<RegistryFields>(registry.entries[0].body);
  ASSERT_EQ(diff.fields.size(), 2u);
  EXPECT_EQ(bundle->definition(diff.fields[1].definition).name, "expressions.diff.right");
  const auto& coalesce = std::get<RegistryDefinition>(registry.entries[1].body);
  EXPECT_EQ(bundle->definition(coalesce.definition).name, "expressions.coalesce");

  const auto operation = find_named_type(*bundle, "operation");
  ASSERT_TRUE(operation.has_value());
  EXPECT_EQ(operation->second->kind, NamedTypeKind::Registry);
  // What the index points into depends on the kind: for Registry it is a position in registries(),
  // for Definition a position among the definitions.
  EXPECT_EQ(operation->second->index, 0u);
  EXPECT_FALSE(find_named_type(*bundle, "root_class").has_value());
  // Classes and named types are looked up separately: neither a registry entry nor a named type
  // can be found as a class, and root_class is no named type.
  EXPECT_EQ(find_schema_class(*bundle, "expressions.diff"), nullptr);
  EXPECT_EQ(find_schema_class(*bundle, "operation"), nullptr);
  EXPECT_EQ(find_schema_class(*bundle, "root_class"), &bundle_root_class(*bundle));
}

TEST(SchemaBundle, NamedTypesAndFieldsFrom) {
  const auto bundle = load_fixture_bundle("named_types");
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(field_keys(bundle_root_class(*bundle)),
            (std::vector<std::string>{"quelt", "type", "name", "shape", "tags"}));
  // A field copied through fields_from is registered again under the class
  // that receives it, from the same declaration.
  const SchemaDefinition& copied =
      bundle->definition(bundle_root_class(*bundle).fields[0].definition);
  const SchemaDefinition& original =
      bundle->definition(find_schema_class(*bundle, "header_class")->fields[0].definition);
  EXPECT_EQ(copied.name, "root_class.quelt");
  EXPECT_EQ(original.name, "header_class.quelt");
  EXPECT_EQ(copied.node, original.node);

  const auto identifier = find_named_type(*bundle, "identifier");
  ASSERT_TRUE(identifier.has_value());
  ASSERT_EQ(identifier->second->kind, NamedTypeKind::Definition);
  const TypeDescriptor& descriptor = bundle->definition(identifier->second->index).descriptor;
  EXPECT_EQ(descriptor.kind, DefinitionKind::Identifier);
  ASSERT_TRUE(descriptor.pattern.has_value());
  EXPECT_TRUE(matches_whole_text(descriptor.pattern->matcher, "domain_1"));
  EXPECT_FALSE(matches_whole_text(descriptor.pattern->matcher, "1domain"));
  EXPECT_EQ(find_schema_class(*bundle, "identifier"), nullptr);
  EXPECT_EQ(bundle->name_tables().class_count, bundle->classes().size());
}

// The first call is the accepted case: the operation alternative, the keyword wide and an empty
// mapping. The second passes long with a mapping that already holds by. The third changes only the
// alternative and the fourth only the keyword, and each of these must turn the answer to false.
TEST(SchemaBundle, KeywordLongFormAlternative) {
  const auto bundle = load_fixture_bundle("named_types");
  ASSERT_TRUE(bundle.has_value());
  const SchemaClass& root = bundle_root_class(*bundle);
  // Position 3 is shape in the key order that the previous test checks, so a field placed before
  // it in the fixture would shift this index.
  const auto& shape = bundle->definition(root.fields[3].definition).descriptor.types;
  ASSERT_EQ(shape.size(), 2u);  // shape_word, operation
  const Document empty = yaml_document("{}");
  const Document given = yaml_document("{by: x}");

  EXPECT_TRUE(keyword_long_form_alternative(*bundle, empty, shape, shape[1], "wide", empty.root()));
  EXPECT_FALSE(
      keyword_long_form_alternative(*bundle, given, shape, shape[1], "long", given.root()));
  EXPECT_FALSE(
      keyword_long_form_alternative(*bundle, empty, shape, shape[0], "wide", empty.root()));
  EXPECT_FALSE(
      keyword_long_form_alternative(*bundle, empty, shape, shape[1], "narrow", empty.root()));
}

// A field is withheld when it starts later than the requested version. Of the five root fields,
// origin starts at 1 and comment at 2, so version 0 leaves three and version 1 leaves four. The
// lookup returns the version at which a withheld field starts, and nothing for a field that is
// present, such as label.
TEST(SchemaBundle, WorkingCopyWithholdsLaterFields) {
  const auto loaded = load_fixture_bundle("versions");
  ASSERT_TRUE(loaded.has_value());
  const SchemaBundle v0 = schema_bundle_for_version(*loaded, 0);
  const SchemaBundle v1 = schema_bundle_for_version(*loaded, 1);

  EXPECT_EQ(field_keys(bundle_root_class(v0)), (std::vector<std::string>{"name", "label", "step"}));
  EXPECT_EQ(find_gated_field(v0, "root_class", "origin"), 1u);
  EXPECT_EQ(find_gated_field(v0, "root_class", "comment"), 2u);
  EXPECT_EQ(find_gated_field(v0, "root_class", "label"), std::nullopt);
  // A field of a registry entry's class is withheld under the entry's key.
  EXPECT_EQ(find_gated_field(v0, "diff", "lag"), 1u);
  EXPECT_EQ(find_gated_field(v0, "steps.diff", "lag"), std::nullopt);
  const auto& diff = std::get<RegistryFields>(v0.registries()[0].entries[0].body);
  ASSERT_EQ(diff.fields.size(), 1u);
  EXPECT_EQ(diff.fields[0].key, "left");

  EXPECT_EQ(field_keys(bundle_root_class(v1)),
            (std::vector<std::string>{"name", "label", "origin", "step"}));
  // Only comment remains withheld: origin and lag both start at 1, which version 1 includes.
  EXPECT_EQ(v1.gated_fields().size(), 1u);
  EXPECT_EQ(find_gated_field(v1, "root_class", "comment"), 2u);

  // The loaded bundle is untouched and shares nothing that changed.
  EXPECT_EQ(bundle_root_class(*loaded).fields.size(), 5u);
  EXPECT_TRUE(loaded->gated_fields().empty());
  // Withholding takes fields out of classes and entries but drops no definition, so indices taken
  // from the loaded bundle stay in range in the copy.
  EXPECT_EQ(v0.definitions().size(), loaded->definitions().size());
  EXPECT_FALSE(v0.skip_default_check());

  // A copy of a copy adds to what the first withheld.
  const SchemaBundle again = schema_bundle_for_version(v1, 0);
  // In v1 comment is already gone from the class, so narrowing to 0 can newly withhold only origin
  // and lag. Equality with v0 shows that the earlier record of comment is carried over.
  EXPECT_EQ(again.gated_fields(), v0.gated_fields());
}

}  // namespace
}  // namespace quelt
