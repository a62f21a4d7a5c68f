/*
 * Builds a small specification for each text operation, plans it and runs it over two subjects,
 * one of them without a source text. The expected handler name is looked for twice, first among
 * the names the plan registers and then in the run's text beside its count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/dataset/columnar/plan/handlers.h"
#include "support/specification_execution.h"

namespace quelt::resolved::engine_text_handlers_test {
namespace {

using testing::InputRows;

// Two subjects, the second without a site text.
std::vector<InputRows> site_inputs() {
  // Cells are listed by column, not by row: both subjects first, then both sites.
  return {InputRows{"DM",
                    {{"USUBJID", ColumnType::Str}, {"SITE", ColumnType::Str}},
                    {{OwnedCell(std::string("S1")), OwnedCell(std::string("S2"))},
                     {OwnedCell(std::string("north-01")), Missing{}}}}};
}

// Every text kernel counts the missing source under its operation's own
// name, which the plan registers with the node: the declaring column's
// derivation path, the operation, then "missing".
TEST(EngineTextHandlers, MissingSourcesCountUnderTheOperationsName) {
  struct Case {
    const char* operation;
    const char* derivation;
    const char* value;    // what the subject with a site gets
    const char* missing;  // and the subject without one
  };
  // From north-01, start 1 and length 5 give north, so positions count from one, and the digit
  // pattern takes 01. The template has no source entry; its placeholder names the column whose
  // absence is counted.
  const Case cases[] = {
      {"str_case", "{str_case: {source: SITE, to: upper, missing: '-'}}", "NORTH-01", "-"},
      {"str_length", "{str_length: {source: SITE, missing: 0}}", "8", "0"},
      {"str_substr", "{str_substr: {source: SITE, start: 1, length: 5, missing: '-'}}", "north", "-"},
      {"str_extract", "{str_extract: {source: SITE, pattern: '[0-9]+', missing: '-'}}", "01", "-"},
      {"str_replace",
       "{str_replace: {source: SITE, pattern: '-', replacement: '/', missing: '-'}}", "north/01", "-"},
      {"str_template", "{str_template: {template: '{SITE}!', missing: ''}}", "north-01!", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    const std::string yaml =
        std::string("quelt: \"1.0\"\ntype: spec\ndomain: X\nkeys: [USUBJID]\n"
                    "input:\n  DM: {path: dm.csv}\nbase: DM\n"
                    "columns:\n"
                    "  - {name: USUBJID, derivation: DM.USUBJID}\n"
                    "  - {name: SITE, derivation: DM.SITE}\n"
                    "  - {name: OUT, derivation: ") +
        c.derivation + "}\n";
    const std::string handler = std::string("columns.OUT.derivation.") + c.operation + ".missing";
    auto plan = testing::engine_plan_of_text(yaml, site_inputs());
    // The plan is dereferenced below, so a failed one ends the whole test here, leaving later
    // cases unrun.
    ASSERT_TRUE(plan.has_value()) << plan.error();
    std::vector<std::string> registered;
    for (const HandlerEntry& entry : plan->handlers()) registered.push_back(*entry.name);
    EXPECT_NE(std::find(registered.begin(), registered.end(), handler), registered.end())
        << ::testing::PrintToString(registered);
    // The whole text is compared, so a further handler line would fail the case. The count is 1
    // because only S2 lacks SITE; its plain SITE column prints a dot and counts nothing.
    EXPECT_EQ(testing::execution_result_text(*plan, testing::execute_engine_plan(*plan, site_inputs())),
              std::string("USUBJID SITE OUT\nS1 north-01 ") + c.value + "\nS2 . " +
                  c.missing + "\nhandler " + handler + " 1\nfindings 0\n");
  }
}

}  // namespace
}  // namespace quelt::resolved::engine_text_handlers_test
