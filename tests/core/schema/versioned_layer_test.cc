// One layer of an inheritance chain: checked on its own before the chain is
// composed, and normalised root field by root field.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/schema/bundle.h"
#include "core/schema/render_literal.h"
#include "core/schema/versioned_layer.h"
#include "support/validation_fixture.h"

namespace quelt {
namespace {

using testing::describe_findings;
using testing::load_validation_bundle;
using testing::yaml_document;

// Shared by the two cases below that list several parents, one under `parent` and one under
// `parents`: both get the same advice although their findings differ in kind.
constexpr std::string_view kParentHint =
    "write at most one parent per file; replace parents: [organization.yaml, compound.yaml] "
    "with parent: compound.yaml in the entry and parent: organization.yaml in compound.yaml; "
    "organization.yaml has no parent; a fragment that several files share goes under include "
    "and names no parent";

// Findings are the success value of a layer check, unlike whole-document validation, which returns
// them as its error. A failed call therefore means that the check could not run, and is recorded
// as a test failure because the empty list alone would read as a clean layer.
std::vector<std::string> layer_findings(const SchemaBundle& bundle, std::string_view yaml) {
  const Document document = yaml_document(yaml);
  auto findings = check_versioned_layer(bundle, document);
  if (!findings) {
    ADD_FAILURE() << "the layer check failed";
    return {};
  }
  return describe_findings(*findings, bundle, document);
}

TEST(ChainLayers, LeaveRequirednessInMemberCollectionsToTheComposedSpecification) {
  const auto bundle = load_validation_bundle("chain");
  ASSERT_TRUE(bundle);
  // Leaves out something in several places: the first column has no name or type, AGE has no type,
  // dm has no path, and the domain is missing altogether. As a layer it may do so, since other
  // layers of the chain can supply the rest.
  const std::string layer =
      "{columns: [{label: x}, {name: AGE}], input: {dm: {}}, rows: [{id: r}]}";
  // Only the identity of a list member is required of a layer.
  EXPECT_EQ(
      layer_findings(*bundle, layer),
      std::vector<std::string>{
          R"(SchemaMissingRequiredField at columns[0].name: field="name" class="column_class")"});
  // The same text as a whole document lacks everything it requires.
  const Document document = yaml_document(layer);
  // Validates the same text as if it were complete, to show which gaps the layer check let pass.
  auto whole = validate_against_layer(*bundle, document);
  ASSERT_FALSE(whole);
  // Findings follow the order of the class's fields and not of the text: domain and input come
  // before columns, although the text starts with columns. std::get throws if the error is of
  // another alternative, which would fail the test.
  EXPECT_EQ(
      describe_findings(std::get<VersionedLayerFindings>(whole.error()).findings, *bundle,
                        document),
      (std::vector<std::string>{
          R"(SchemaMissingRequiredField at domain: field="domain" class="root_class")",
          R"(SchemaMissingRequiredField at input.dm.path: field="path" class="input_class")",
          R"(SchemaMissingRequiredField at columns[0].name: field="name" class="column_class")",
          R"(SchemaMissingRequiredField at columns[0].type: field="type" class="column_class")",
          R"(SchemaMissingRequiredField at columns.AGE.type: field="type" class="column_class")"}));
  // An empty mapping is refused as a layer just as a list is; `$` stands for the root, which has
  // no key to be named by.
  EXPECT_EQ(layer_findings(*bundle, "{}"),
            std::vector<std::string>{
                R"(SchemaInvalidFieldType at $: expected="root_class" actual="mapping")"});
  EXPECT_EQ(layer_findings(*bundle, "[]"),
            std::vector<std::string>{
                R"(SchemaInvalidFieldType at $: expected="root_class" actual="sequence")"});
}

TEST(ChainLayers, CheckClearPathsParentsAndUnknownRootKeys) {
  const auto bundle = load_validation_bundle("chain");
  ASSERT_TRUE(bundle);
  struct Case {
    std::string yaml;
    std::vector<std::string> findings;
  };
  // A clear path may reach into a member, columns.AGE.label, but not name the member itself,
  // columns.AGE. An item of the wrong type holds back the other checks of the list: with the 5
  // present, neither the repeated `windows` nor 'a..b' is reported. Without it, both are, the
  // repetition at its second place, index 2. Quoting a name with a blank, as in columns['a b'], is
  // accepted.
  const Case cases[] = {
      {"{clear: [columns.AGE.label, columns.AGE]}",
       {R"(SchemaLayerInvalidClear at clear[1]: field="AGE")"}},
      {"{clear: [windows, rows, windows, 5, 'a..b', \"columns['a b']\"]}",
       {R"(SchemaInvalidFieldType at clear[3]: expected="str" actual="int")"}},
      {"{clear: [windows, rows, windows, 'a..b', \"columns['a b']\"]}",
       {R"(SchemaLayerInvalidClear at clear[2]: field="windows")",
        R"(SchemaLayerInvalidClear at clear[3]: field="a..b")"}},
      // A clear value of the wrong type has only its type finding.
      {"{clear: {a: 1}}", {R"(SchemaInvalidFieldType at clear: expected="list" actual="mapping")"}},
      {"{parent: [a.yaml, b.yaml]}",
       {R"(SchemaInvalidFieldType at parent: expected="project_path" actual="sequence" hint=")" +
        std::string(kParentHint) + "\""}},
      {"{parents: [a.yaml], 3: x, 'a b': y}",
       {R"(SchemaUnknownField at parents: field="parents" class="root_class" )"
        R"(identifier="parents" hint=")" +
            std::string(kParentHint) + "\"",
        R"(SchemaUnknownField at [3]: field="3" class="root_class" identifier="3")",
        R"(SchemaUnknownField at ['a b']: field="a b" class="root_class" identifier="a b")"}},
  };
  for (const Case& c : cases) EXPECT_EQ(layer_findings(*bundle, c.yaml), c.findings) << c.yaml;
}

TEST(ChainLayers, ReportRepeatedMemberIdentities) {
  const auto bundle = load_validation_bundle("chain");
  ASSERT_TRUE(bundle);
  struct Case {
    std::string yaml;
    std::vector<std::string> findings;
  };
  // The finding stands at the later of two equal identities, and its path uses the identity
  // itself, so it reads columns.AGE and not columns[1]. A copied column counts as a member too:
  // whether the copy comes before or after the column called AGE, the later one is reported, with
  // the copy's own kind of finding.
  const Case cases[] = {
      {"{columns: [{name: AGE}, {name: AGE}], rows: [{id: a}, {id: a}]}",
       {R"(SchemaLayerIdentifierRepeated at columns.AGE.name: identifier="AGE")",
        R"(SchemaLayerIdentifierRepeated at rows.a.id: identifier="a")"}},
      {"{columns: [{name: AGE}, {name: SEX}, {copy: {columns: [AGE]}}]}",
       {R"(CopyDuplicateIdentifier at columns[2].copy.columns[0]: identifier="AGE")"}},
      {"{columns: [{copy: {columns: [AGE]}}, {name: AGE}]}",
       {R"(CopyDuplicateIdentifier at columns.AGE.name: identifier="AGE")"}},
      {"{columns: [{name: 'a b'}, {name: 'a b'}]}",
       {R"(SchemaLayerIdentifierRepeated at columns['a b'].name: identifier="a b")"}},
  };
  for (const Case& c : cases) EXPECT_EQ(layer_findings(*bundle, c.yaml), c.findings) << c.yaml;
}

TEST(ChainLayers, NormaliseRootFieldsInClassOrderWithoutMemberDefaults) {
  const auto bundle = load_validation_bundle("chain");
  ASSERT_TRUE(bundle);
  // Written out of order on purpose of the comparison below: columns before domain, type before
  // name, and a key the class does not know.
  const Document layer = yaml_document(
      "{columns: [{type: int, name: AGE}], extra: 1, domain: DM, input: {dm: {path: a}}}");
  auto result = normalize_document(*bundle, layer);
  ASSERT_TRUE(result);
  // Fields now stand in class order, also inside the column, where name precedes type. `extra` is
  // gone without a finding, and no default has been filled in for the members.
  EXPECT_EQ(*render_literal(result->document, result->document.root(), 1),
            R"({"domain": "DM", "input": {"dm": {"path": "a"}}, )"
            R"("columns": [{"name": "AGE", "type": "int"}]})");
  // Origins run parallel to the nodes, so a node's position also finds its origin. The next line
  // reads the last one, which belongs to the root.
  ASSERT_EQ(result->origins.size(), result->document.nodes().size());
  EXPECT_EQ(result->origins.back(), (NodeOrigin{NodeOriginSource::Document, 0, 0, layer.root()}));
  const MappingEntry domain = result->document.root_node().entries()[0];
  // `domain` is the first entry of the result but the third of the layer, so index 0 there must
  // lead back to index 2 here, for the key as well as for the value.
  EXPECT_EQ(result->origins[domain.key].node, layer.root_node().entries()[2].key);
  EXPECT_EQ(result->origins[domain.value].node, layer.root_node().entries()[2].value);

  const Document wrong = yaml_document("{domain: 5}");
  auto refused = normalize_document(*bundle, wrong);
  ASSERT_FALSE(refused);
  // Normalization reports the wrong type without a path into the document; a fixed marker takes
  // its place.
  EXPECT_EQ(
      describe_findings(std::get<VersionedLayerFindings>(refused.error()).findings, *bundle, wrong),
      std::vector<std::string>{
          R"(SchemaInvalidFieldType at <normalization>: expected="str" actual="int")"});
  auto not_mapping = normalize_document(*bundle, yaml_document("[1]"));
  ASSERT_FALSE(not_mapping);
  // A root that is not a mapping has no fields to normalise, so the error is the variant's
  // `invalid` alternative and not a list of findings, as the layer check gives for "[]".
  EXPECT_TRUE(std::holds_alternative<VersionedLayerInvalid>(not_mapping.error()));
}

TEST(ChainLayers, TraceTheFieldsDefinitionsAndLongFormsMet) {
  const auto bundle = load_validation_bundle("forms");
  ASSERT_TRUE(bundle);
  const Document document = yaml_document("{derive: {value: AGE}, check: not_missing}");
  for (const bool chain_layer : {true, false}) {
    auto trace = collect_layer_trace(*bundle, document, chain_layer);
    ASSERT_TRUE(trace);
    // Turns an entry into one line of text by the kind of its event. The last branch takes what is
    // left, and std::get would throw if the event were no long form.
    const auto describe = [&](const std::vector<TraceEntry>& entries) {
      std::vector<std::string> seen;
      for (const TraceEntry& entry : entries) {
        if (const auto* field = std::get_if<TraceFieldVisit>(&entry.event)) {
          seen.push_back("field " + std::string(field->class_name) + "." +
                         std::string(field->field) + " at " + entry.path);
        } else if (const auto* named = std::get_if<TraceDefinitionEntry>(&entry.event)) {
          // A definition entered carries its place among the named types.
          EXPECT_LT(named->named_type, bundle->named_types().size());
          // EXPECT_LT records a failure but goes on, so the position is tested again before it is
          // used as an index.
          if (named->named_type < bundle->named_types().size()) {
            EXPECT_EQ(bundle->named_types()[named->named_type].name, named->name);
          }
          seen.push_back("definition " + std::string(named->name) + " at " + entry.path);
        } else {
          seen.push_back("long form " + std::get<TraceLongForm>(entry.event).field + " at " +
                         entry.path);
        }
      }
      return seen;
    };
    const std::vector<std::string> seen = describe(*trace);
    // The failed alternative (expression) leaves no trace; the adopted
    // class does. As a whole document, the root fields are visited first.
    std::vector<std::string> expected = {"definition derivation at derive",
                                         "field handled_expression_class.value at derive.value",
                                         "definition expression at derive.value",
                                         "long form value at derive",
                                         "definition column_verification at check",
                                         "definition verification_keyword at check"};
    if (!chain_layer) {
      expected.insert(expected.begin(), "field root_class.derive at derive");
      // Counts on the insertion before it: with root_class.derive in front, the four entries for
      // derive fill places 1 to 4, and place 5 is right before the first entry for check.
      expected.insert(expected.begin() + 5, "field root_class.check at check");
    }
    EXPECT_EQ(seen, expected) << (chain_layer ? "chain layer" : "whole document");

    // Without paths the trace holds the same events at the same nodes.
    auto without_paths = collect_layer_trace(*bundle, document, chain_layer, TracePaths::Left);
    ASSERT_TRUE(without_paths);
    // Stops on a difference in length, since the loop below indexes both traces with one counter.
    ASSERT_EQ(without_paths->size(), trace->size());
    for (std::size_t at = 0; at < trace->size(); ++at) {
      const TraceEntry& left = (*without_paths)[at];
      EXPECT_EQ(left.event, (*trace)[at].event) << at;
      EXPECT_EQ(left.node, (*trace)[at].node) << at;
      EXPECT_EQ(left.path, "") << at;
    }

    // None of these definitions is of an expression type (the
    // specification's trace keeps those, see DocumentTrace): keeping only
    // such definitions drops every definition entered and nothing else.
    auto expressions = collect_layer_trace(*bundle, document, chain_layer, TracePaths::Kept,
                                           TraceDefinitions::Expressions);
    ASSERT_TRUE(expressions);
    std::vector<std::string> without_definitions;
    // The prefix includes the blank after the word, so it matches the kind of entry and leaves
    // field and long form lines in their order.
    for (const std::string& entry : expected) {
      if (!entry.starts_with("definition ")) without_definitions.push_back(entry);
    }
    EXPECT_EQ(describe(*expressions), without_definitions);
  }
}

}  // namespace
}  // namespace quelt
