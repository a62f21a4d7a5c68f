#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/specification_execution.h"

namespace quelt {
namespace {

// Lab values by subject, parameter and visit: S1's HGB has a baseline
// (visit 0) and two later visits, S1's ALT no baseline, S2's HGB its
// baseline after its visit 1 in input order.
std::vector<testing::InputRows> self_lookup_lab_rows() {
  const auto t = [](const char* value) { return OwnedCell(std::string(value)); };
  const auto n = [](std::int64_t value) { return OwnedCell(value); };
  const auto f = [](double value) { return OwnedCell(value); };
  return {testing::InputRows{"LB",
                             {{"USUBJID", ColumnType::Str},
                              {"PARAMCD", ColumnType::Str},
                              {"AVISITN", ColumnType::Int},
                              {"AVAL", ColumnType::Float}},
                             {{t("S1"), t("S1"), t("S1"), t("S1"), t("S2"), t("S2")},
                              {t("HGB"), t("HGB"), t("HGB"), t("ALT"), t("HGB"), t("HGB")},
                              {n(0), n(1), n(2), n(1), n(1), n(0)},
                              {f(10), f(12), f(11), f(30), f(8), f(9)}}}};
}

// A lab dataset whose rows two templates build, the baseline visits first
// and the later ones after them, and whose `columns` after AVAL read the
// output rows through `lookups`.
std::string self_lookup_spec(std::string_view lookups, std::string_view columns) {
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, PARAMCD, AVISITN]\n"
         "input:\n  LB: {path: lb.csv, key: [USUBJID, PARAMCD, AVISITN]}\nbase: LB\n"
         "intermediates:\n" +
         std::string(lookups) +
         "rows:\n  - {id: baseline, dataset: LB, filter: \"LB.AVISITN = 0\"}\n"
         "  - {id: later, dataset: LB, filter: \"LB.AVISITN > 0\"}\n"
         "columns:\n  - {name: USUBJID, derivation: LB.USUBJID}\n"
         "  - {name: PARAMCD, derivation: LB.PARAMCD}\n"
         "  - {name: AVISITN, type: int, derivation: LB.AVISITN}\n"
         "  - {name: AVAL, type: float, derivation: LB.AVAL}\n" +
         std::string(columns);
}

constexpr std::string_view kBaselineLookup =
    "  - id: BASEREC\n    dataset: SELF\n    key: [USUBJID, PARAMCD]\n"
    "    filter: \"SELF.AVISITN = 0\"\n";

// The columns read the rows of every template, whichever built them:
// later visits find the baseline row, a baseline row finds itself, and
// ALT, without a baseline, finds nothing. A chunk would see only its own
// rows, so the plan refuses chunks at the first step reading the output
// rows and the run falls back to one whole run, which reads alike.
TEST(SelfLookups, ColumnsReadTheCompletedOutputRows) {
  struct Case {
    const char* shows;
    std::string yaml;
    std::string expected;
  };
  const Case cases[] = {
      {"a plain read and a formula of the baseline row",
       self_lookup_spec(kBaselineLookup,
                        "  - {name: BASE, type: float, derivation: BASEREC.AVAL}\n"
                        "  - {name: CHG, type: float, derivation: \"AVAL - BASEREC.AVAL\"}\n"),
       "USUBJID PARAMCD AVISITN AVAL BASE CHG\n"
       "S1 HGB 0 10.0 10.0 0.0\nS2 HGB 0 9.0 9.0 0.0\nS1 HGB 1 12.0 10.0 2.0\n"
       "S1 HGB 2 11.0 10.0 1.0\nS1 ALT 1 30.0 . .\nS2 HGB 1 8.0 9.0 -1.0\n"
       "handler columns.BASE.derivation.absent 1\nhandler columns.CHG.derivation.absent 1\n"
       "findings 0\nchunks refused at BASE\n"},
      {"the lookup's absent value",
       self_lookup_spec(std::string(kBaselineLookup) + "    absent: 0\n",
                        "  - {name: BASE, type: float, derivation: BASEREC.AVAL}\n"),
       "USUBJID PARAMCD AVISITN AVAL BASE\n"
       "S1 HGB 0 10.0 10.0\nS2 HGB 0 9.0 9.0\nS1 HGB 1 12.0 10.0\n"
       "S1 HGB 2 11.0 10.0\nS1 ALT 1 30.0 0.0\nS2 HGB 1 8.0 9.0\n"
       "handler columns.BASE.derivation.absent 1\nfindings 0\nchunks refused at BASE\n"},
      {"a field the lookup derives from the baseline row",
       self_lookup_spec(std::string(kBaselineLookup) +
                            "    derivations: {DOUBLE: {type: float, derivation: \"AVAL * 2\"}}\n",
                        "  - {name: BASE2, type: float, derivation: BASEREC.DOUBLE}\n"),
       "USUBJID PARAMCD AVISITN AVAL BASE2\n"
       "S1 HGB 0 10.0 20.0\nS2 HGB 0 9.0 18.0\nS1 HGB 1 12.0 20.0\n"
       "S1 HGB 2 11.0 20.0\nS1 ALT 1 30.0 .\nS2 HGB 1 8.0 18.0\n"
       "handler columns.BASE2.derivation.absent 1\nfindings 0\nchunks refused at BASE2\n"},
      {"the last visit kept by its order",
       self_lookup_spec("  - id: LASTREC\n    dataset: SELF\n    key: [USUBJID, PARAMCD]\n"
                        "    order_by: [{variable: AVISITN, direction: desc}]\n    keep: first\n",
                        "  - {name: LASTVAL, type: float, derivation: LASTREC.AVAL}\n"),
       "USUBJID PARAMCD AVISITN AVAL LASTVAL\n"
       "S1 HGB 0 10.0 11.0\nS2 HGB 0 9.0 8.0\nS1 HGB 1 12.0 11.0\n"
       "S1 HGB 2 11.0 11.0\nS1 ALT 1 30.0 30.0\nS2 HGB 1 8.0 8.0\nfindings 0\n"
       "chunks refused at LASTVAL\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(c.yaml, self_lookup_lab_rows()), c.expected)
        << c.shows;
  }
}

// A lookup of the output rows that must match fails the run at ALT's row.
// A uniqueness verification judges the output rows after each template,
// whether or not a column reads its lookup, and leaves its result among the
// run's findings: the baseline rows are unique by subject and parameter, and
// with the later visits two of three groups repeat. One over the baseline
// rows alone holds.
TEST(SelfLookups, MatchesAndVerificationsFailTheRun) {
  const std::string base_column = "  - {name: BASE, type: float, derivation: BASEREC.AVAL}\n";
  EXPECT_EQ(
      testing::run_specification_every_way(
          self_lookup_spec(std::string(kBaselineLookup) + "    require_match: true\n", base_column),
          self_lookup_lab_rows()),
      "failed: intermediates.BASEREC: lookup BASEREC finds no record in SELF, and "
      "require_match is true at [S1,ALT,1]\nfindings 0\nchunks refused at BASE\n");
  EXPECT_EQ(testing::run_specification_every_way(
                self_lookup_spec("  - id: VISITS\n    dataset: SELF\n    key: [USUBJID, PARAMCD]\n"
                                 "    verifications: [{unique: [USUBJID, PARAMCD]}]\n",
                                 ""),
                self_lookup_lab_rows(), testing::execution_result_findings_text),
            "failed: failure 20\nfindings 0\n"
            "failing intermediates.VISITS.verifications[0].unique 2 of 3\n"
            "chunks refused at VISITS\n");
  EXPECT_EQ(testing::run_specification_every_way(
                self_lookup_spec(std::string(kBaselineLookup) +
                                     "    verifications: [{unique: [USUBJID, PARAMCD]}]\n",
                                 base_column),
                self_lookup_lab_rows()),
            "USUBJID PARAMCD AVISITN AVAL BASE\n"
            "S1 HGB 0 10.0 10.0\nS2 HGB 0 9.0 9.0\nS1 HGB 1 12.0 10.0\n"
            "S1 HGB 2 11.0 10.0\nS1 ALT 1 30.0 .\nS2 HGB 1 8.0 9.0\n"
            "handler columns.BASE.derivation.absent 1\nfindings 1\nchunks refused at BASEREC\n");
}

}  // namespace
}  // namespace quelt
