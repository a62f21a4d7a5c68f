/*
 * Decodes YAML function files into definitions and checks both outcomes: the fields of a good
 * document, and the full list of findings for a bad one. The good document is decoded with its
 * source map, so that the positions stored beside the values can be compared with those of the
 * YAML nodes. The bad ones are made by function_yaml, which changes single fields of a base
 * document that a test of its own shows to be good. The table then compares whole lists of
 * findings, so a finding too many, too few or out of order fails.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/function_definition/function_definition.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

using testing::ExpectedFinding;
using testing::resolve;
using testing::YamlDocument;
using Kind = DecodeFindingKind;

// The document mixes what the assertions need: a parameter without a default, one with a date and
// one with null, an argument that no parameter declares, and an integer result for a function
// returning float. The decoder accepts all of it, as comparing cases with the declaration is left
// to the checks.
constexpr std::string_view kFunction = R"(quelt: '1.0'
type: function
name: dose_per_kg
description: Dose per kilogram of body weight.
params:
  - {name: dose, type: float, required: true, accepts_missing: false}
  - {name: start, type: date, required: false, accepts_missing: true, default: 2024-01-01}
  - {name: note, type: str, required: false, accepts_missing: true, default: null}
returns: float
may_return_missing: true
comparison_decimals: 6
implementations:
  r: quelt.dose::dose_per_kg
  python: quelt_dose.dose_per_kg
tests:
  - id: normal
    covers: [normal, 'default:start']
    args: {dose: 10.5, start: 2024-02-29, other: 2024-03-01}
    result: 1
  - id: missing
    covers: []
    args: {}
    result: null
)";

TEST(FunctionDefinition, DecodesEveryFieldWithItsPathAndPosition) {
  const YamlDocument doc(kFunction);
  // The source map is what gives the decoded fields their positions. The later tests decode
  // without one, as they look only at success or at the findings.
  auto decoded = decode_function_definition_document(doc.document(), &doc.source_map());
  ASSERT_TRUE(decoded.has_value());
  const FunctionDefinition& f = *decoded;
  // The paths in the definition are read through its own arena, so a stored path has to be
  // rendered together with the definition it came from.
  const SpecPathArena& paths = f.paths;
  EXPECT_EQ(f.language.version, "1.0");
  EXPECT_EQ(f.name.text, "dose_per_kg");
  EXPECT_EQ(f.name.position, doc.position({"name"}));
  EXPECT_EQ(f.description.text, "Dose per kilogram of body weight.");
  // The result type is a ColumnType while parameter types are ValueKind, so the two accept
  // different words: bool is a parameter type but, as the table further down shows, not a result
  // type.
  EXPECT_EQ(f.returns, ColumnType::Float);
  EXPECT_TRUE(f.may_return_missing);
  EXPECT_EQ(f.comparison_decimals, 6);
  EXPECT_EQ(render_spec_path(paths, f.params_location.path), "params");

  ASSERT_EQ(f.parameters.size(), 3u);
  EXPECT_EQ(f.parameters[0].name.text, "dose");
  EXPECT_EQ(render_spec_path(paths, f.parameters[0].name.path), "params[0].name");
  EXPECT_EQ(f.parameters[0].type, ValueKind::Float);
  EXPECT_TRUE(f.parameters[0].required);
  EXPECT_FALSE(f.parameters[0].accepts_missing);
  // The optional is empty only because the key is absent. The checks depend on telling this apart
  // from a null default: an optional parameter without a default is missing_parameter_default, one
  // with a null it does not accept is invalid_parameter_default.
  EXPECT_EQ(f.parameters[0].default_value, std::nullopt);
  EXPECT_EQ(f.parameters[1].type, ValueKind::Date);
  // The declared type turns the literal into a calendar date. Under a parameter of type str the
  // same characters would have to stay text.
  EXPECT_EQ(f.parameters[1].default_value, OwnedCell(CalendarDate{2024, 1, 1}));
  EXPECT_EQ(render_spec_path(paths, f.parameters[1].location.path), "params[1]");
  EXPECT_EQ(f.parameters[1].location.position, doc.position({"params", 1}));
  // A null default is present and missing.
  EXPECT_EQ(f.parameters[2].default_value, OwnedCell(Missing{}));

  // Implementations keep document order.
  ASSERT_EQ(f.implementations.size(), 2u);
  EXPECT_EQ(f.implementations[0].language, HostLanguage::R);
  // The callable is kept as plain text here. Whether it has the form its language needs is decided
  // by the checks, not by decoding.
  EXPECT_EQ(f.implementations[0].callable, "quelt.dose::dose_per_kg");
  EXPECT_EQ(render_spec_path(paths, f.implementations[0].path), "implementations.r");
  EXPECT_EQ(f.implementations[0].position, doc.position({"implementations", "r"}));
  EXPECT_EQ(f.implementations[1].language, HostLanguage::Python);
  EXPECT_EQ(f.implementations[1].callable, "quelt_dose.dose_per_kg");

  ASSERT_EQ(f.tests.size(), 2u);
  const FunctionTestCase& normal = f.tests[0];
  EXPECT_EQ(normal.id.text, "normal");
  EXPECT_EQ(render_spec_path(paths, normal.id.path), "tests[0].id");
  EXPECT_EQ(render_spec_path(paths, normal.covers_location.path), "tests[0].covers");
  ASSERT_EQ(normal.covers.size(), 2u);
  // The claim stays one string. Decoding does not split it at the colon or look up the parameter
  // start.
  EXPECT_EQ(normal.covers[1].tag, "default:start");
  EXPECT_EQ(render_spec_path(paths, normal.covers[1].location.path), "tests[0].covers[1]");
  EXPECT_EQ(normal.covers[1].location.position, doc.position({"tests", 0, "covers", 1}));
  ASSERT_EQ(normal.args.size(), 3u);
  EXPECT_EQ(normal.args[0].name, "dose");
  EXPECT_EQ(normal.args[0].value, OwnedCell(10.5));
  EXPECT_EQ(render_spec_path(paths, normal.args[0].location.path), "tests[0].args.dose");
  // An argument is addressed by its name in the mapping, unlike claims and parameters, which are
  // addressed by index.
  EXPECT_EQ(normal.args[0].location.position, doc.position({"tests", 0, "args", "dose"}));
  // Typed by the parameter of that name; a name no parameter has keeps the
  // literal's own kind.
  EXPECT_EQ(normal.args[1].value, OwnedCell(CalendarDate{2024, 2, 29}));
  EXPECT_EQ(normal.args[2].value, OwnedCell(std::string("2024-03-01")));
  // The result is read for float but not converted: the checks compare.
  EXPECT_EQ(normal.result, OwnedCell(std::int64_t{1}));
  EXPECT_EQ(render_spec_path(paths, f.tests[1].location.path), "tests[1]");
  // A null result is a missing value that is present in the document. Leaving the key out is a
  // finding instead, as the table below shows.
  EXPECT_EQ(f.tests[1].result, OwnedCell(Missing{}));
  EXPECT_TRUE(f.tests[1].covers.empty());
  EXPECT_TRUE(f.tests[1].args.empty());
}

// A valid function file with some top-level values replaced (nullopt drops
// the key).
std::string function_yaml(const std::map<std::string, std::optional<std::string>>& changes) {
  // An array keeps the fields in this order in the text, which the sorted map of changes would not
  // do.
  const std::pair<std::string, std::string> fields[] = {
      {"quelt", "'1.0'"},
      {"type", "function"},
      {"name", "f"},
      {"description", "d"},
      {"params", "[{name: x, type: date, required: true, accepts_missing: false}]"},
      {"returns", "int"},
      {"may_return_missing", "false"},
      {"comparison_decimals", "6"},
      {"implementations", "{python: m.f}"},
      {"tests", "[{id: t, covers: [normal], args: {x: 2024-01-01}, result: 1}]"},
  };
  std::string yaml;
  for (const auto& [key, value] : fields) {
    // There are three outcomes: a key without a change keeps its base value, a key with text gets
    // that text, and a key mapped to nullopt matches neither branch and is left out. Changes are
    // looked up by the names above, so a change under a name not listed there has no effect.
    const auto change = changes.find(key);
    if (change == changes.end()) {
      yaml += key + ": " + value + "\n";
    } else if (change->second) {
      yaml += key + ": " + *change->second + "\n";
    }
  }
  return yaml;
}

// The table below changes this base, so its findings can be blamed on the change only as long as
// the base itself decodes.
TEST(FunctionDefinition, TheBaseDocumentDecodes) {
  const YamlDocument doc(function_yaml({}));
  EXPECT_TRUE(decode_function_definition_document(doc.document()).has_value());
}

TEST(FunctionDefinition, ReportsEveryFindingInReadingOrder) {
  struct Case {
    std::map<std::string, std::optional<std::string>> changes;
    // An expected finding gives the rendered field path first and then the YAML node it points at.
    // For an absent key that node is the mapping that should hold it: an absent name points at the
    // root, written {}, and an absent params[0].type at {params, 0}. Rows about a bad mapping key,
    // such as julia, set the last flag, and a key that is no string is addressed by its index, as
    // in {implementations, 0}.
    std::vector<ExpectedFinding> findings;
  };
  // Some rows give more findings than they have mistakes. With returns set to 3, one finding says
  // the node is no word and another that no type was recognised, the second placed at the root.
  // The parameter 7 is no mapping, so it gives the same five findings as an empty one, two of them
  // for its type; default is not among them, as it may be absent. 9223372036854775808 is one more
  // than a 64-bit signed integer holds and is reported with its text, while four is not an integer
  // at all. Most rows that break params also empty tests, which keeps the base argument x out of
  // the result.
  const Case cases[] = {
      {{{"quelt", std::nullopt}}, {{"quelt", {}}}},
      {{{"quelt", "1"}}, {{"quelt", {"quelt"}}}},
      {{{"name", std::nullopt}, {"description", "[d]"}},
       {{"name", {}}, {"description", {"description"}}}},
      // "bool" is no result type; a missing word counts twice.
      {{{"returns", "bool"}}, {{"returns", {}}}},
      {{{"returns", std::nullopt}}, {{"returns", {}}, {"returns", {}}}},
      {{{"returns", "3"}}, {{"returns", {"returns"}}, {"returns", {}}}},
      {{{"may_return_missing", std::nullopt}}, {{"may_return_missing", {}}}},
      {{{"may_return_missing", "'no'"}}, {{"may_return_missing", {"may_return_missing"}}}},
      {{{"comparison_decimals", "9223372036854775808"}},
       {{"comparison_decimals", {"comparison_decimals"}, Kind::BadInteger, "9223372036854775808"}}},
      {{{"comparison_decimals", "four"}}, {{"comparison_decimals", {"comparison_decimals"}}}},
      {{{"comparison_decimals", "{date: 2024-01-01}"}},
       {{"comparison_decimals", {"comparison_decimals"}}}},
      {{{"comparison_decimals", std::nullopt}}, {{"comparison_decimals", {}}}},
      {{{"implementations", std::nullopt}}, {{"implementations", {}}}},
      {{{"implementations", "[m.f]"}}, {{"implementations", {"implementations"}}}},
      {{{"implementations", "{julia: f}"}},
       {{"implementations.julia", {"implementations", "julia"}, Kind::InvalidField, {}, true}}},
      {{{"implementations", "{'': f}"}},
       {{"implementations.", {"implementations", ""}, Kind::InvalidField, {}, true}}},
      {{{"implementations", "{1: f, r: g}"}},
       {{"implementations", {"implementations", 0}, Kind::InvalidField, {}, true},
        {"implementations.", {"implementations", 0}, Kind::InvalidField, {}, true}}},
      {{{"implementations", "{r: 5}"}}, {{"implementations.r", {"implementations", "r"}}}},
      {{{"params", std::nullopt}, {"tests", "[]"}}, {{"params", {}}}},
      {{{"params", "{}"}, {"tests", "[]"}}, {{"params", {"params"}}}},
      {{{"tests", std::nullopt}}, {{"tests", {}}}},
      {{{"tests", "5"}}, {{"tests", {"tests"}}}},
      // Parameters.
      {{{"params", "[{name: 1, required: 'yes', accepts_missing: false}]"}, {"tests", "[]"}},
       {{"params[0].name", {"params", 0, "name"}},
        {"params[0].type", {"params", 0}},
        {"params[0].type", {"params", 0}},
        {"params[0].required", {"params", 0, "required"}}}},
      {{{"params", "[{name: x, type: boolean, required: true}]"}, {"tests", "[]"}},
       {{"params[0].type", {"params", 0}}, {"params[0].accepts_missing", {"params", 0}}}},
      {{{"params",
         "[{name: x, type: date, required: false, accepts_missing: false, default: 2024-02-30}]"},
        {"tests", "[]"}},
       {{"params[0].default", {"params", 0, "default"}, Kind::BadDate, "2024-02-30"}}},
      // With its type unread, a default is read for no type at all.
      {{{"params",
         "[{name: x, type: day, required: false, accepts_missing: false, default: 2024-02-30}]"},
        {"tests", "[]"}},
       {{"params[0].type", {"params", 0}}}},
      {{{"params", "[{name: x, type: int, required: false, accepts_missing: false, default: [1]}]"},
        {"tests", "[]"}},
       {{"params[0].default", {"params", 0, "default"}}}},
      {{{"params", "[7]"}, {"tests", "[]"}},
       {{"params[0].name", {"params", 0}},
        {"params[0].type", {"params", 0}},
        {"params[0].type", {"params", 0}},
        {"params[0].required", {"params", 0}},
        {"params[0].accepts_missing", {"params", 0}}}},
      // Test cases.
      {{{"tests", "[{args: {x: 2024-01-01}}]"}},
       {{"tests[0].id", {"tests", 0}},
        {"tests[0].covers", {"tests", 0}},
        {"tests[0].result", {"tests", 0}}}},
      {{{"tests", "[{id: t, covers: normal, args: [], result: 1}]"}},
       {{"tests[0].covers", {"tests", 0, "covers"}}, {"tests[0].args", {"tests", 0, "args"}}}},
      {{{"tests", "[{id: t, covers: [normal, 5, [x]], result: 1}]"}},
       {{"tests[0].covers[1]", {"tests", 0, "covers", 1}},
        {"tests[0].covers[2]", {"tests", 0, "covers", 2}},
        {"tests[0].args", {"tests", 0}}}},
      {{{"tests",
         "[{id: t, covers: [], args: {x: 2024-13-01, y: {date: 2024-13-01}}, result: 1}]"}},
       {{"tests[0].args.x", {"tests", 0, "args", "x"}, Kind::BadDate, "2024-13-01"},
        // A mapping is no value where a type could be declared.
        {"tests[0].args.y", {"tests", 0, "args", "y"}}}},
      {{{"tests", "[{id: t, covers: [], args: {1: 2024-13-01}, result: 1}]"}},
       {{"tests[0].args", {"tests", 0, "args", 0}, Kind::InvalidField, {}, true}}},
      {{{"returns", "datetime"}, {"tests", "[{id: t, covers: [], args: {}, result: 2024-01-01}]"}},
       {{"tests[0].result", {"tests", 0, "result"}, Kind::BadDateTime, "2024-01-01"}}},
      {{{"tests", "[{id: t, covers: [], args: {}, result: {date: 2024-01-01}}]"}},
       {{"tests[0].result", {"tests", 0, "result"}}}},
      // Findings follow the reading order of the fields and their items.
      {{{"name", std::nullopt},
        {"params", "[{name: x, type: date, required: true}]"},
        {"returns", "bool"},
        {"tests", "[{id: t, covers: [], args: {x: 2024-02-30}}]"}},
       {{"name", {}},
        {"params[0].accepts_missing", {"params", 0}},
        {"returns", {}},
        {"tests[0].args.x", {"tests", 0, "args", "x"}, Kind::BadDate, "2024-02-30"},
        {"tests[0].result", {"tests", 0}}}},
  };
  for (const Case& c : cases) {
    const std::string yaml = function_yaml(c.changes);
    const YamlDocument doc(yaml);
    auto decoded = decode_function_definition_document(doc.document());
    // The assertion has to stop the test here, because the next line reads error(), which must not
    // be read from a result that holds a value.
    ASSERT_FALSE(decoded.has_value()) << yaml;
    // The same YamlDocument that was decoded is needed to resolve the expected findings, since
    // they name its nodes by path.
    EXPECT_EQ(decoded.error(), resolve(doc, c.findings)) << yaml;
  }
}

}  // namespace
}  // namespace quelt
