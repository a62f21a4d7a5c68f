// The stored JSON Schemas are what derive_json_schema gives for the shipped layers.
// After a layer changes, regenerate them by running this program with the
// environment variable QUELT_JSON_SCHEMA_OUT set to the folder
// src/adapters/shipped_schema/json (filter: EmbeddedJsonSchema.*).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "adapters/json_wire/exact_json.h"
#include "adapters/shipped_schema/json/embedded_json_schema.h"
#include "adapters/shipped_schema/json/json_schema_registry.h"
#include "adapters/shipped_schema/json_schema.h"
#include "adapters/shipped_schema/json_schema_file_text.h"
#include "adapters/shipped_schema/layer_registry.h"
#include "adapters/shipped_schema/shipped_layer_sets.h"

namespace quelt {
namespace {

// The expected size of one stored schema: the number of entries in $defs, and the byte length of
// the indented text, not of the compact answer.
struct StoredSchema {
  const char* file_type;
  std::size_t definitions;
  std::size_t bytes;
};

// Row order matters: the tests use the row index both as a DocumentClass value and as the argument
// of load_embedded_json_schema, so 0 is the specification and 3 the function file.
constexpr StoredSchema kStored[] = {
    {"spec", 151, 219'736},
    {"project", 23, 21'191},
    {"codelists", 9, 8'384},
    {"function", 13, 8'650},
};

// Tells whether each layer name listed for the class has a text in the registry. The tests use it
// to pass over a class whose layers are incomplete.
bool all_layers_shipped(DocumentClass document_class) {
  for (std::string_view name : shipped_layer_names(document_class)) {
    if (!find_shipped_layer_text(name)) return false;
  }
  return true;
}

// Stored names carry the extension, so "spec" is looked up as "spec.json". A missing text records
// a failure and returns an empty view, which lets the caller's loop go on to the next file type.
std::string_view stored_text(std::string_view file_type) {
  for (const ShippedLayerText& text : embedded_json_schema_texts()) {
    if (text.name == std::string(file_type) + ".json") return text.text;
  }
  ADD_FAILURE() << "no stored schema for " << file_type;
  return {};
}

// Parses the embedded answer back into a value. If parsing fails, the failure is recorded and null
// is returned, so that the optional is not dereferenced while empty.
JsonValue answer(std::uint8_t index) {
  auto parsed = parse_exact_json_bytes(load_embedded_json_schema(index));
  EXPECT_TRUE(parsed.has_value());
  return parsed ? *parsed : JsonValue::null();
}

// Follows object keys one at a time from `value`. The result refers into `value`, which must
// therefore outlive it. Arrays cannot be entered: a step on something that is not an object counts
// as a missing member.
const JsonValue& at(const JsonValue& value, std::initializer_list<std::string_view> keys) {
  const JsonValue* current = &value;
  for (std::string_view key : keys) {
    const JsonValue* next = current->is_object() ? current->as_object().find(key) : nullptr;
    if (next == nullptr) {
      ADD_FAILURE() << "no member " << key;
      // Static, because the function returns a reference that has to stay valid after it returns.
      static const JsonValue kNull;
      return kNull;
    }
    current = next;
  }
  return *current;
}

std::string compact(const JsonValue& value) { return to_compact_json(value); }

// Derives each schema from its layers and compares it with the stored text, the embedded answer
// and the recorded sizes. One derived value is written in two layouts, so the indented file and
// the compact answer cannot drift apart unnoticed.
TEST(EmbeddedJsonSchema, StoredTextsAreWhatTheLayersDerive) {
  for (std::uint8_t index = 0; index < 4; ++index) {
    const StoredSchema& stored = kStored[index];
    SCOPED_TRACE(stored.file_type);
    const auto document_class = static_cast<DocumentClass>(index);
    if (!all_layers_shipped(document_class)) continue;
    auto layers = load_shipped_schema_layer(document_class);
    // A set that does not load ends the whole test, including the file types still to come,
    // because the next step needs the bundle.
    ASSERT_TRUE(layers.has_value());
    const JsonValue derived = derive_json_schema((*layers)->bundle, document_class);
    const std::string indented = write_json_schema_file_text(derived);
    // Writing happens before the comparisons, so outdated stored texts do not keep the new ones
    // from being written. The same run still reports the differences.
    if (const char* out = std::getenv("QUELT_JSON_SCHEMA_OUT")) {
      // Binary mode keeps line ends as single newline bytes on every platform, which the exact
      // text and byte count depend on.
      std::ofstream(std::string(out) + "/" + stored.file_type + ".json", std::ios::binary)
          << indented;
    }
    EXPECT_EQ(stored_text(stored.file_type), indented);
    EXPECT_EQ(load_embedded_json_schema(index), compact(derived));
    // The counts are kept by hand. If layers and stored text change together the comparisons above
    // still agree, and these numbers then have to be updated deliberately.
    EXPECT_EQ(at(derived, {"$defs"}).as_object().size(), stored.definitions);
    EXPECT_EQ(indented.size(), stored.bytes);
  }
}

// Uses the function schema, index 3, as a small complete example. The text begins with $defs
// because canonical JSON sorts keys and "$defs" comes before "$ref", "$schema" and the plain
// names.
TEST(EmbeddedJsonSchema, AnswerIsOneLineOfCanonicalJson) {
  const std::string function = load_embedded_json_schema(3);
  EXPECT_TRUE(function.starts_with(R"({"$defs":{"column_type":)"));
  EXPECT_EQ(function.find('\n'), std::string::npos);
  const JsonValue schema = answer(3);
  std::vector<std::string> names;
  for (const JsonEntry& entry : at(schema, {"$defs"}).as_object()) names.push_back(entry.key);
  EXPECT_EQ(names,
            (std::vector<std::string>{"column_type", "function_case_id", "function_coverage",
                                      "function_definition_class", "function_param_type",
                                      "function_parameter_class", "function_test_class",
                                      "function_value", "host_language", "identifier",
                                      "language_version", "literal_value", "qualified_callable"}));
  EXPECT_EQ(compact(at(schema, {"title"})), R"("quelt 1.0 function file")");
  EXPECT_EQ(compact(at(schema, {"$ref"})), R"("#/$defs/function_definition_class")");
  EXPECT_EQ(compact(at(schema, {"$schema"})), R"("https://json-schema.org/draft/2020-12/schema")");
  // The last key, "required", is here the name of a field of the parameter class and not the JSON
  // Schema keyword, hence the "properties" step before it.
  EXPECT_EQ(compact(at(schema, {"$defs", "function_parameter_class", "properties", "required"})),
            R"({"default":true,"description":"Whether a call must supply this argument (FUNC-5).",)"
            R"("type":"boolean","x-quelt-kind":"value","x-quelt-type":"bool"})");
  // A dict gives its key type to propertyNames and its value type to additionalProperties. The
  // kind follows the value, qualified_callable, not the key host_language.
  EXPECT_EQ(
      compact(at(schema, {"$defs", "function_definition_class", "properties", "implementations"})),
      R"({"additionalProperties":{"$ref":"#/$defs/qualified_callable"},)"
      R"("description":"Statically written fully qualified callable each host language )"
      R"(binds, by language key (FUNC-8).","propertyNames":{"$ref":"#/$defs/host_language"},)"
      R"("type":"object","x-quelt-kind":"identifier",)"
      R"("x-quelt-type":"dict[host_language, qualified_callable]"})");
}

TEST(EmbeddedJsonSchema, CodelistsAndProjectSchemas) {
  const JsonValue codelists = answer(2);
  // The codelists layer set does know codelist_source, but nothing reachable from its root class
  // refers to it by name, so it gets no definition. The project schema below does refer to it.
  EXPECT_EQ(at(codelists, {"$defs"}).as_object().find("codelist_source"), nullptr);
  EXPECT_EQ(compact(at(codelists, {"$defs", "codelist_file_class", "required"})),
            R"(["quelt","type","codelists"])");
  // The five scalar types of this union collapse into one type array, null included, without an
  // anyOf.
  EXPECT_EQ(compact(at(codelists, {"$defs", "literal_value"})),
            R"({"description":"Scalar constant in which YAML null is the missing value; a )"
            R"(non-finite float becomes missing (VALUE-4).",)"
            R"("type":["string","integer","number","boolean","null"]})");

  const JsonValue project = answer(1);
  EXPECT_EQ(
      compact(at(project, {"$defs", "codelist_source"})),
      R"({"anyOf":[{"$ref":"#/$defs/project_path"},{"$ref":"#/$defs/codelist_source_class"}],)"
      R"("description":"Inline codelist source, or the path of a codelist file holding one )"
      R"((CT-1)."})");
  EXPECT_EQ(compact(at(project, {"$defs", "project_class", "required"})), R"(["quelt","type"])");
  EXPECT_EQ(
      compact(at(project, {"$defs", "project_class", "properties", "codelists", "x-quelt-kind"})),
      R"("structure")");
}

// Repeats the main fragment rules on the shipped specification layers instead of the small
// fixture.
TEST(EmbeddedJsonSchema, SpecificationSchemaHasItsLayerAndFragmentTwins) {
  if (!all_layers_shipped(DocumentClass::Root)) GTEST_SKIP() << "specification layers missing";
  const JsonValue spec = answer(0);
  const JsonValue& defs = at(spec, {"$defs"});
  EXPECT_EQ(compact(at(spec, {"$ref"})), R"("#/$defs/layer")");
  EXPECT_EQ(compact(at(defs, {"layer", "required"})), R"(["quelt","type"])");
  EXPECT_EQ(compact(at(defs, {"fragment.column_class", "required"})), R"(["name"])");
  EXPECT_EQ(compact(at(defs, {"column_class", "required"})), R"(["name","type"])");
  EXPECT_EQ(at(defs, {"fragment.dataset_class"}).as_object().find("required"), nullptr);
  // These definitions lead to no object with required fields, so a twin would add nothing.
  // shift_days, for instance, is a variable reference or an integer.
  for (const char* untwinned :
       {"fragment.mapping_dict", "fragment.shift_days", "fragment.identifier"}) {
    EXPECT_EQ(defs.as_object().find(untwinned), nullptr) << untwinned;
  }
  // Finding the text at position 0 is a prefix check; members after anyOf, such as a description,
  // are left open.
  EXPECT_EQ(compact(at(defs, {"expression"}))
                .find(R"({"anyOf":[{"type":["string","integer","number","boolean","null"]},)"
                      R"({"$ref":"#/$defs/operation"}])"),
            0u);
  EXPECT_EQ(compact(at(defs, {"shift_days", "anyOf"})),
            R"([{"$ref":"#/$defs/variable"},{"type":"integer"}])");
  // The kind comes from the first union member: int gives "value", and day_rule has no say.
  const JsonValue& day = at(defs, {"operation", "properties", "impute", "properties", "day"});
  EXPECT_EQ(compact(at(day, {"x-quelt-type"})), R"(["int","day_rule"])");
  EXPECT_EQ(compact(at(day, {"x-quelt-kind"})), R"("value")");
  const JsonValue& args = at(defs, {"operation", "properties", "function", "properties", "args"});
  EXPECT_EQ(compact(at(args, {"default"})), "{}");
  EXPECT_EQ(compact(at(args, {"x-quelt-kind"})), R"("expression")");
  EXPECT_NE(compact(at(spec, {"description"})).find("which $defs/root_class checks (LAYER-4)."),
            std::string::npos);
}

}  // namespace
}  // namespace quelt
