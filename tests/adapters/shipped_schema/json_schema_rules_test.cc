// Deriving JSON Schemas from small layer sets, one rule at a time.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "adapters/shipped_schema/json_schema.h"
#include "core/document/document_class.h"
#include "core/json/json_value.h"
#include "support/schema_lookup.h"

namespace quelt {
namespace {

using testing::compact_at;
using testing::load_json_schema_fixture_bundle;

// One row of a test table. Both views refer to text the row does not own, so rows are built from
// string literals. A bare <absent> cannot be confused with JSON, because a JSON string in this
// column begins with a quote.
struct Expected {
  std::string_view pointer;
  std::string_view json;  // compact canonical JSON, or "<absent>"
};

// Rows are compared as text, so member order inside an expected object matters: canonical JSON
// sorts the keys, which puts $ref before description and type before x-quelt-kind.
void expect_members(const JsonValue& schema, std::initializer_list<Expected> cases) {
  for (const Expected& expected : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the pointer in the message tells
    // the rows apart, since they share this one source line.
    EXPECT_EQ(compact_at(schema, expected.pointer), expected.json) << "at " << expected.pointer;
  }
}

// Names come back in the order the object stores them, which the tests below expect to be name
// order. The schema must have a /$defs object, because the lookup result is used directly.
std::vector<std::string> def_names(const JsonValue& schema) {
  std::vector<std::string> names;
  for (const JsonEntry& entry : testing::json_at(schema, "/$defs")->as_object()) {
    names.push_back(entry.key);
  }
  return names;
}

// Derives the schema of the "rules" layer set anew for each test, since gtest builds a fresh
// fixture object per test. The tests then probe that one schema from different sides.
class RulesSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bundle = load_json_schema_fixture_bundle("rules");
    // A fatal failure in SetUp makes gtest skip the test body, so the tests below do not run
    // against a default schema_.
    ASSERT_TRUE(bundle.has_value());
    // The document class decides the title and the root that $ref points at. Under Project the
    // definitions keep their plain names; the fragment twins tested further down come with
    // DocumentClass::Root.
    schema_ = derive_json_schema(*bundle, DocumentClass::Project);
  }
  JsonValue schema_;
};

TEST_F(RulesSchema, HeaderMembersNameTheFileTypeAndTheRootClass) {
  expect_members(
      schema_,
      {
          {"/$schema", R"("https://json-schema.org/draft/2020-12/schema")"},
          {"/title", R"("quelt 1.0 project file")"},
          {"/description",
           R"("One file of the 1.0 project type. Each field carries its kind as x-quelt-kind and )"
           R"(its schema-notation type as x-quelt-type. Generated from yaml/ by )"
           R"(tools/packaging/generate_json_schema.py.")"},
          {"/$ref", R"("#/$defs/root_class")"},
      });
  // The four members above plus $defs make five, so an extra top-level member fails here even
  // though no row names it.
  EXPECT_EQ(schema_.as_object().size(), 5u);
}

// The whole list is compared, so a definition too many fails just like a missing one. Reachability
// is transitive: labels refers to labelled, and labelled refers to labels_class, which is why both
// are listed.
TEST_F(RulesSchema, DefinitionsAreWhatTheRootReaches) {
  // `unused` is reached by nothing; `shared_fields` only through
  // `fields_from`; the registry `ops` only through `operation`.
  EXPECT_EQ(def_names(schema_), (std::vector<std::string>{"counter", "expression", "identifier",
                                                          "item_class", "labelled", "labels_class",
                                                          "operation", "root_class", "tag"}));
}

// Covers scalars, references, containers and unions. Named definitions are referenced and not
// inlined, so `either` keeps counter beside a separate integer schema although counter is itself
// an integer.
TEST_F(RulesSchema, TypesRenderAsJsonSchemaTypes) {
  // Traced examples: `value` has three scalar members, which merge into one type array, so no
  // anyOf is written. `mixed` puts the class first and merges str and bool into the second branch.
  // `expression` starts with scalars, so the merged branch comes before the operation reference.
  // `nested` is a list of dicts of lists, and each container level adds items or
  // additionalProperties.
  expect_members(
      schema_,
      {
          {"/$defs/root_class/properties/quelt/type", R"("string")"},
          {"/$defs/root_class/properties/count/type", R"("integer")"},
          {"/$defs/root_class/properties/ratio/type", R"("number")"},
          {"/$defs/root_class/properties/flags/items", R"({"type":"boolean"})"},
          {"/$defs/root_class/properties/name/$ref", R"("#/$defs/identifier")"},
          {"/$defs/root_class/properties/tags/items", R"({"$ref":"#/$defs/tag"})"},
          {"/$defs/root_class/properties/nested/items",
           R"({"additionalProperties":{"items":{"$ref":"#/$defs/item_class"},"type":"array"},)"
           R"("propertyNames":{"type":"string"},"type":"object"})"},
          {"/$defs/root_class/properties/labels/propertyNames", R"({"$ref":"#/$defs/identifier"})"},
          // Unions: the scalar members share one schema standing where the
          // first of them stands; one schema left needs no anyOf.
          {"/$defs/root_class/properties/value/type", R"(["string","integer","null"])"},
          {"/$defs/root_class/properties/value/anyOf", "<absent>"},
          {"/$defs/root_class/properties/either/anyOf",
           R"([{"$ref":"#/$defs/counter"},{"type":"integer"}])"},
          {"/$defs/root_class/properties/mixed/anyOf",
           R"([{"$ref":"#/$defs/item_class"},{"type":["string","boolean"]}])"},
          {"/$defs/root_class/properties/single/$ref", R"("#/$defs/counter")"},
          {"/$defs/expression",
           R"({"anyOf":[{"type":["string","integer","number"]},{"$ref":"#/$defs/operation"}]})"},
      });
}

// Comparing whole definitions is what proves that the kind is left out: an x-quelt-kind member
// would change the text. The kind shows up on the fields that use the definition instead.
TEST_F(RulesSchema, DefinitionsCarryTheirConstraintsButNotTheirKind) {
  // `tag` and `labelled` name another definition and stay references. A description may stand next
  // to $ref because draft 2020-12 applies the neighbours of a reference too.
  expect_members(
      schema_,
      {
          {"/$defs/identifier", R"({"description":"A name.","pattern":"^[A-Za-z_][A-Za-z0-9_]*$",)"
                                R"("type":"string"})"},
          {"/$defs/tag", R"({"$ref":"#/$defs/identifier","description":"A tag."})"},
          {"/$defs/counter", R"({"type":"integer"})"},
          {"/$defs/labelled", R"({"$ref":"#/$defs/labels_class"})"},
      });
}

// A class lists its required fields in the order the layer declares them, not sorted: quelt stands
// before name. When no field is required, as in labels_class, the member is left out instead of
// being written as an empty array.
TEST_F(RulesSchema, ClassesAreClosedObjectsWithTheirRequiredFieldsInOrder) {
  expect_members(schema_,
                 {
                     {"/$defs/root_class/type", R"("object")"},
                     {"/$defs/root_class/additionalProperties", "false"},
                     // `shared` comes from `fields_from`, copied in place.
                     {"/$defs/root_class/required", R"(["quelt","name","shared"])"},
                     {"/$defs/item_class/required", R"(["id"])"},
                     {"/$defs/labels_class",
                      R"({"additionalProperties":false,"properties":{"text":{"type":"string",)"
                      R"("x-quelt-kind":"value","x-quelt-type":"str"}},"type":"object"})"},
                 });
  // The count includes the copied `shared` field. It catches properties that are dropped or added
  // without being named by a row in this file.
  EXPECT_EQ(testing::json_at(schema_, "/$defs/root_class/properties")->as_object().size(), 18u);
}

// Checks what a field carries besides its type: enum, length and pattern limits, a default of
// various shapes, a description and the two annotations.
TEST_F(RulesSchema, FieldsCarryConstraintsDefaultsAndAnnotations) {
  // The default of `big` is above the signed 64-bit maximum of 9223372036854775807, and a double
  // would round it to 12345678901234567168, so this row holds only if integers are carried
  // exactly. In the pattern of `shared` the doubled backslash is JSON escaping inside a raw
  // string; the pattern itself has a single one.
  expect_members(
      schema_,
      {
          {"/$defs/root_class/properties/shared",
           R"({"enum":["a.b","c.d"],"minLength":3,"pattern":"^[a-z]+\\.[a-z]+$",)"
           R"("type":"string","x-quelt-kind":"value","x-quelt-type":"str"})"},
          {"/$defs/root_class/properties/count",
           R"({"default":4,"description":"How many.","type":"integer","x-quelt-kind":"value",)"
           R"("x-quelt-type":"int"})"},
          {"/$defs/root_class/properties/ratio/default", "0.5"},
          {"/$defs/root_class/properties/big/default", "12345678901234567890"},
          {"/$defs/root_class/properties/options/default", "{}"},
          {"/$defs/root_class/properties/flags/default", "[true,false]"},
          // The type text as the layer writes it; a union as its members.
          {"/$defs/root_class/properties/tags/x-quelt-type", R"("list[ tag ]")"},
          {"/$defs/root_class/properties/value/x-quelt-type", R"(["str","int","null"])"},
          {"/$defs/root_class/properties/single/x-quelt-type", R"(["counter"])"},
      });
}

// The kind is found by following the type down to something that settles it: a list goes to its
// element, a dict to its value and not its key, a union to its first member, and a definition to
// its declared kind or its own type.
TEST_F(RulesSchema, KindsFollowTheTypes) {
  struct Kind {
    std::string_view field;
    std::string_view kind;
  };
  // The list type is spelled out because nested braces alone give the loop no type to deduce.
  // `either` shows the first-member rule: its members are counter and int, and int alone would
  // give "value", as for `count`, so "path" must come from counter.
  for (const Kind& expected : std::initializer_list<Kind>{
           {"count", "value"},         // a scalar
           {"item", "structure"},      // a class
           {"step", "structure"},      // a definition that names a registry
           {"name", "identifier"},     // a definition that declares its kind
           {"calc", "expression"},     // the same
           {"tags", "identifier"},     // a list's element, a definition's own type
           {"labels", "structure"},    // a dict's value, through a definition to a class
           {"options", "expression"},  // a dict's value
           {"either", "path"},         // a union's first member
           {"mixed", "structure"},     // the same
           {"nested", "structure"},    // nested containers
       }) {
    // The lookup returns compact JSON, so the bare kind from the table is wrapped in quotes before
    // comparing.
    EXPECT_EQ(compact_at(schema_,
                         fmt::format("/$defs/root_class/properties/{}/x-quelt-kind", expected.field)),
              fmt::format("\"{}\"", expected.kind))
        << expected.field;
  }
}

// A registry turns into one object whose property names are the operation names. Setting both
// minProperties and maxProperties to 1 makes a valid value hold exactly one operation, such as an
// object with the single key add.
TEST_F(RulesSchema, ARegistryBecomesAnObjectOfOneOperation) {
  // In `add`, left and right are required while scale is not and has the default 1. `now` and
  // `pick` are compared whole, so an added kind or type annotation would fail those rows.
  expect_members(
      schema_,
      {
          {"/$defs/operation/type", R"("object")"},
          {"/$defs/operation/additionalProperties", "false"},
          {"/$defs/operation/minProperties", "1"},
          {"/$defs/operation/maxProperties", "1"},
          // An operation with fields is a class with annotated fields.
          {"/$defs/operation/properties/add/required", R"(["left","right"])"},
          {"/$defs/operation/properties/add/additionalProperties", "false"},
          {"/$defs/operation/properties/add/properties/scale",
           R"({"default":1,"type":"integer","x-quelt-kind":"value","x-quelt-type":"int"})"},
          {"/$defs/operation/properties/add/properties/left",
           R"({"$ref":"#/$defs/expression","x-quelt-kind":"expression",)"
           R"("x-quelt-type":"expression"})"},
          // An operation with a type is a definition, without annotations.
          {"/$defs/operation/properties/now",
           R"({"description":"The current time.","type":"null"})"},
          {"/$defs/operation/properties/pick",
           R"({"anyOf":[{"$ref":"#/$defs/item_class"},{"type":"string"}],"default":"first"})"},
      });
}

// Derives the schema of the "fragments" layer set as a specification. Here the same classes appear
// twice: complete, and as a relaxed twin under a fragment. prefix.
class FragmentsSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bundle = load_json_schema_fixture_bundle("fragments");
    ASSERT_TRUE(bundle.has_value());
    // DocumentClass::Root is what brings in the layer definition and the twins; the Project schema
    // above has neither.
    schema_ = derive_json_schema(*bundle, DocumentClass::Root);
  }
  JsonValue schema_;
};

// The file-level $ref leads to `layer`, which requires just the header fields quelt and type. The
// complete root_class stays among the definitions with its five required fields, so a composed
// specification can still be checked against it.
TEST_F(FragmentsSchema, TheRootIsOneLayerOfAChain) {
  expect_members(
      schema_, {
                   {"/$ref", R"("#/$defs/layer")"},
                   {"/title", R"("quelt 1.0 spec file")"},
                   {"/$defs/layer/required", R"(["quelt","type"])"},
                   {"/$defs/root_class/required", R"(["quelt","type","domain","input","columns"])"},
               });
  // Only the opening of the description is compared. The expected text stops at "Each field",
  // where the sentence that the project description also contains begins.
  const std::string description = testing::json_at(schema_, "/description")->as_string();
  EXPECT_TRUE(description.starts_with(
      "One file of the 1.0 spec type. A specification file may be one layer of an inheritance "
      "chain: the header is required in every layer, a root field it writes is complete there, "
      "and inside a member of input, windows, intermediates, columns or rows requiredness waits "
      "for the composed specification, which $defs/root_class checks (LAYER-4). Each field"))
      << description;
}

// The five fields are columns, rows and intermediates, which are lists and change in items, and
// windows and input, which are dicts and change in additionalProperties. `base` keeps pointing at
// dataset_class even though that class has a twin, because a root field outside the five must be
// complete in the layer that writes it. The annotations keep the original type name, without the
// prefix.
TEST_F(FragmentsSchema, OnlyTheFiveListFieldsOfTheLayerReferToTwins) {
  expect_members(
      schema_,
      {
          {"/$defs/layer/properties/columns/items/$ref", R"("#/$defs/fragment.column_entry")"},
          {"/$defs/layer/properties/rows/items/$ref", R"("#/$defs/fragment.row_class")"},
          {"/$defs/layer/properties/intermediates/items/$ref",
           R"("#/$defs/fragment.intermediate_class")"},
          {"/$defs/layer/properties/windows/additionalProperties/$ref",
           R"("#/$defs/fragment.window_class")"},
          {"/$defs/layer/properties/input/additionalProperties/$ref",
           R"("#/$defs/fragment.dataset_source")"},
          // A definition without a twin keeps its own name.
          {"/$defs/layer/properties/input/propertyNames/$ref", R"("#/$defs/identifier")"},
          {"/$defs/layer/properties/base/$ref", R"("#/$defs/dataset_class")"},
          {"/$defs/layer/properties/columns/x-quelt-type", R"("list[column_entry]")"},
          {"/$defs/layer/properties/columns/x-quelt-kind", R"("structure")"},
          // The full root keeps the full entries.
          {"/$defs/root_class/properties/columns/items/$ref", R"("#/$defs/column_entry")"},
      });
}

// A definition gets a twin when requiredness can matter somewhere below it. `expression` has one
// because it leads to operation; identifier, path_text and mapping_dict have none, and neither do
// the two roots, layer and root_class. The list is in name order, so the twins fall between
// expression and identifier.
TEST_F(FragmentsSchema, TwinsAreMadeForWhatReachesAnObject) {
  EXPECT_EQ(def_names(schema_), (std::vector<std::string>{"column_class",
                                                          "column_copy_class",
                                                          "column_entry",
                                                          "dataset_class",
                                                          "dataset_source",
                                                          "expression",
                                                          "fragment.column_class",
                                                          "fragment.column_copy_class",
                                                          "fragment.column_entry",
                                                          "fragment.dataset_class",
                                                          "fragment.dataset_source",
                                                          "fragment.expression",
                                                          "fragment.intermediate_class",
                                                          "fragment.operation",
                                                          "fragment.row_class",
                                                          "fragment.window_class",
                                                          "identifier",
                                                          "intermediate_class",
                                                          "layer",
                                                          "mapping_dict",
                                                          "operation",
                                                          "path_text",
                                                          "root_class",
                                                          "row_class",
                                                          "window_class"}));
}

// A twin keeps the field that says which entry it is, so an entry can be matched across layers:
// column_class goes from name and type to name alone. Where no such field exists, as in
// window_class, dataset_class or the neg operation, the required member disappears entirely.
TEST_F(FragmentsSchema, TwinsDropRequirednessButKeepTheIdentifyingFields) {
  // References inside a twin must lead to further twins, or full requiredness would return one
  // level down. The chain may be circular: fragment.expression refers to fragment.operation, whose
  // neg argument refers back to fragment.expression. Targets without a twin, such as path_text,
  // keep their plain name inside the twin.
  expect_members(
      schema_,
      {
          {"/$defs/column_class/required", R"(["name","type"])"},
          {"/$defs/fragment.column_class/required", R"(["name"])"},
          {"/$defs/fragment.column_copy_class/required", R"(["copy"])"},
          {"/$defs/fragment.row_class/required", R"(["id"])"},
          {"/$defs/fragment.intermediate_class/required", R"(["id"])"},
          {"/$defs/fragment.window_class/required", "<absent>"},
          {"/$defs/fragment.dataset_class/required", "<absent>"},
          {"/$defs/operation/properties/neg/required", R"(["arg"])"},
          {"/$defs/fragment.operation/properties/neg/required", "<absent>"},
          // References inside twins: to twins where there are any.
          {"/$defs/fragment.column_entry/anyOf",
           R"([{"$ref":"#/$defs/fragment.column_class"},)"
           R"({"$ref":"#/$defs/fragment.column_copy_class"}])"},
          {"/$defs/fragment.dataset_source/anyOf",
           R"([{"$ref":"#/$defs/path_text"},{"$ref":"#/$defs/fragment.dataset_class"}])"},
          {"/$defs/fragment.column_class/properties/derivation/$ref",
           R"("#/$defs/fragment.expression")"},
          {"/$defs/fragment.column_class/properties/map/$ref", R"("#/$defs/mapping_dict")"},
          {"/$defs/fragment.operation/properties/neg/properties/arg/$ref",
           R"("#/$defs/fragment.expression")"},
          {"/$defs/fragment.expression/anyOf/1/$ref", R"("#/$defs/fragment.operation")"},
          // A twin is otherwise rendered like its original.
          {"/$defs/fragment.column_class/properties/name",
           R"({"$ref":"#/$defs/identifier","x-quelt-kind":"identifier",)"
           R"("x-quelt-type":"identifier"})"},
          {"/$defs/fragment.operation/minProperties", "1"},
      });
}

}  // namespace
}  // namespace quelt
