// Normalisation: shorthands expanded, defaults filled, class order, and the
// origin of every node built.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "core/schema/bundle.h"
#include "core/schema/normalization.h"
#include "core/schema/render_literal.h"
#include "core/schema/versioned_layer.h"
#include "support/validation_fixture.h"

namespace quelt {
namespace {

using testing::definition_named;
using testing::load_validation_bundle;
using testing::yaml_document;

// The entry reached from the root through mapping keys.
MappingEntry entry_at(const Document& document, std::initializer_list<std::string_view> keys) {
  // Each key is looked up in the mapping reached by the one before it, so {"input", "dm"} first
  // finds input and then searches its value. The result is the entry of the last key, with both
  // its key node and its value node, as the origin tests compare the two separately.
  std::uint64_t node = document.root();
  MappingEntry found{};
  for (const std::string_view key : keys) {
    bool matched = false;
    for (const MappingEntry& entry : document.node(node).entries()) {
      const DocumentNode& text = document.node(entry.key);
      // The kind is tested before the text is read, since a YAML key may also be an integer or
      // another kind of node.
      if (text.kind() == DocumentNodeKind::Text && text.text_value() == key) {
        found = entry;
        node = entry.value;
        matched = true;
        break;
      }
    }
    // A missing key marks the test as failed but does not end the walk, which goes on from the
    // node reached so far.
    if (!matched) ADD_FAILURE() << "no key " << key;
  }
  return found;
}

std::string literal(const Document& document) {
  auto text = render_literal(document, document.root(), 1);
  // The marker matches none of the expected literals, so a refused rendering shows up as an
  // ordinary mismatch in the comparison.
  return text ? *text : std::string("<too deep>");
}

NormalizedDocument normalized(const SchemaBundle& bundle, const Document& document,
                              bool long_forms = true) {
  auto outcome = long_forms ? validate_against_layer(bundle, document)
                            : validate_against_layer_without_long_forms(bundle, document);
  if (!outcome) {
    // The error is a variant, and its index tells which alternative came back. The result for an
    // empty mapping is then returned so that the caller has a document to go on with; the test has
    // already been marked as failed.
    ADD_FAILURE() << "failure variant " << outcome.error().index();
    return *validate_against_layer(bundle, yaml_document("{}"));
  }
  return std::move(*outcome);
}

TEST(Normalization, ExpandsShorthandsFillsDefaultsAndKeepsClassOrder) {
  const auto bundle = load_validation_bundle("forms");
  ASSERT_TRUE(bundle);
  struct Case {
    std::string yaml;
    std::string normalized;
  };
  // The second case writes empty_string before path, yet path comes out first: fields follow the
  // class, not the source. In the flag case two shorthands nest. The mapping becomes the value of
  // derive, and the text "AGE > 1" becomes the condition of flag, while true_value and note come
  // from defaults. List items are expanded one by one, so AGE and the mapping for SEX end up in
  // the same shape. An empty list stays empty.
  const Case cases[] = {
      {"{input: {dm: dm.csv}}",
       R"({"input": {"dm": {"path": "dm.csv", "relative_to": "declaring", )"
       R"("empty_string": "missing"}}})"},
      {"{input: {dm: {empty_string: keep, path: a.csv}}}",
       R"({"input": {"dm": {"path": "a.csv", "relative_to": "declaring", "empty_string": "keep"}}})"},
      {"{derive: AGE}", R"({"derive": {"value": "AGE", "note": "-"}})"},
      // An explicit null stays null.
      {"{derive: {value: AGE, note: null}}", R"({"derive": {"value": "AGE", "note": null}})"},
      {"{derive: {flag: AGE > 1}}",
       R"({"derive": {"value": {"flag": {"condition": "AGE > 1", "true_value": "Y"}}, )"
       R"("note": "-"}})"},
      {"{order_by: [AGE, {direction: desc, variable: SEX}]}",
       R"({"order_by": [{"variable": "AGE", "direction": "asc"}, )"
       R"({"variable": "SEX", "direction": "desc"}]})"},
      {"{check: not_missing, order_by: []}", R"({"check": "not_missing", "order_by": []})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(literal(normalized(*bundle, yaml_document(c.yaml)).document), c.normalized) << c.yaml;
  }
  // Passing false takes the entry point without long forms. Defaults are filled there as well: the
  // empty mapping under unique gains its severity.
  EXPECT_EQ(literal(normalized(*bundle, yaml_document("{check: {unique: {}}}"), false).document),
            R"({"check": {"unique": {"severity": "error"}}})");
}

TEST(Normalization, RecordsTheOriginOfEveryNode) {
  const auto bundle = load_validation_bundle("forms");
  ASSERT_TRUE(bundle);
  const Document source = yaml_document("{input: {dm: dm.csv}}");
  // This is the node number of dm.csv in the source document. Numbers in the normalised document
  // differ from it, so the expected origins must be built from the source.
  const std::uint64_t path_text = entry_at(source, {"input", "dm"}).value;
  const NormalizedDocument result = normalized(*bundle, source);
  const Document& document = result.document;
  // Origins run parallel to the nodes, and a node's number is the index of its origin. The lookups
  // below rely on the two sizes being equal.
  ASSERT_EQ(result.origins.size(), document.nodes().size());

  // Expanding dm.csv creates a mapping and a path key that nobody wrote. Both point back to the
  // scalar that caused them and are marked as synthesized, whereas the scalar itself, now the
  // value of path, keeps the same source node without the mark.
  const NodeOrigin expanded{NodeOriginSource::Document, 0, 0, path_text, true};
  EXPECT_EQ(result.origins[entry_at(document, {"input", "dm"}).value], expanded);
  EXPECT_EQ(result.origins[entry_at(document, {"input", "dm", "path"}).key], expanded);
  EXPECT_EQ(result.origins[entry_at(document, {"input", "dm", "path"}).value],
            (NodeOrigin{NodeOriginSource::Document, 0, 0, path_text, false}));
  EXPECT_EQ(result.origins[entry_at(document, {"input"}).key],
            (NodeOrigin{NodeOriginSource::Document, 0, 0, entry_at(source, {"input"}).key, false}));

  const std::uint32_t relative_to = definition_named(*bundle, "dataset_class.relative_to");
  const SchemaDefinition& declared = bundle->definition(relative_to);
  // For a filled default the origin names the layer and the definition that declare it, and the
  // node is the descriptor's default node. The source field therefore decides what the node number
  // refers to: here a schema default, above a document node.
  const NodeOrigin default_value{NodeOriginSource::SchemaDefault, declared.layer, relative_to,
                                 *declared.descriptor.default_node, false};
  const MappingEntry filled = entry_at(document, {"input", "dm", "relative_to"});
  EXPECT_EQ(result.origins[filled.value], default_value);
  // The default holds a value but no key, so the key shares the value's origin and differs in the
  // synthesized mark alone.
  NodeOrigin default_key = default_value;
  default_key.synthesized = true;
  EXPECT_EQ(result.origins[filled.key], default_key);
  // A filled default's value is built before its key.
  EXPECT_LT(filled.value, filled.key);
}

TEST(Normalization, BuildsADefaultWrittenShortInItsOwnFrame) {
  const auto bundle = load_validation_bundle("defaults");
  ASSERT_TRUE(bundle);
  const NormalizedDocument result = normalized(*bundle, yaml_document("{name: x}"));
  // The document gives nothing but name. The default of source is a short text, so it goes through
  // the same expansion as a written shorthand and gains relative_to in turn.
  EXPECT_EQ(literal(result.document),
            R"({"name": "x", "mode": "fast", "source": {"path": "dm.csv", "relative_to": )"
            R"("declaring"}})");
  const std::uint32_t source = definition_named(*bundle, "root_class.source");
  const std::uint64_t source_default = *bundle->definition(source).descriptor.default_node;
  // Unlike the plain default in the test above, this value is synthesized as well as its key,
  // because the mapping around the default text was built by expansion. The text itself, found
  // under path, is not.
  const MappingEntry built = entry_at(result.document, {"source"});
  EXPECT_EQ(result.origins[built.value],
            (NodeOrigin{NodeOriginSource::SchemaDefault, 0, source, source_default, true}));
  EXPECT_EQ(result.origins[built.key],
            (NodeOrigin{NodeOriginSource::SchemaDefault, 0, source, source_default, true}));
  EXPECT_EQ(result.origins[entry_at(result.document, {"source", "path"}).value],
            (NodeOrigin{NodeOriginSource::SchemaDefault, 0, source, source_default, false}));
  // The inner default is credited to the field that declares it in dataset_class, not to
  // root_class.source, whose default led to it.
  const std::uint32_t relative_to = definition_named(*bundle, "dataset_class.relative_to");
  EXPECT_EQ(result.origins[entry_at(result.document, {"source", "relative_to"}).value].definition,
            relative_to);
}

TEST(Normalization, WithoutDefaultsOrAMatchCopiesWhatIsWritten) {
  const auto bundle = load_validation_bundle("forms");
  ASSERT_TRUE(bundle);
  // Normalises a single field on its own: the root of the YAML text is taken as the value of that
  // field, not as a document of the root class. The builder collects the nodes and must be moved
  // into the admission last, together with the root number that normalize_definition returned.
  const auto normalize_field = [&](std::string_view field, std::string_view yaml,
                                   bool no_defaults) {
    const Document document = yaml_document(yaml);
    NormalizationBuilder builder(*bundle);
    auto root = normalize_definition(
        builder, definition_named(*bundle, "root_class." + std::string(field)),
        document_normalization_context(document, document.root(), no_defaults));
    EXPECT_TRUE(root);
    auto admitted = admit_normalized_document(std::move(builder), *root);
    EXPECT_TRUE(admitted);
    return std::move(*admitted);
  };
  // Leaving out defaults does not turn off expansion: the text still becomes a path mapping, but
  // relative_to and empty_string are not added.
  EXPECT_EQ(literal(normalize_field("input", "{dm: dm.csv}", true).document),
            R"({"dm": {"path": "dm.csv"}})");
  // A mapping where a list is declared comes out as written, every node a
  // copy of its source.
  const NormalizedDocument copied = normalize_field("order_by", "{b: [1, {c: null}], a: 2}", false);
  // Without a matching form there is no class order to apply, so b stays ahead of a.
  EXPECT_EQ(literal(copied.document), R"({"b": [1, {"c": null}], "a": 2})");
  for (const NodeOrigin& origin : copied.origins) {
    EXPECT_EQ(origin.source, NodeOriginSource::Document);
    EXPECT_FALSE(origin.synthesized);
  }
}

TEST(Normalization, CountsLevelsAndStopsADefaultThatFillsItself) {
  const auto bundle = load_validation_bundle("recursive");
  ASSERT_TRUE(bundle);
  // The deepest tree the YAML limit admits normalises: the steps taken on
  // one node do not count.
  std::string tree = "{}";
  // Wrapping the empty mapping 61 times gives 62 nested mappings, and the tree key around them
  // makes 63. If the steps within a level counted too, three a level would come to 189 and pass
  // the limit of 128.
  for (int i = 0; i < 61; ++i) tree = "{child: " + tree + "}";
  EXPECT_TRUE(validate_against_layer(*bundle, yaml_document("{tree: " + tree + "}")));
  // Each default built fills the same default again, until the limit.
  auto outcome = validate_against_layer(*bundle, yaml_document("{nest: {}}"));
  ASSERT_FALSE(outcome);
  // The variant must hold the depth failure and not a list of findings; get_if gives null for
  // another alternative, and the assertion stops the test before the pointer is read.
  const auto* depth = std::get_if<VersionedLayerDepthLimit>(&outcome.error());
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->limit, 128u);
}

TEST(DictionaryDocuments, AreValidatedAndNormalisedAsDictionariesOfLiterals) {
  const auto bundle = load_validation_bundle("dictionary");
  ASSERT_TRUE(bundle);
  const DictionaryResource resource{"columns.AGE.derivation.mapping.dict", "age.yaml", 7};
  auto done = normalize_dictionary_document(*bundle, resource, yaml_document("{a: 1, b: x}"));
  ASSERT_TRUE(done);
  // The resource comes back unchanged next to the dictionary, so a caller can tell which reference
  // the result belongs to.
  EXPECT_EQ(done->resource, resource);
  EXPECT_EQ(literal(done->dictionary.document), R"({"a": 1, "b": "x"})");

  // Two separate faults in one document: a list where a literal is expected, and an integer as a
  // key. Both are reported, in the order of the entries. The first is placed at the path of its
  // value, the second at key(2), since there the key itself is wrong.
  const Document nested = yaml_document("{a: [1], 2: x}");
  auto refused = normalize_dictionary_document(*bundle, resource, nested);
  ASSERT_FALSE(refused);
  const auto* findings = std::get_if<VersionedLayerFindings>(&refused.error());
  ASSERT_NE(findings, nullptr);
  EXPECT_EQ(testing::describe_findings(findings->findings, *bundle, nested),
            (std::vector<std::string>{
                R"(SchemaInvalidFieldType at a: expected="literal_value" actual="sequence")",
                R"(SchemaInvalidFieldType at key(2): expected="str" actual="int")"}));
}

}  // namespace
}  // namespace quelt
