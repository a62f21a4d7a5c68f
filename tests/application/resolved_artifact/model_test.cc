// The artifact's specification value, its pointers and key orders, the float
// layout, the compact JSON text and the names of the measurement phases.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "application/resolved_artifact/model.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

// Documents built by hand or read from YAML go through specification_to_json, which returns the
// JSON value and records each mapping's key order in a separate MappingOrder. The two are checked
// apart, since the JSON text sorts its keys and only the order map remembers how they were
// written. Hand-built documents pass through admitted, which takes the last node as root, so the
// list must not be empty and children go before their parents. The remaining tests pin the full
// artifact text and the words for roles and phases.
Document admitted(std::vector<DocumentNode> nodes) {
  const std::uint64_t root = nodes.size() - 1;
  auto document = admit_document(std::move(nodes), root);
  EXPECT_TRUE(document.has_value());
  return std::move(document).value();
}

// The document is a single float, so node 0 is the root and the order map goes unused. A failed
// conversion returns an empty string, which matches none of the expected texts.
std::string float_json(double value) {
  MappingOrder order;
  auto converted = specification_to_json(admitted({DocumentNode::floating(value)}), 0, "", order);
  EXPECT_TRUE(converted.has_value());
  return converted ? to_compact_json(*converted) : "";
}

TEST(ResolvedArtifactModel, WritesFloatsInTheArtifactLayout) {
  // Two limits decide the layout. 0.00001 is still written out, but 0.000001 becomes "1e-6";
  // 1234567890123456.0 keeps its digits, but 1e16 becomes "1e16". Whole numbers written out end in
  // ".0", exponents have no plus sign or padding, and negative zero keeps its sign. The last two
  // rows are the largest finite double and the smallest positive one.
  const std::vector<std::pair<double, std::string>> cases = {
      {1.0, "1.0"},
      {1.5, "1.5"},
      {0.001, "0.001"},
      {1e17, "1e17"},
      {1e-7, "1e-7"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {1e16, "1e16"},
      {1234567890123456.0, "1234567890123456.0"},
      {123456789.125, "123456789.125"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.25e-10, "1.25e-10"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(float_json(value), text) << value;
}

TEST(ResolvedArtifactModel, NamesEveryValueAndOrdersEveryMappingAsWritten) {
  // The two columns have the same keys in opposite order, and the last key holds both characters
  // that a JSON Pointer must escape.
  const testing::YamlDocument yaml(
      "zeta: 1\n"
      "columns:\n"
      "  - {name: B, type: str}\n"
      "  - {type: int, name: A}\n"
      "\"~/\": {b: null, a: true}\n");
  const Document& document = yaml.document();
  MappingOrder order;
  // An entry from before the call has to survive it: the conversion adds to the map and does not
  // clear it.
  order["/stale"] = {"kept"};
  auto converted = specification_to_json(document, document.root(), "", order);
  ASSERT_TRUE(converted.has_value());
  // Keys come out sorted, with "~/" last because a tilde sorts after letters, while array elements
  // stay where they were.
  EXPECT_EQ(to_compact_json(*converted),
            R"({"columns":[{"name":"B","type":"str"},{"name":"A","type":"int"}],)"
            R"("zeta":1,"~/":{"a":true,"b":null}})");
  // "/columns" is missing because it is an array. The key "~/" appears as "~0~1", with the tilde
  // as "~0" and the slash as "~1".
  const MappingOrder expected = {
      {"", {"zeta", "columns", "~/"}},
      {"/columns/0", {"name", "type"}},
      {"/columns/1", {"type", "name"}},
      {"/stale", {"kept"}},
      {"/~0~1", {"b", "a"}},
  };
  EXPECT_EQ(order, expected);
  // Only the new token is escaped. The parent is a finished pointer, and escaping it again would
  // turn its "~1" into "~01".
  EXPECT_EQ(json_pointer_child("/a~1b", "~/x"), "/a~1b/~0~1x");
}

TEST(ResolvedArtifactModel, AnEmptyRootAndARefusedKeyKeepTheOrderAsItWas) {
  MappingOrder order;
  auto empty = specification_to_json(admitted({DocumentNode::mapping({})}), 0, "", order);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(to_compact_json(*empty), "{}");
  // An empty mapping still gets an entry, with no keys in it; leaving it out would look like a
  // missing order.
  EXPECT_EQ(order, (MappingOrder{{"", {}}}));

  // A mapping keyed by an integer, below a text-keyed mapping: nothing of
  // the conversion is kept.
  MappingOrder untouched;
  // Entries refer to nodes by index, key first. Node 2 maps the integer 1 to "v", and node 4, the
  // root, maps "inner" to node 2. The document is admitted as it stands; it is the conversion that
  // refuses the integer key.
  const Document integer_key = admitted({
      DocumentNode::integer("1"),
      DocumentNode::text("v"),
      DocumentNode::mapping({MappingEntry{0, 1}}),
      DocumentNode::text("inner"),
      DocumentNode::mapping({MappingEntry{3, 2}}),
  });
  auto refused = specification_to_json(integer_key, integer_key.root(), "", untouched);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "");
  // The root's own key is text, but its order must not be left behind when a mapping below it is
  // refused.
  EXPECT_TRUE(untouched.empty());
}

ResolvedEntry written_entry() {
  ResolvedEntry entry;
  entry.entry = "/s/spec.yaml";
  entry.language_version = "1.0";
  entry.specification = JsonValue::object(json_object_from_entries(
      {{"quelt", JsonValue::string("1.0")}, {"b", JsonValue::integer(2)}}));
  entry.mapping_order = {{"", {"quelt", "b"}}};
  // One origin of each kind, so the text shows both a null source and a generated value.
  entry.origins = {{"", ValueOrigin{std::nullopt, SourceKind::Composed, false}},
                   {"/b", ValueOrigin{"schema_spec.yaml", SourceKind::SchemaDefault, true}},
                   {"/quelt", ValueOrigin{"/s/spec.yaml", SourceKind::Authored, false}}};
  entry.layers = {"/s/spec.yaml"};
  // The quote inside the file name shows that paths are escaped in the written JSON.
  entry.resources = {ResolvedResource{"output.path", ResourceRole::OutputData, "/s/spec.yaml",
                                      "/s/spec.yaml", true, "/s/spec.yaml", "o\"ut.csv",
                                      "/s/o\"ut.csv"}};
  return entry;
}

TEST(ResolvedArtifactModel, WritesTheArtifactCompactlyInItsFixedMemberOrder) {
  ResolvedSpecification artifact;
  artifact.entry = "/s/spec.yaml";
  artifact.entries.push_back(written_entry());
  // The project was not set and is written as null, not left out. The specification lists "b"
  // before "quelt", while mapping_order keeps "quelt" first. The relative_to_entry flag becomes
  // the word "entry", and the location turns into an object with a kind and a path.
  EXPECT_EQ(
      write_resolved_artifact_json(artifact),
      R"({"format":"quelt.resolved-specification","artifact_version":1,)"
      R"("model_kind":"normalized_with_named_dictionary_references","replay":"inspection_only",)"
      R"("entry":"/s/spec.yaml","project":null,"entries":[{"entry":"/s/spec.yaml",)"
      R"("language_version":"1.0","specification":{"b":2,"quelt":"1.0"},)"
      R"("mapping_order":{"":["quelt","b"]},"origins":{)"
      R"("":{"declaring_source":null,"source_kind":"composed","generated":false},)"
      R"("/b":{"declaring_source":"schema_spec.yaml","source_kind":"schema_default","generated":true},)"
      R"("/quelt":{"declaring_source":"/s/spec.yaml","source_kind":"authored","generated":false}},)"
      R"("layers":["/s/spec.yaml"],"resources":[{"spec_path":"output.path","role":"output_data",)"
      R"("owning_entry":"/s/spec.yaml","declaring_source":"/s/spec.yaml","relative_to":"entry",)"
      R"("base_source":"/s/spec.yaml","written":"o\"ut.csv",)"
      R"("location":{"kind":"local","path":"/s/o\"ut.csv"}}]}]})");

  artifact.project = "/s/project.yaml";
  // Looks for this one member only, as the rest of the text is pinned above.
  EXPECT_NE(write_resolved_artifact_json(artifact).find(R"("project":"/s/project.yaml")"),
            std::string::npos);
}

TEST(ResolvedArtifactModel, NamesEveryResourceRoleAndMeasurementPhase) {
  // The loop sees just the rows listed here, so a new role needs a row of its own, as does a new
  // phase below.
  const std::vector<std::pair<ResourceRole, std::string>> roles = {
      {ResourceRole::InputData, "input_data"},
      {ResourceRole::ProducerSchema, "producer_schema"},
      {ResourceRole::OutputData, "output_data"},
      {ResourceRole::Report, "report"},
      {ResourceRole::MappingDictionary, "mapping_dictionary"},
      {ResourceRole::ParentSpecification, "parent_specification"},
      {ResourceRole::IncludedSpecification, "included_specification"},
  };
  for (const auto& [role, word] : roles) EXPECT_EQ(resource_role_word(role), word);

  const std::vector<std::pair<ApplicationPhase, std::string>> phases = {
      {ApplicationPhase::Preparation, "preparation"},
      {ApplicationPhase::BuildService, "build_service"},
      {ApplicationPhase::Activation, "activation"},
      {ApplicationPhase::Input, "input"},
      {ApplicationPhase::ExecutionAdmission, "execution_admission"},
      {ApplicationPhase::ExecutionDerivation, "execution_derivation"},
      {ApplicationPhase::OutputKeys, "output_keys"},
      {ApplicationPhase::Verification, "verification"},
      {ApplicationPhase::ExecutionFinished, "execution_finished"},
      {ApplicationPhase::OutputPreparation, "output_preparation"},
      {ApplicationPhase::Composition, "composition"},
      {ApplicationPhase::Finished, "finished"},
  };
  for (const auto& [phase, name] : phases) EXPECT_EQ(measurement_phase_name(phase), name);
}

}  // namespace
}  // namespace quelt
