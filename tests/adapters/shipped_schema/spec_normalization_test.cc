// Specification documents validated and normalised against the specification
// layers: the written documents are valid, the declared defaults are valid
// values of their own types, and every shorthand comes out in its long form
// with the defaults of that form.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "core/diagnostic/catalogue.h"
#include "core/document/path_render.h"
#include "core/schema/validation.h"
#include "core/schema/versioned_layer.h"
#include "support/spec_layer_set.h"

namespace quelt {
namespace {

// Reads and decodes one fixture and hands the document to the caller by value. The checks are
// EXPECT ones because the fatal ASSERT macros can only be used in functions returning void.
Document fixture_document(const std::string& name) {
  // Binary mode passes the bytes to the decoder as they are stored, with no line-ending
  // translation on any platform.
  std::ifstream in(std::string(QUELT_FIXTURES) + "/spec_layers/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream text;
  text << in.rdbuf();
  auto decoded = decode_yaml_document(text.str());
  EXPECT_TRUE(decoded.has_value()) << name;
  // After a decoding failure has been recorded, an empty mapping stands in, so the caller still
  // receives a document and the test can go on to report what follows.
  if (!decoded) return std::move(decode_yaml_document("{}")->document);
  return std::move(decoded->document);
}

// Gives failure messages their text: one line per finding, with kind and path. For the other
// alternatives of the variant only the index is shown, so "failure 1" means the second
// alternative.
std::string describe(const VersionedLayerFailure& failure) {
  if (const auto* found = std::get_if<VersionedLayerFindings>(&failure)) {
    std::string text;
    for (const ValidationFinding& finding : found->findings) {
      text += std::string(diagnostic_kind_name(finding.kind)) + " at " + finding.path + "\n";
    }
    return text;
  }
  return "failure " + std::to_string(failure.index());
}

// The node at a path of mapping keys and list positions ("columns", "0",
// "derivation"), or nothing.
std::optional<std::uint64_t> node_at(const Document& document,
                                     const std::vector<std::string>& path) {
  // Starts at the root, so an empty path yields the root itself. Each step then replaces the
  // current node number by that of a child, or ends the search.
  std::uint64_t at = document.root();
  for (const std::string& step : path) {
    const DocumentNode& node = document.node(at);
    if (node.kind() == DocumentNodeKind::Sequence) {
      // The step must be a number when the current node is a sequence; std::stoul throws on text
      // that does not start with one. A position past the end is reported as nothing.
      const std::size_t position = std::stoul(step);
      if (position >= node.items().size()) return std::nullopt;
      at = node.items()[position];
      continue;
    }
    // A scalar has no children, so a path with steps left over at this point leads nowhere.
    if (node.kind() != DocumentNodeKind::Mapping) return std::nullopt;
    bool found = false;
    for (const MappingEntry& entry : node.entries()) {
      const DocumentNode& key = document.node(entry.key);
      // Keys that are not text are passed over, and the kind is tested before the text is read.
      // The first entry with a matching key is taken.
      if (key.kind() == DocumentNodeKind::Text && key.text_value() == step) {
        at = entry.value;
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  return at;
}

// A missing node comes back as the text <absent> instead of failing here, so the caller's
// comparison shows it next to the long form that was expected.
std::string literal_at(const Document& document, const std::vector<std::string>& path) {
  const std::optional<std::uint64_t> node = node_at(document, path);
  if (!node) return "<absent>";
  std::string out;
  EXPECT_TRUE(render_node_literal(out, document.nodes(), *node, true, 0));
  return out;
}

TEST(SpecNormalization, DeclaredDefaultsAreValuesOfTheirOwnTypes) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  const DefaultCheckResult checked = check_shipped_defaults(bundle);
  ASSERT_TRUE(checked.has_value());
  // The check returns a list of definitions with invalid defaults, which should be empty. Each is
  // reported by name without stopping, so one run shows them all.
  for (const DefaultFindings& invalid : *checked) {
    ADD_FAILURE() << "invalid default of " << bundle.definition(invalid.definition).name;
  }
}

TEST(SpecNormalization, WrittenSpecificationsValidateWithoutFindings) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  for (const std::string name :
       {"minimal_spec.yaml", "lookups_spec.yaml", "operations_spec.yaml"}) {
    const Document document = fixture_document(name);
    const NormalizedOutcome outcome = validate_against_layer(bundle, document);
    // The findings are added to the message, since a bare false would not tell which part of the
    // fixture was refused.
    EXPECT_TRUE(outcome.has_value()) << name << "\n" << (outcome ? "" : describe(outcome.error()));
  }
}

// A shorthand's long form holds the shorthand field first, then the filled
// defaults in class order; a mapping written out keeps class order.
TEST(SpecNormalization, ShorthandsComeOutInTheirLongForms) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  struct Case {
    std::string fixture;
    std::vector<std::string> path;
    std::string long_form;
  };
  // Rows with the same fixture stand together because the loop reloads whenever the name changes.
  // The submission row of lookups_spec.yaml shows defaults falling into class order: has_no_data
  // comes before the written label, and reference_data between repeating and comment. Where a
  // fixture writes a defaulted field, its value stays, as with 'desc' for AESEQ, which also shows
  // nulls appearing only where written.
  const std::vector<Case> cases = {
      {"minimal_spec.yaml",
       {"input", "dm"},
       "{'path': 'raw/dm.csv', 'relative_to': 'declaring', 'empty_string': 'missing'}"},
      {"minimal_spec.yaml",
       {"output"},
       "{'path': 'out/dm.csv', 'relative_to': 'declaring', 'columns': ['USUBJID', 'AGE']}"},
      {"minimal_spec.yaml", {"columns", "0", "derivation"}, "{'value': 'dm.USUBJID'}"},
      {"minimal_spec.yaml", {"columns", "1", "derivation"}, "{'value': 42}"},
      {"lookups_spec.yaml",
       {"output", "order_by"},
       "[{'variable': 'USUBJID', 'direction': 'asc'}, "
       "{'variable': 'AESEQ', 'direction': 'desc', 'nulls': 'last'}]"},
      {"lookups_spec.yaml",
       {"intermediates", "0", "verifications", "0"},
       "{'unique': {'columns': ['USUBJID', 'EXSEQ'], 'severity': 'error'}}"},
      {"lookups_spec.yaml",
       {"verifications", "0"},
       "{'unique': {'id': 'UNIQUE_EVENT', 'columns': ['USUBJID', 'AESEQ'], 'severity': "
       "'error'}}"},
      {"lookups_spec.yaml", {"columns", "1", "verifications", "0"}, "'not_missing'"},
      {"lookups_spec.yaml",
       {"columns", "1", "verifications", "1"},
       "{'range': {'min': 1, 'severity': 'warning'}}"},
      {"lookups_spec.yaml",
       {"columns", "2", "submission", "method"},
       "{'description': 'Coded with the sponsor dictionary.', 'type': 'Computation'}"},
      {"lookups_spec.yaml",
       {"columns", "2", "submission", "comment", "documents"},
       "[{'document': 'sap'}, {'document': 'crf', 'pages': {'type': 'PhysicalRef', "
       "'refs': '12 13'}}]"},
      {"lookups_spec.yaml",
       {"columns", "2", "submission", "value_level", "0", "where"},
       "{'AETERM': {'values': ['HEADACHE', 'MIGRAINE']}}"},
      {"lookups_spec.yaml",
       {"submission", "comment"},
       "{'text': 'Derived from the collected adverse events.'}"},
      {"lookups_spec.yaml",
       {"submission"},
       "{'has_no_data': False, 'label': 'Adverse Events', 'class': 'EVENTS', "
       "'structure': 'One record per adverse event per subject', 'repeating': True, "
       "'reference_data': False, 'comment': {'text': 'Derived from the collected adverse "
       "events.'}}"},
      {"lookups_spec.yaml", {"intermediates", "1", "derivations", "DOSE_TEXT"}, "'EXDOSE'"},
      {"operations_spec.yaml",
       {"columns", "0", "derivation"},
       "{'value': {'flag': {'condition': \"ARMCD != 'SCRNFAIL'\", 'true_value': 'Y'}}}"},
      {"operations_spec.yaml",
       {"columns", "1", "derivation", "value", "flag"},
       "{'condition': 'AGE >= 65', 'true_value': 'Y', 'false_value': 'N', 'missing': 'U'}"},
      {"operations_spec.yaml",
       {"columns", "3", "derivation", "value", "mapping", "source"},
       "{'variable': 'RACE'}"},
      {"operations_spec.yaml",
       {"columns", "4", "derivation", "value", "mapping", "case_sensitive"},
       "True"},
      {"operations_spec.yaml", {"columns", "5", "derivation", "value", "cut", "closed"}, "'left'"},
      {"operations_spec.yaml",
       {"columns", "6", "derivation", "value"},
       "{'str_template': {'template': '{STUDYID}-{USUBJID}'}}"},
      {"operations_spec.yaml",
       {"columns", "11", "derivation", "value", "diff", "closed"},
       "'both'"},
      {"operations_spec.yaml",
       {"columns", "15", "derivation", "value"},
       "{'aggregate': {'expr': 'MAX(VSSTRESN)'}}"},
      {"operations_spec.yaml",
       {"columns", "17", "derivation", "value", "locf", "include_current"},
       "True"},
      {"operations_spec.yaml",
       {"columns", "18", "derivation", "value"},
       "{'rank': {'method': 'dense'}}"},
      {"operations_spec.yaml",
       {"columns", "19", "derivation", "value"},
       "{'odm': {'item': 'odm.IC.CONSENT'}}"},
      {"operations_spec.yaml",
       {"columns", "23", "derivation", "value", "first_available", "sources"},
       "[{'variable': 'vs.VSORRES'}, {'variable': 'dm.RACE', 'filter': \"RACE != ''\"}]"},
  };
  std::string loaded_fixture;
  std::optional<NormalizedDocument> normalized;
  for (const Case& c : cases) {
    // Keeps the last normalised document across cases, so consecutive rows of one fixture are
    // validated once. Rows in mixed order would still give right results, at the cost of repeated
    // loading.
    if (c.fixture != loaded_fixture) {
      loaded_fixture = c.fixture;
      NormalizedOutcome outcome = validate_against_layer(bundle, fixture_document(c.fixture));
      // Fatal, because the next line dereferences the outcome, and the remaining cases would have
      // no document to look into.
      ASSERT_TRUE(outcome.has_value()) << c.fixture;
      normalized = std::move(*outcome);
    }
    std::string where = c.fixture;
    // Builds a label such as lookups_spec.yaml.columns.1.verifications.0, which tells rows of the
    // same fixture apart in a failure.
    for (const std::string& step : c.path) where += "." + step;
    EXPECT_EQ(literal_at(normalized->document, c.path), c.long_form) << where;
  }
}

// An operation whose argument mapping omits its defaulted fields receives
// them; one that writes them keeps what it wrote.
TEST(SpecNormalization, OperationsReceiveTheirDeclaredDefaults) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  // The text stops right after "derivation: ", so each case's flow mapping continues that line as
  // the derivation of the only column, A.
  const std::string head =
      "quelt: \"1.0\"\ntype: spec\ndomain: X\nkeys: [A]\ninput: {x: x.csv}\n"
      "output: {path: o.csv, columns: [A]}\ncolumns:\n  - name: A\n    type: str\n"
      "    derivation: ";
  struct Case {
    std::string derivation;
    std::string long_form;
  };
  // The rank row shows that an empty argument mapping still receives its default. The impute,
  // shift and case rows go the other way: what was written comes out unchanged, with nothing added
  // for the optional arguments left out.
  const std::vector<Case> cases = {
      {"{baseline_flag: {date: D, reference: R, source: S}}",
       "{'baseline_flag': {'date': 'D', 'reference': 'R', 'source': 'S', 'inclusive': True}}"},
      {"{imputation_flag: {source: S, part: date}}",
       "{'imputation_flag': {'source': 'S', 'part': 'date', 'seconds_collected': True}}"},
      {"{function: {name: f}}", "{'function': {'name': 'f', 'args': {}}}"},
      {"{str_extract: {source: S, pattern: x}}",
       "{'str_extract': {'source': 'S', 'pattern': 'x', 'group': 0}}"},
      {"{rank: {}}", "{'rank': {'method': 'competition'}}"},
      {"{diff: {type: date, start: S, end: E, unit: day}}",
       "{'diff': {'type': 'date', 'start': 'S', 'end': 'E', 'unit': 'day', 'closed': 'right'}}"},
      {"{impute: {type: date, source: S, day: last}}",
       "{'impute': {'type': 'date', 'source': 'S', 'day': 'last'}}"},
      {"{shift: {type: date, source: S, days: -3}}",
       "{'shift': {'type': 'date', 'source': 'S', 'days': -3}}"},
      {"{case: [{when: A, then: 1}, {otherwise: 0}]}",
       "{'case': [{'when': 'A', 'then': 1}, {'otherwise': 0}]}"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_yaml_document(head + c.derivation + "\n");
    ASSERT_TRUE(decoded.has_value()) << c.derivation;
    NormalizedOutcome outcome = validate_against_layer(bundle, decoded->document);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful outcome.
    ASSERT_TRUE(outcome.has_value()) << c.derivation << "\n" << describe(outcome.error());
    // The path ends in value because the derivation is itself a shorthand: the written operation
    // is wrapped as the value field of the long form, and the operation's own mapping lies one
    // level below derivation.
    EXPECT_EQ(literal_at(outcome->document, {"columns", "0", "derivation", "value"}), c.long_form)
        << c.derivation;
  }
}

}  // namespace
}  // namespace quelt
