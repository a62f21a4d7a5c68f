/*
 * Runs bind_root_filter over small specification texts and compares one summary string per case.
 * root_filter_text writes the filter into a fixed specification with inputs DM and AE and base DM,
 * decodes it, binds the filter and prints the outcome. A plan error, an unbound filter with its
 * findings, and a bound filter with its operands give different texts, so one comparison covers
 * the result and the findings together.
 */
#include "core/specification/finding_cause.h"
#include "core/specification/rows/root_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "support/finding_details.h"
#include "support/front_end_report.h"

namespace quelt::rows {
namespace {

// 'bound DM.AGE@1' with the operands of a bound filter, 'unbound'
// otherwise, then one line per finding.
std::string root_filter_text(std::string_view filter,
                             const std::vector<binder::ColumnEntry>& base_columns) {
  // The filter lands inside a double-quoted YAML string, so a case may use single quotes, as in
  // 'SEVERE', but a double quote would end the string early.
  const Specification specification = testing::decode_specification_text(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv}\n  AE: {path: ae.csv}\nbase: DM\n"
      "filter: \"" +
      std::string(filter) +
      "\"\n"
      "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n  - {name: AGE, type: int}\n");
  EXPECT_TRUE(specification.filter.has_value());
  // EXPECT_TRUE does not stop the function, so this return keeps the empty optional from being
  // dereferenced below.
  if (!specification.filter) return "no filter";
  std::vector<FindingCause> findings;
  auto bound = bind_root_filter(specification.tree, *specification.filter, "DM", base_columns,
                                findings);
  // Two levels are unwrapped: the outer one fails with a plan error, while the inner one is empty
  // when the filter was refused through findings.
  if (!bound) return "plan error " + record_text(bound.error());
  std::string text = *bound ? "bound" : "unbound";
  if (*bound) {
    for (const binder::BoundRead& read : (*bound)->operands) {
      text += " " + read.name + "@" + std::to_string(read.target);
    }
  }
  for (const std::string& finding : testing::finding_details(findings)) text += "\n" + finding;
  return text;
}

TEST(RootFilter, ReadsOnlyQualifiedColumnsOfTheBaseInput) {
  const std::vector<binder::ColumnEntry> dm = {{"USUBJID", 0}, {"AGE", 1}, {"SEX", 0}};
  const auto phase_of = [](std::string_view name) {
    return R"(Predicate {"context":{"available_phase":"column_derivation","identifier":")" +
           std::string(name) +
           R"(","required_phase":"row_filter"},"kind":"RootFilterPhaseBoundary",)"
           R"("spec_paths":["filter"]})";
  };
  const std::string phase = phase_of("AGE");
  const auto unknown = [](std::string_view name) {
    return "UnknownReference { path: \"filter\", name: \"" + std::string(name) + "\" }";
  };
  struct Case {
    const char* shows;
    std::string filter;
    std::vector<binder::ColumnEntry> base;
    std::string expected;
  };
  // A bare name such as AGE gives the phase finding, while a dotted name that does not match a DM
  // column gives UnknownReference with the name as written. The last case expects both, in reading
  // order, so the first bad read must not stop the check.
  const Case cases[] = {
      {"a qualified base column", "DM.AGE > 18", dm, "bound DM.AGE@1"},
      {"a name read twice is checked once", "DM.AGE > 18 and DM.AGE < 65", dm, "bound DM.AGE@1"},
      {"an output column is not derived yet", "AGE > 18", dm, "unbound\n" + phase},
      {"another input's column is not a field of the base input", "AE.AESEV = 'SEVERE'", dm,
       "unbound\n" + unknown("AE.AESEV")},
      {"another input's unknown column", "AE.NOPE = 1", dm, "unbound\n" + unknown("AE.NOPE")},
      {"no such column", "DM.WEIGHT > 50", dm, "unbound\n" + unknown("DM.WEIGHT")},
      {"a base input without columns", "DM.AGE > 18", {}, "unbound\n" + unknown("DM.AGE")},
      {"the qualifier compares exactly", "dm.AGE > 18", dm, "unbound\n" + unknown("dm.AGE")},
      {"every read is reported", "AGE > 1 and DM.NOPE = 1", dm,
       "unbound\n" + phase + "\n" + unknown("DM.NOPE")},
  };
  for (const Case& c : cases) EXPECT_EQ(root_filter_text(c.filter, c.base), c.expected) << c.shows;
}

TEST(RootFilter, AFilterThatDoesNotCompileIsAFindingNotAnError) {
  const std::string text = root_filter_text("DM.AGE >", {{"AGE", 1}});
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the diagnostic text stays free to change.
  EXPECT_EQ(text.rfind("unbound\nLookup ", 0), 0U) << text;
  EXPECT_NE(text.find("ExpressionInvalid"), std::string::npos) << text;
}

}  // namespace
}  // namespace quelt::rows
