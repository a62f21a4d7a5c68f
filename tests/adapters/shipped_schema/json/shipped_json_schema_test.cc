// The JSON Schemas of the four file types, derived from the shipped layers,
// the texts the engine stores, and the canonical text it answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "adapters/json_wire/exact_json.h"
#include "adapters/shipped_schema/json/embedded_json_schema.h"
#include "adapters/shipped_schema/json/json_schema_registry.h"
#include "adapters/shipped_schema/json_schema.h"
#include "adapters/shipped_schema/json_schema_file_text.h"
#include "adapters/shipped_schema/shipped_layer_sets.h"
#include "core/document/document_class.h"
#include "core/json/json_value.h"
#include "support/schema_lookup.h"

namespace quelt {
namespace {

using testing::compact_at;

// The derived schema of a class, or nothing when its layer set does not load
// yet (the calling test skips).
std::optional<JsonValue> shipped_schema(DocumentClass document_class) {
  const auto loaded = load_shipped_schema_layer(document_class);
  if (!loaded) return std::nullopt;
  return derive_json_schema((*loaded)->bundle, document_class);
}

// This has to be a macro because GTEST_SKIP returns from the function it stands in, which must be
// the test body itself. The schema is a reference into the optional declared just before it, so it
// stays valid to the end of the enclosing scope. Inside a loop a skip leaves the whole test, not
// just the current round.
#define SHIPPED_SCHEMA_OR_SKIP(name, document_class)                         \
  const auto name##_loaded = shipped_schema(document_class);                 \
  if (!name##_loaded) GTEST_SKIP() << "the shipped layer set does not load"; \
  const JsonValue& name = *name##_loaded

TEST(ShippedJsonSchema, DefinitionCountsAndFileSizes) {
  struct Expected {
    DocumentClass document_class;
    std::string_view title;
    std::string_view root;
    std::size_t definitions;
    std::size_t bytes;
  };
  // The byte counts are those of the indented file text, final newline included, so a reworded
  // description in a shipped layer changes them even when the definition count stays the same. The
  // 151 definitions of the spec file include the layer entry and the fragment twins.
  for (const Expected& expected : {
           Expected{DocumentClass::Root, "quelt 1.0 spec file", "layer", 151, 219736},
           Expected{DocumentClass::Project, "quelt 1.0 project file", "project_class", 23, 21191},
           Expected{DocumentClass::CodelistFile, "quelt 1.0 codelists file", "codelist_file_class",
                    9, 8384},
           Expected{DocumentClass::FunctionDefinition, "quelt 1.0 function file",
                    "function_definition_class", 13, 8650},
       }) {
    SCOPED_TRACE(document_type_word(expected.document_class));
    SHIPPED_SCHEMA_OR_SKIP(schema, expected.document_class);
    // The lookup answers compact JSON text, so a string comes back with its quotes and the
    // expected text has to carry them too.
    EXPECT_EQ(compact_at(schema, "/title"), fmt::format("\"{}\"", expected.title));
    EXPECT_EQ(compact_at(schema, "/$ref"), fmt::format("\"#/$defs/{}\"", expected.root));
    EXPECT_EQ(testing::json_at(schema, "/$defs")->as_object().size(), expected.definitions);
    EXPECT_EQ(write_json_schema_file_text(schema).size(), expected.bytes);
  }
}

TEST(ShippedJsonSchema, FunctionSchemaDefinitions) {
  SHIPPED_SCHEMA_OR_SKIP(schema, DocumentClass::FunctionDefinition);
  std::vector<std::string> names;
  for (const JsonEntry& entry : testing::json_at(schema, "/$defs")->as_object()) {
    names.push_back(entry.key);
  }
  // The vector is compared in the object's own iteration order, so this pins the key order as well
  // as the names.
  EXPECT_EQ(names,
            (std::vector<std::string>{"column_type", "function_case_id", "function_coverage",
                                      "function_definition_class", "function_param_type",
                                      "function_parameter_class", "function_test_class",
                                      "function_value", "host_language", "identifier",
                                      "language_version", "literal_value", "qualified_callable"}));
}

TEST(ShippedJsonSchema, SpecSchemaRenderings) {
  SHIPPED_SCHEMA_OR_SKIP(schema, DocumentClass::Root);
  // A union made up of scalars alone becomes one type array, which leaves nothing for an anyOf to
  // choose between.
  EXPECT_EQ(compact_at(schema, "/$defs/literal_value/type"),
            R"(["string","integer","number","boolean","null"])");
  EXPECT_EQ(compact_at(schema, "/$defs/literal_value/anyOf"), "<absent>");
  // Here the five scalars fold into the first alternative and the reference follows as the second.
  EXPECT_EQ(compact_at(schema, "/$defs/expression/anyOf"),
            R"([{"type":["string","integer","number","boolean","null"]},)"
            R"({"$ref":"#/$defs/operation"}])");
  // The reference is declared first and stays first: folding scalars does not move them to the
  // front.
  EXPECT_EQ(compact_at(schema, "/$defs/shift_days/anyOf"),
            R"([{"$ref":"#/$defs/variable"},{"type":"integer"}])");
  // The annotation keeps the type in schema notation, so it says int where the JSON Schema type
  // says integer, and a union stays a list.
  EXPECT_EQ(compact_at(schema, "/$defs/operation/properties/impute/properties/day/x-quelt-type"),
            R"(["int","day_rule"])");
  EXPECT_EQ(compact_at(schema, "/$defs/operation/properties/impute/properties/day/x-quelt-kind"),
            R"("value")");
  // An empty default is still a default and has to appear as an empty object.
  EXPECT_EQ(compact_at(schema, "/$defs/operation/properties/function/properties/args/default"),
            "{}");
  EXPECT_EQ(compact_at(schema, "/$defs/operation/properties/function/properties/args/x-quelt-kind"),
            R"("expression")");
  // Three levels of strictness: a layer needs just its header, a column fragment just the name
  // that identifies it, and a full column its type as well.
  EXPECT_EQ(compact_at(schema, "/$defs/layer/required"), R"(["quelt","type"])");
  EXPECT_EQ(compact_at(schema, "/$defs/fragment.column_class/required"), R"(["name"])");
  EXPECT_EQ(compact_at(schema, "/$defs/column_class/required"), R"(["name","type"])");
  // When no field stays required the member is left out altogether, not written as an empty array.
  EXPECT_EQ(compact_at(schema, "/$defs/fragment.dataset_class/required"), "<absent>");
  for (std::string_view untwinned : {"mapping_dict", "shift_days", "identifier"}) {
    // The full definition must exist first; otherwise a misspelt name would pass the twin check
    // below without testing anything.
    EXPECT_NE(compact_at(schema, "/$defs/" + std::string(untwinned)), "<absent>") << untwinned;
    EXPECT_EQ(compact_at(schema, "/$defs/fragment." + std::string(untwinned)), "<absent>")
        << untwinned;
  }
}

TEST(ShippedJsonSchema, CodelistsSourceFieldsAreCopiedIntoTheRoot) {
  SHIPPED_SCHEMA_OR_SKIP(schema, DocumentClass::CodelistFile);
  // Neither name may remain as a definition of its own, while the codelists property must still be
  // found under the root class.
  EXPECT_EQ(compact_at(schema, "/$defs/codelist_source"), "<absent>");
  EXPECT_EQ(compact_at(schema, "/$defs/codelist_source_class"), "<absent>");
  EXPECT_NE(compact_at(schema, "/$defs/codelist_file_class/properties/codelists"), "<absent>");
}

TEST(JsonSchemaAnswer, IsCompactCanonicalJson) {
  // Index 3 is the function file, as the reference to function_definition_class below confirms.
  const std::string answer = load_embedded_json_schema(3);
  // Byte order puts "$defs" before "$ref" and "$schema"; no whitespace
  // outside strings, so no line breaks at all.
  EXPECT_TRUE(answer.starts_with(R"({"$defs":{"column_type":{"enum":["str","int",)")) << answer;
  EXPECT_EQ(answer.find('\n'), std::string::npos);
  EXPECT_NE(answer.find(R"("$ref":"#/$defs/function_definition_class","$schema":)"),
            std::string::npos);
  // Numbers as their tokens, escapes as the compact writer writes them.
  EXPECT_NE(answer.find(R"("comparison_decimals":{"default":4,"description":)"), std::string::npos);
  EXPECT_NE(answer.find(R"("minLength":1,"type":"string")"), std::string::npos);
  EXPECT_NE(answer.find(R"("pattern":"^[A-Za-z_][A-Za-z0-9_]*$")"), std::string::npos);
}

// Each stored text is the file text of the schema derived from the shipped
// layers, and the answer is its canonical form, which reads back unchanged.
TEST(JsonSchemaAnswer, StoredTextsAreTheDerivedSchemas) {
  // The same number serves as the enumerator value and as the index of the stored text, so the two
  // numberings must agree for 0 to 3.
  for (std::uint8_t index = 0; index < 4; ++index) {
    const auto document_class = static_cast<DocumentClass>(index);
    SCOPED_TRACE(document_type_word(document_class));
    SHIPPED_SCHEMA_OR_SKIP(schema, document_class);
    const std::string file_name = std::string(document_type_word(document_class)) + ".json";
    // Stays empty when no stored text has the expected file name, and the assertion after the loop
    // then stops before it is dereferenced.
    std::optional<std::string_view> stored;
    for (const ShippedLayerText& text : embedded_json_schema_texts()) {
      if (text.name == file_name) stored = text.text;
    }
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, write_json_schema_file_text(schema));
    const std::string answer = load_embedded_json_schema(index);
    EXPECT_EQ(answer, to_compact_json(schema));
    // Parsing and writing again must give the same bytes, so a number respelt or a member
    // reordered on the way would show up here.
    const auto again = parse_exact_json_bytes(answer);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(to_compact_json(*again), answer);
  }
}

#undef SHIPPED_SCHEMA_OR_SKIP

}  // namespace
}  // namespace quelt
