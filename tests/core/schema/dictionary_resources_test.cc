/*
 * Checks the two steps that bring external dictionaries into a specification: collecting the text
 * nodes that name a dictionary by path, and rebuilding the document with loaded mappings in their
 * place. A collected resource holds a path, a text and a node index; a replacement repeats these
 * three and adds the loaded document. The rebuild refuses replacements that do not match the
 * resources of the document, and returns an origin for each new node that points back into the old
 * document. The tests skip when the specification layers cannot be had.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "adapters/shipped_schema/layer_registry.h"
#include "adapters/shipped_schema/shipped_layer_sets.h"
#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "core/schema/dictionary_resources.h"

namespace quelt {
namespace {

// The specification layer set; nothing while its layers are not all shipped.
const ShippedLayerSet* specification_layers() {
  for (std::string_view name : shipped_layer_names(DocumentClass::Root)) {
    if (!find_shipped_layer_text(name)) return nullptr;
  }
  // The load runs once, on the first call that finds every layer text, and the static keeps the
  // set alive so that the returned pointer stays valid. A failed load is kept as null and not
  // tried again.
  static const SharedLayerSet set = [] {
    auto loaded = load_shipped_schema_layer(DocumentClass::Root);
    return loaded ? *loaded : nullptr;
  }();
  return set.get();
}

// ADD_FAILURE is used because the fatal assertions cannot be used in a function that returns a
// value. The test is marked as failed, and the caller still gets a well-formed document with a
// single null node.
Document yaml(std::string_view text) {
  auto decoded = decode_yaml_document(text);
  if (!decoded) {
    ADD_FAILURE() << "fixture does not decode: " << text;
    return *admit_document({DocumentNode::null()}, 0);
  }
  return std::move(decoded->document);
}

// Each column covers one case: a path directly in a mapping, a path below value, a column without
// a name, an inline dictionary, and a path inside a case branch.
constexpr std::string_view kSpecification = R"(quelt: "1.0"
type: spec
domain: DM
keys: [USUBJID]
columns:
  - name: AGE
    type: str
    derivation:
      mapping: {source: AGEGR, dict: dictionaries/age.yaml}
  - name: SEX
    type: str
    derivation:
      value:
        mapping: {source: SEX, dict: sex.yaml}
      unconvertible: null
  - type: str
    derivation:
      mapping: {source: RACE, dict: race.yaml}
  - name: ETHNIC
    type: str
    derivation:
      mapping: {source: ETHNIC, dict: {H: HISPANIC, N: NOT HISPANIC}}
  - name: RACEN
    type: str
    derivation:
      case:
        - when: RACE == 'ASIAN'
          then: {mapping: {source: RACE, dict: asian.yaml}}
        - otherwise: OTHER
)";

// This has to be a macro: GTEST_SKIP returns from the function it stands in, which must be the
// test itself, and the layers variable has to be declared there.
#define REQUIRE_SPECIFICATION_LAYERS(layers)              \
  const ShippedLayerSet* layers = specification_layers(); \
  if (layers == nullptr) GTEST_SKIP() << "the specification layers are not all shipped yet"

TEST(DictionaryResources, PathDictsAreFoundUnderTheirResourcePaths) {
  REQUIRE_SPECIFICATION_LAYERS(layers);
  const Document document = yaml(kSpecification);
  auto resources = collect_dictionary_resources(layers->bundle, document);
  ASSERT_TRUE(resources.has_value());
  std::vector<std::string> found;
  for (const DictionaryResource& resource : *resources) {
    found.push_back(resource.path + " " + resource.text);
    EXPECT_EQ(document.node(resource.node).text_value(), resource.text);
  }
  // ETHNIC is absent because its dictionary is written inline. The unnamed column is addressed by
  // its index, 2. SEX writes its mapping below value, yet its resource path has no value segment.
  EXPECT_EQ(found, (std::vector<std::string>{
                       "columns.AGE.derivation.mapping.dict dictionaries/age.yaml",
                       "columns.SEX.derivation.mapping.dict sex.yaml",
                       "columns.2.derivation.mapping.dict race.yaml",
                       "columns.RACEN.derivation.case[0].then.mapping.dict asian.yaml",
                   }));
}

TEST(DictionaryResources, RootMustBeAMapping) {
  REQUIRE_SPECIFICATION_LAYERS(layers);
  auto resources = collect_dictionary_resources(layers->bundle, yaml("[a]"));
  ASSERT_FALSE(resources.has_value());
  EXPECT_EQ(resources.error(),
            (DictionaryResourceFailure{
                DictionaryResourceFailure::ValidationFailed{unresolved_type_name_failure()}}));
}

// Answers each resource with its own decoded copy of the same dictionary and repeats path, text
// and node unchanged, so the result matches the document until a test alters it.
std::vector<DictionaryReplacement> replacements_for(const std::vector<DictionaryResource>& found,
                                                    std::string_view dictionary) {
  std::vector<DictionaryReplacement> replacements;
  for (const DictionaryResource& resource : found) {
    replacements.push_back(
        DictionaryReplacement{resource.path, resource.text, resource.node, yaml(dictionary)});
  }
  return replacements;
}

TEST(DictionaryResources, ReplacementInsertsTheDictionaryAndKeepsOrigins) {
  REQUIRE_SPECIFICATION_LAYERS(layers);
  const Document document = yaml(R"(quelt: "1.0"
type: spec
columns:
  - name: AGE
    derivation:
      mapping: {source: AGEGR, dict: age.yaml}
)");
  auto resources = collect_dictionary_resources(layers->bundle, document);
  ASSERT_TRUE(resources.has_value());
  ASSERT_EQ(resources->size(), 1u);
  const std::uint64_t replaced = (*resources)[0].node;

  // Decodes to five nodes: the mapping, two keys and two values.
  const auto replacements = replacements_for(*resources, "{'18-64': ADULT, '65+': ELDERLY}");
  auto rebuilt = replace_dictionary_resources(layers->bundle, document, replacements);
  ASSERT_TRUE(rebuilt.has_value());
  const Document& result = rebuilt->document;
  ASSERT_EQ(rebuilt->origins.size(), result.nodes().size());
  // Five nodes of the dictionary take the place of the one text node.
  EXPECT_EQ(result.nodes().size(), document.nodes().size() + 4);

  std::size_t from_dictionary = 0;
  for (std::size_t i = 0; i < result.nodes().size(); ++i) {
    const std::uint64_t origin = rebuilt->origins[i];
    // All nodes of the inserted dictionary share the replaced text node as their origin, which is
    // how they are told apart from copied ones.
    if (origin == replaced) {
      ++from_dictionary;
      continue;
    }
    // Every other node is a copy of its origin.
    const DocumentNode& copy = result.node(i);
    const DocumentNode& source = document.node(origin);
    ASSERT_EQ(copy.kind(), source.kind()) << i;
    if (copy.kind() == DocumentNodeKind::Text) {
      EXPECT_EQ(copy.text_value(), source.text_value());
    }
  }
  EXPECT_EQ(from_dictionary, 5u);
  // The last node comes from the old root, so in the rebuilt document the root follows its
  // children.
  EXPECT_EQ(rebuilt->origins.back(), document.root());

  // The dict argument now holds the loaded mapping.
  const DocumentNode& root = result.root_node();
  // The positions follow the text above: columns is the third root key, derivation comes after
  // name, and dict after source.
  const auto column = result.node(result.node(root.entries()[2].value).items()[0]);
  const auto derivation = result.node(column.entries()[1].value);
  const auto mapping = result.node(derivation.entries()[0].value);
  const DocumentNode& dict = result.node(mapping.entries()[1].value);
  ASSERT_EQ(dict.kind(), DocumentNodeKind::Mapping);
  EXPECT_EQ(result.node(dict.entries()[1].value).text_value(), "ELDERLY");
}

TEST(DictionaryResources, ReplacementsMustMatchTheResources) {
  REQUIRE_SPECIFICATION_LAYERS(layers);
  const Document document = yaml(kSpecification);
  auto resources = collect_dictionary_resources(layers->bundle, document);
  ASSERT_TRUE(resources.has_value());
  const DictionaryResourceFailure mismatch{
      DictionaryResourceFailure::ValidationFailed{unresolved_type_name_failure()}};

  // Three replacements for four resources: one resource stays unanswered.
  auto one_short = replacements_for(*resources, "{a: b}");
  one_short.pop_back();
  EXPECT_EQ(replace_dictionary_resources(layers->bundle, document, one_short).error(), mismatch);

  auto same_node = replacements_for(*resources, "{a: b}");
  // The count is still four, but resource 1 is now answered twice and resource 2 not at all, so
  // comparing the sizes alone would not notice it.
  same_node[2] = DictionaryReplacement{same_node[1].path, same_node[1].text, same_node[1].node,
                                       yaml("{a: b}")};
  EXPECT_EQ(replace_dictionary_resources(layers->bundle, document, same_node).error(), mismatch);

  auto other_text = replacements_for(*resources, "{a: b}");
  // Path and node still match here; only the text differs from what the document holds at that
  // node.
  other_text[0].text = "elsewhere.yaml";
  EXPECT_EQ(replace_dictionary_resources(layers->bundle, document, other_text).error(), mismatch);

  // The unaltered set is accepted, so the failures above come from the alterations and not from
  // the dictionary.
  EXPECT_TRUE(
      replace_dictionary_resources(layers->bundle, document, replacements_for(*resources, "{a: b}"))
          .has_value());
}

#undef REQUIRE_SPECIFICATION_LAYERS

}  // namespace
}  // namespace quelt
