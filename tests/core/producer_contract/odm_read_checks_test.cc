/*
 * Checks where a specification may read ODM items and which names the filters of those reads may
 * use. odm_specification puts a fixed header before each body, and read_findings turns the outcome
 * of check_odm_reads into a list of texts, so a refusal and a set of findings compare in the same
 * way. The last test also covers collect_odm_input_set, which gathers the dataset names that odm
 * reads mention.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/producer_contract/odm_read_checks.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"
#include "support/document_reading.h"
#include "support/front_end_report.h"
#include "support/verification_report.h"

namespace quelt {
namespace {

Specification odm_specification(const std::string& body) {
  // The header makes A the only key, which is why the bodies define a column A.
  return testing::decode_specification_text("quelt: \"1.0\"\ntype: spec\ndomain: AE\nkeys: [A]\n" +
                                            body);
}

std::vector<std::string> read_findings(const Specification& specification) {
  const auto checked = check_odm_reads(specification);
  // A refusal gives a list with one text, such as "Generic", while findings give one text each, in
  // the order reported.
  if (!checked) return {testing::spec_error_text(checked.error())};
  return testing::describe_diagnostics(collect_preflight_diagnostics(*checked));
}

TEST(OdmReadChecks, DatasetLocationAndFilter) {
  struct Case {
    const char* shows;
    std::string body;
    // An empty list means that every read in the body passed.
    std::vector<std::string> expected;
  };
  // In the filter case, a name with the dataset's own prefix but an unknown field gives
  // SourceUnknownReference, while a missing or foreign prefix gives SourceFilterReference.
  // DM.USUBJID stands in the filter twice and is reported once. In the first case the unqualified
  // X in the filter adds no finding, because the dataset itself is already unknown.
  const std::vector<Case> cases = {
      {"a read of an undeclared dataset is reported once",
       "input: {DM: {path: dm.xml}, VS: {path: vs.csv}}\nbase: DM\n"
       "columns:\n  - {name: A, derivation: {odm: {item: AE.AETERM, filter: \"X = 1\"}}}\n",
       {R"(SourceUnknownReference at columns.A.derivation.odm.item {"identifier":"AE.AETERM"})"}},
      {"the only input drives a column read; coordinates of the own dataset pass",
       "input: {DM: {path: dm.xml}}\n"
       "columns:\n  - {name: A, derivation: {odm: {item: DM.AETERM, "
       "filter: \"DM.SubjectKey = 'S1' OR DM.SubjectKey = 'S2'\"}}}\n",
       {}},
      {"two inputs without base: the column is no valid place; filter names",
       "input: {DM: {path: dm.xml}, VS: {path: vs.csv}}\n"
       "columns:\n  - {name: A, derivation: {odm: {item: DM.AETERM, "
       "filter: \"DM.USUBJID = 'x' AND USUBJID = 'y' AND VS.SubjectKey = 'z' AND "
       "DM.value = 'v' AND DM.USUBJID = 'w'\"}}}\n",
       {R"(OdmInvalidContext at columns.A.derivation.odm {"dataset":"DM","location":"column"})",
        R"(SourceUnknownReference at columns.A.derivation.odm.filter {"dataset":"DM","identifier":"DM.USUBJID"})",
        R"(SourceFilterReference at columns.A.derivation.odm.filter {"dataset":"DM","identifier":"USUBJID"})",
        R"(SourceFilterReference at columns.A.derivation.odm.filter {"dataset":"DM","identifier":"VS.SubjectKey"})",
        R"(SourceUnknownReference at columns.A.derivation.odm.filter {"dataset":"DM","identifier":"DM.value"})"}},
      {"a read inside an aggregate stands in a derive binding",
       "input: {DM: {path: dm.xml}}\n"
       "columns:\n  - name: A\n    derivation:\n      aggregate:\n        key: [A]\n"
       "        derivations:\n          V: {type: str, derivation: {odm: DM.VALUE}}\n"
       "        expr: \"MAX(V)\"\n",
       {R"(OdmInvalidContext at columns.A.derivation.aggregate.derivations.V.derivation.odm {"dataset":"DM","location":"derive"})"}},
      {"rows: a row deriving the column is not consulted; another row's driver is",
       "input: {DM: {path: dm.xml}, VS: {path: vs.csv}}\n"
       "columns:\n  - {name: A, derivation: {odm: DM.AETERM}}\n"
       "rows:\n  - {id: r1, dataset: VS, derivations: {A: \"1\"}}\n"
       "  - {id: r2, dataset: DM}\n"
       "  - {id: r3, dataset: VS, derivations: {A: \"2\", B: {odm: DM.X}}}\n",
       {R"(OdmInvalidContext at rows.r3.derivations.B.odm {"dataset":"DM","location":"row"})"}},
  };
  // In the rows case, r1 and r3 are driven by VS but derive A themselves, so only r2, driven by
  // DM, counts for the column's read of DM.AETERM, and that read passes. The read of DM.X stands
  // inside r3, whose driver is VS, so it is the only one reported.
  for (const Case& c : cases) {
    EXPECT_EQ(read_findings(odm_specification(c.body)), c.expected) << c.shows;
  }
}

TEST(OdmReadChecks, InputSetAndMalformedItems) {
  const Specification specification = odm_specification(
      "input: {DM: {path: dm.xml}, VS: {path: vs.xml}}\nbase: DM\n"
      "columns:\n  - {name: A, derivation: {odm: VS.X}}\n  - {name: B, derivation: {odm: DM.Y}}\n"
      "  - {name: C, derivation: {odm: ZZ.Y}}\n  - {name: D, derivation: {odm: DM.Z}}\n");
  const auto inputs = collect_odm_input_set(specification);
  ASSERT_TRUE(inputs);
  // The reads come as VS, DM, ZZ, DM, yet iteration gives DM, VS, ZZ: each name once, in an order
  // that does not follow the reads. ZZ is included although no input declares it, so being in the
  // set does not prove that an input exists.
  EXPECT_EQ(std::vector<std::string>(inputs->begin(), inputs->end()),
            (std::vector<std::string>{"DM", "VS", "ZZ"}));

  // X has no dot, so no dataset can be split off. Both functions then refuse as a whole instead of
  // reporting a finding with a path.
  const Specification undotted = odm_specification(
      "input: {DM: {path: dm.xml}}\ncolumns:\n  - {name: A, derivation: {odm: X}}\n");
  EXPECT_EQ(read_findings(undotted), std::vector<std::string>{"Generic"});
  EXPECT_FALSE(collect_odm_input_set(undotted));
}

}  // namespace
}  // namespace quelt
