/*
 * Runs check_schema_links on a small consuming specification and a list of offered producer
 * documents, and reduces the outcome to a list of strings. Accepted inputs, collected findings and
 * a limit error all take that one form, so a single table can compare them. The tests also fix the
 * order of the checks: limits come before findings, and types declared beside a link are reported
 * before the links themselves are read.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/producer_contract/schema_links.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"
#include "support/document_reading.h"
#include "support/verification_report.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

// The document is held by a shared pointer to const, so one parsed document can be shared but not
// changed through that pointer.
std::shared_ptr<const Document> document_of(const std::string& yaml) {
  return std::make_shared<const Document>(testing::YamlDocument(yaml).document());
}

// A producer with two columns, hence the "DM 2" in the accepted case. Its first line, with the
// newline, is exactly 11 characters long, and a case below cuts it off with substr(11) to put
// another domain in its place. A change to that line has to be matched there.
const std::string kDm =
    "domain: DM\ncolumns:\n  - {name: USUBJID, type: str, label: Subject}\n"
    "  - {name: AGE, type: int, label: Age}\noutput: {path: dm.csv, columns: [USUBJID, AGE]}\n";

// The accepted inputs, or the failure: its diagnostics, or its error text.
std::vector<std::string> links_outcome(const std::string& input_section,
                                       std::vector<contract::ProducerLink> offered) {
  // The section is placed directly under "input:", so each of its lines needs an indent of two
  // spaces.
  const auto document = document_of("domain: AD\ninput:\n" + input_section);
  // The consuming specification is known as ad.yaml here. An input whose schema is ad.yaml
  // therefore points back at its own reader and is reported as self_reference.
  const auto checked =
      check_schema_links(*document, contract::ProducerLinks{"ad.yaml", std::move(offered)});
  if (checked) {
    std::vector<std::string> accepted;
    // Each accepted input is written as its name and the number of columns in its schema, which
    // shows that the producer was really read.
    for (const LinkedInputSchema& linked : *checked) {
      accepted.push_back(linked.input + " " + std::to_string(linked.schema->columns.size()));
    }
    return accepted;
  }
  if (const auto* findings = std::get_if<contract_error::Findings>(&checked.error())) {
    return testing::describe_diagnostics(collect_preflight_diagnostics(findings->findings));
  }
  // A failure that is not a set of findings has to hold a SpecError; std::get throws for anything
  // else, which fails the test.
  return {testing::spec_error_text(std::get<SpecError>(checked.error()))};
}

contract::ProducerLink link(std::string dataset, std::string producer, const std::string& yaml) {
  return contract::ProducerLink{std::move(dataset), std::move(producer), document_of(yaml)};
}

TEST(SchemaLinks, AcceptedLinksAndEveryLinkProblemTogether) {
  struct Case {
    const char* shows;
    std::string inputs;
    std::vector<contract::ProducerLink> links;
    std::vector<std::string> expected;
  };
  // Two independent faults in one producer: the label of A is empty, and the output lists Z, which
  // no column declares. Both are expected for input F, so the first fault must not hide the
  // second.
  const std::string two_faults =
      "domain: DM\ncolumns:\n  - {name: A, type: str, label: ''}\n"
      "output: {path: dm.csv, columns: [A, Z]}\n";
  // In the long case, D and E name the same producer, but E's document has another domain; the
  // contradiction is reported at E and D stays without a finding. B is offered twice and gives one
  // finding, not two. In the case with types, no links are offered, yet no missing_metadata
  // appears, which shows the early stop. An empty types mapping is still reported, with blank
  // field and type.
  const std::vector<Case> cases = {
      {"two inputs on one producer that reads the same",
       "  DM: {path: dm.csv, schema: dm.yaml}\n  DM2: {path: dm2.csv, schema: dm.yaml}\n",
       {link("DM", "dm.yaml", kDm), link("DM2", "dm.yaml", kDm)},
       {"DM 2", "DM2 2"}},
      {"missing, duplicate, self, contradictory, faulty and undeclared links",
       "  A: {path: a.csv, schema: a.yaml}\n  B: {path: b.csv, schema: b.yaml}\n"
       "  C: {path: c.csv, schema: ad.yaml}\n  D: {path: d.csv, schema: dm.yaml}\n"
       "  E: {path: e.csv, schema: dm.yaml}\n  F: {path: f.csv, schema: f.yaml}\n"
       "  G: {path: g.csv, schema: null}\n",
       {link("B", "b.yaml", kDm), link("B", "b.yaml", kDm), link("C", "ad.yaml", "{}"),
        link("D", "dm.yaml", kDm), link("E", "dm.yaml", "domain: XX\n" + kDm.substr(11)),
        link("F", "f.yaml", two_faults), link("G", "g.yaml", kDm)},
       {R"(ProducerInvalidContract at input.A.schema {"dataset":"A","reason":"missing_metadata"})",
        R"(ProducerInvalidContract at input.B.schema {"dataset":"B","reason":"duplicate_metadata"})",
        R"(ProducerInvalidContract at input.C.schema {"dataset":"C","reason":"self_reference"})",
        R"(ProducerInvalidContract at input.E.schema {"dataset":"E","reason":"contradictory_metadata"})",
        R"(ProducerInvalidContract at input.F.schema.columns.A.label {"dataset":"F","field":"A","reason":"label"})",
        R"(ProducerInvalidContract at input.F.schema.output.columns[1] {"dataset":"F","declarations":0,"field":"Z"})",
        R"(ProducerInvalidContract at input.G.schema {"dataset":"G","reason":"undeclared_metadata"})"}},
      {"types beside a link stop the build before any link is read",
       "  DM: {path: dm.csv, schema: dm.yaml, types: {}}\n"
       "  VS: {path: vs.csv, schema: vs.yaml, types: {VSSEQ: int}}\n",
       {},
       {R"(ProducerRedundantSourceType at input.DM.types {"dataset":"DM","field":"","type":""})",
        R"(ProducerRedundantSourceType at input.VS.types.VSSEQ {"dataset":"VS","field":"VSSEQ","type":"int"})"}},
      {"a producer with a copy entry names the entry it cannot read",
       "  DM: {path: dm.csv, schema: dm.yaml}\n",
       {link("DM", "dm.yaml",
             "domain: DM\ncolumns:\n  - copy: {dataset: up, columns: [A]}\n"
             "output: {path: dm.csv, columns: [A]}\n")},
       {R"(ProducerInvalidContract at input.DM.schema {"dataset":"DM","entry":"columns[0]","problem":"no text name","reason":"unreadable"})"}},
  };
  for (const Case& c : cases) EXPECT_EQ(links_outcome(c.inputs, c.links), c.expected) << c.shows;
}

TEST(SchemaLinks, LimitsComeFirst) {
  // Seventeen links for X, which the specification doesn't even declare. The limit of 16 has to
  // answer before the duplicate and undeclared findings that these links would otherwise bring.
  std::vector<contract::ProducerLink> seventeen;
  for (int index = 0; index < 17; ++index) seventeen.push_back(link("X", "x.yaml", kDm));
  EXPECT_EQ(links_outcome("  DM: {path: dm.csv}\n", seventeen),
            std::vector<std::string>{"Limit(inputs, 16, 17, -)"});
  // The same limit from the other side: seventeen declared inputs, I0 to I16, with no link
  // offered.
  std::string many;
  for (int index = 0; index < 17; ++index)
    many += "  I" + std::to_string(index) + ": {path: a.csv}\n";
  EXPECT_EQ(links_outcome(many, {}), std::vector<std::string>{"Limit(inputs, 16, 17, -)"});
  // An input written as a list instead of a mapping gives neither an accepted schema nor a finding
  // here.
  EXPECT_EQ(links_outcome("  DM: [x]\n", {}), std::vector<std::string>{});
}

}  // namespace
}  // namespace quelt
