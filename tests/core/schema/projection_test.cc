/*
 * Checks how the values carried by validation findings become JSON and, in the end, diagnostics.
 * Findings may hold mere references, such as a node number or a definition number, which are
 * resolved against a small YAML document and a schema bundle that the fixture sets up anew for
 * each test. The tests climb from a single value to the merged context of one finding and then to
 * a batch of findings. A reference that cannot be resolved is answered differently at each level:
 * no value, a thrown InternalError, or a refusal of the whole batch.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/schema/bundle.h"
#include "core/schema/diagnostic_projection.h"
#include "core/schema/finding_projection.h"
#include "support/layer_set.h"

namespace quelt {
namespace {

using testing::definition_named;
using testing::load_fixture_bundle;
using testing::yaml_document;

// The JSON of a projected value, or "nothing".
std::string projected(const SchemaBundle& bundle, const Document* document,
                      const FindingValue& value) {
  const auto result = project_value_reference(bundle.definitions(), document, value);
  // The bare word cannot be mistaken for a projected text, which would carry JSON quotes, nor for
  // a projected null, which prints as null.
  return result ? to_compact_json(projected_value_to_json(*result)) : "nothing";
}

class SchemaProjection : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can dereference
  // bundle_ without checking it again.
  void SetUp() override {
    auto loaded = load_fixture_bundle("named_types");
    ASSERT_TRUE(loaded.has_value());
    bundle_.emplace(std::move(*loaded));
  }
  // The node of a key of the document's root mapping.
  std::uint64_t value_of(std::string_view key) const {
    // Keys are read as texts without a check of their kind, which holds because document_ has text
    // keys throughout. A key of another kind would need the check first.
    for (const MappingEntry& entry : document_.root_node().entries()) {
      if (document_.node(entry.key).text_value() == key) return entry.value;
    }
    ADD_FAILURE() << "no key " << key;
    return 0;
  }

  std::optional<SchemaBundle> bundle_;
  // One key for each kind of node the tests refer to: five scalars, which can be shown as values,
  // and a list and a mapping, which cannot.
  Document document_ = yaml_document(
      "{int: -7, float: 2.5, text: a, none: null, flag: true,"
      " list: [1], map: {a: 1}}");
};

TEST_F(SchemaProjection, ValuesResolveAgainstDocumentAndBundle) {
  const SchemaBundle& bundle = *bundle_;
  const Document* document = &document_;
  const std::uint32_t identifier = definition_named(bundle, "identifier");
  const std::uint32_t shape_word = definition_named(bundle, "shape_word");
  const std::uint32_t tags = definition_named(bundle, "root_class.tags");
  const std::uint32_t quelt = definition_named(bundle, "root_class.quelt");
  // One past the last definition, so the smallest number that is out of range.
  const std::uint32_t outside = static_cast<std::uint32_t>(bundle.definitions().size());
  // A reference gives nothing in three situations: the node is a list or a mapping, the number
  // lies past the end, or the definition lacks the constraint asked for. The last is tested
  // crosswise: shape_word has permitted values but no pattern, and identifier has a pattern but no
  // permitted values. Bounds such as 3 and 2 come out as JSON numbers, not as quoted texts.
  const struct {
    FindingValue value;
    const char* json;
  } cases[] = {
      {FindingText{"x"}, R"("x")"},
      {FindingBool{true}, "true"},
      {FindingNodeKind{DocumentNodeKind::Text}, R"("str")"},
      {FindingNodeKind{DocumentNodeKind::Sequence}, R"("sequence")"},
      {FindingNodeKind{DocumentNodeKind::Integer}, R"("int")"},
      {FindingCount{3}, "3"},
      {FindingNull{}, "null"},
      {FindingNode{value_of("int")}, "-7"},
      {FindingNode{value_of("float")}, "2.5"},
      {FindingNode{value_of("text")}, R"("a")"},
      {FindingNode{value_of("none")}, "null"},
      {FindingNode{value_of("flag")}, "true"},
      {FindingNode{value_of("list")}, "nothing"},
      {FindingNode{value_of("map")}, "nothing"},
      {FindingNode{document_.nodes().size()}, "nothing"},
      {FindingPermittedValues{shape_word}, R"(["wide","long"])"},
      {FindingPermittedValues{identifier}, "nothing"},
      {FindingPattern{identifier}, R"("^[A-Za-z_][A-Za-z0-9_]*$")"},
      {FindingPattern{shape_word}, "nothing"},
      {FindingMinimumLength{quelt}, "3"},
      {FindingMinimumLength{tags}, "nothing"},
      {FindingSize{tags}, "2"},
      {FindingSize{outside}, "nothing"},
      {FindingTextList{{"a", "b"}}, R"(["a","b"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(projected(bundle, document, c.value), c.json);
  }
  // The same node gave -7 above; without a document its number has nothing to refer to.
  EXPECT_EQ(projected(bundle, nullptr, FindingNode{value_of("int")}), "nothing");
}

TEST_F(SchemaProjection, ContextTakesLaterValuesOfOneName) {
  const std::vector<FindingContextEntry> values = {
      {"expected", FindingText{"str"}},
      {"actual", FindingNodeKind{DocumentNodeKind::Mapping}},
      {"expected", FindingNode{value_of("int")}},
  };
  const std::vector<NamedText> texts = {{"source", "p.yaml"}, {"actual", "replaced"}};
  // The second expected, -7, displaces "str", and the caller's text displaces the node kind under
  // actual. The keys come out sorted, not in the order in which they were given.
  EXPECT_EQ(to_compact_json(
                JsonValue::object(project_finding_context(values, texts, *bundle_, &document_))),
            R"({"actual":"replaced","expected":-7,"source":"p.yaml"})");

  // The iterator does no merging: it yields all five entries, the finding's own before the
  // caller's texts. That order is what lets the caller's text win when later values replace
  // earlier ones.
  ProjectedEntries entries(values, texts, *bundle_, &document_);
  std::vector<std::string> names;
  while (auto entry = entries.next_projected_entry()) names.emplace_back(entry->first);
  EXPECT_EQ(names,
            (std::vector<std::string>{"expected", "actual", "expected", "source", "actual"}));

  // Node 1048576 lies far beyond this small document. The context is not built with the key left
  // out; the call throws.
  const std::vector<FindingContextEntry> dangling = {{"value", FindingNode{1u << 20}}};
  EXPECT_THROW(project_finding_context(dangling, {}, *bundle_, &document_), InternalError);
}

ValidationFinding finding(std::string path, DiagnosticKind kind,
                          std::vector<FindingContextEntry> context) {
  return ValidationFinding{std::move(path), kind, std::move(context)};
}

TEST_F(SchemaProjection, BatchOfDocumentFindings) {
  // The first finding holds texts alone, while the second also refers to a node. That reference is
  // why the same batch is refused further down when no document is passed.
  const std::vector<ValidationFinding> findings = {
      finding("name", DiagnosticKind::SchemaMissingRequiredField,
              {{"field", FindingText{"name"}}, {"class", FindingText{"root_class"}}}),
      finding("$", DiagnosticKind::SchemaInvalidFieldType,
              {{"expected", FindingText{"str"}},
               {"actual", FindingNodeKind{DocumentNodeKind::Integer}},
               {"value", FindingNode{value_of("int")}}}),
  };
  const std::vector<NamedText> extra = {{"source", "members/a.yaml"}};

  const auto projection = project_document_findings(*bundle_, &document_, findings, extra);
  ASSERT_TRUE(projection.has_value());
  const std::vector<Diagnostic> diagnostics = projected_finding_diagnostics(*projection);
  // Diagnostics keep the order of the findings, and the size is asserted first because the checks
  // below index into the list.
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_EQ(diagnostics[0].code, DiagnosticKind::SchemaMissingRequiredField);
  EXPECT_EQ(diagnostics[0].spec_paths, std::vector<std::string>{"name"});
  // The extra source text has been added to the finding's own entries, and the node reference has
  // become the number it points to.
  EXPECT_EQ(to_compact_json(JsonValue::object(diagnostics[1].context)),
            R"({"actual":"int","expected":"str","source":"members/a.yaml","value":-7})");

  // A node reference cannot be shown without its document.
  EXPECT_FALSE(project_document_findings(*bundle_, nullptr, findings, extra).has_value());
  // A caller's key that a finding already uses, or a key given twice.
  const std::vector<NamedText> clashing = {{"field", "x"}};
  // The first finding already has a field entry. Where the context projection above lets a later
  // text replace an earlier value, the batch refuses the clash.
  EXPECT_FALSE(project_document_findings(*bundle_, &document_, findings, clashing).has_value());
  const std::vector<NamedText> twice = {{"entry", "a"}, {"entry", "b"}};
  EXPECT_FALSE(project_document_findings(*bundle_, &document_, findings, twice).has_value());
  const std::vector<ValidationFinding> repeated = {
      finding("a", DiagnosticKind::SchemaUnknownField,
              {{"field", FindingText{"a"}}, {"field", FindingText{"b"}}})};
  EXPECT_FALSE(project_document_findings(*bundle_, &document_, repeated, {}).has_value());
  // The definition exists but declares no pattern, so the value resolves to nothing, and one such
  // value is enough to refuse the batch.
  const std::vector<ValidationFinding> unresolved = {
      finding("a", DiagnosticKind::SchemaDescriptorPatternMismatch,
              {{"pattern", FindingPattern{definition_named(*bundle_, "shape_word")}}})};
  EXPECT_FALSE(project_document_findings(*bundle_, &document_, unresolved, {}).has_value());

  // With no findings there is nothing to resolve, so the null document does no harm. The outcome
  // is an empty batch, not a refusal, and the extra text produces no diagnostic by itself.
  const auto none = project_document_findings(*bundle_, nullptr, {}, extra);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(projected_finding_diagnostics(*none).empty());
}

}  // namespace
}  // namespace quelt
