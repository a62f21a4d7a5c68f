#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/specification_execution.h"

namespace quelt {
namespace {

using testing::InputRows;

// DM and LB: S1 has three HGB values (one missing) and one ALT, S2 one
// HGB; S1's third HGB value is LB's last row, apart from its group. The
// base input comes first.
std::vector<InputRows> driven_group_inputs(std::string_view base) {
  const auto t = [](const char* value) { return OwnedCell(std::string(value)); };
  const auto f = [](double value) { return OwnedCell(value); };
  std::vector<InputRows> inputs{
      InputRows{"DM",
                {{"USUBJID", ColumnType::Str}, {"AGE", ColumnType::Int}},
                {{t("S1"), t("S2")}, {OwnedCell(std::int64_t{34}), OwnedCell(std::int64_t{70})}}},
      InputRows{"LB",
                {{"PARAM", ColumnType::Str}, {"VAL", ColumnType::Float}, {"USUBJID", ColumnType::Str}},
                {{t("HGB"), t("ALT"), t("HGB"), t("HGB"), t("HGB")},
                 {f(12.0), f(30.0), f(14.5), f(9.0), Missing{}},
                 {t("S1"), t("S1"), t("S1"), t("S2"), t("S1")}}},
  };
  if (base == "LB") std::swap(inputs[0], inputs[1]);
  return inputs;
}

// Rows grouped on the fields of LBS, a named intermediate that reads LB
// whole, with aggregates over each group read through the intermediate's
// name, and `template_filter` on the template.
std::string driven_group_spec(std::string_view base, std::string_view template_filter) {
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, PARAM]\n"
         "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n  LB: {path: lb.csv}\nbase: " +
         std::string(base) + "\n"
         "intermediates:\n  - {id: LBS, dataset: LB}\n"
         "rows:\n  - id: byparam\n    dataset: LBS\n    group_by: [LBS.USUBJID, LBS.PARAM]\n" +
         std::string(template_filter) +
         "    derivations:\n"
         "      USUBJID: LBS.USUBJID\n      PARAM: LBS.PARAM\n"
         "      N: {aggregate: {expr: \"COUNT(LBS.VAL)\"}}\n"
         "      TOP: {aggregate: {expr: \"MAX(LBS.VAL)\"}}\n"
         "      LOW: {aggregate: {expr: \"MIN(LBS.VAL)\", filter: \"LBS.VAL > 10\"}}\n"
         "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
         "  - {name: PARAM, derivation: PARAM}\n"
         "  - {name: N, type: int, derivation: N}\n"
         "  - {name: TOP, type: float, derivation: TOP}\n"
         "  - {name: LOW, type: float, derivation: LOW}\n";
}

// A grouped template driven by a named intermediate reduces each of its
// groups as one over the input would: S1's HGB group counts its two
// values (the missing one left out), its maximum is 14.5 and its least
// value above 10 is 12; S2's single 9 has none above 10. A template filter
// reads each group's answer. The driving records are the intermediate's,
// not the own source's, so a chunked run is refused at the first
// aggregate and runs whole; every run reads alike with the inputs' columns
// reversed.
TEST(IntermediateDrivenGroups, AGroupedTemplateReducesTheIntermediatesGroups) {
  struct Case {
    const char* shows;
    const char* base;
    std::string filter;
    const char* expected;
  };
  const Case cases[] = {
      {"every group, the intermediate reading the base input", "LB", "",
       "USUBJID PARAM N TOP LOW\n"
       "S1 HGB 2 14.5 12.0\n"
       "S1 ALT 1 30.0 30.0\n"
       "S2 HGB 1 9.0 .\n"
       "findings 0\nchunks refused at N\n"},
      {"every group, the intermediate reading another input than the base",
       "DM", "",
       "USUBJID PARAM N TOP LOW\n"
       "S1 HGB 2 14.5 12.0\n"
       "S1 ALT 1 30.0 30.0\n"
       "S2 HGB 1 9.0 .\n"
       "findings 0\nchunks refused at N\n"},
      {"the groups of two values", "LB", "    filter: \"N >= 2\"\n",
       "USUBJID PARAM N TOP LOW\n"
       "S1 HGB 2 14.5 12.0\n"
       "findings 0\nchunks refused at N\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(driven_group_spec(c.base, c.filter),
                                                   driven_group_inputs(c.base)),
              c.expected)
        << c.shows;
  }
}

}  // namespace
}  // namespace quelt
