/*
 * Table tests that feed short YAML specifications to resolve_row_driver, to the lookup declaration
 * checks and to the specification filter check. Each body is decoded behind one fixed header, and
 * a failed resolution is turned into text, so a driver name and an error can share the same column
 * of expected values. The tests fix which part of a specification is judged by which check: some
 * input that one check accepts is refused by another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/producer_contract/row_driver.h"
#include "core/specification/intermediates/lookup_declarations.h"
#include "support/document_reading.h"
#include "support/front_end_report.h"
#include "support/verification_report.h"

namespace quelt {
namespace {

// The header already supplies quelt, type, domain and keys and ends in a newline, so a body has to
// start at column zero with another top-level key.
Specification row_specification(const std::string& body) {
  return testing::decode_specification_text("quelt: \"1.0\"\ntype: spec\ndomain: AD\nkeys: [A]\n" +
                                            body);
}

// Gives the driver name on success and the error text on failure. An expected value that begins
// with "Diagnostics[" therefore stands for a refusal, not for a driver.
std::string driver_of(const std::string& body) {
  const auto driver = resolve_row_driver(row_specification(body));
  return driver ? *driver : testing::spec_error_text(driver.error());
}

TEST(RowDriver, FirstRowDecidesAndEveryRowIsValidated) {
  struct Case {
    const char* shows;
    std::string body;
    std::string expected;
  };
  // The driver follows the dataset side of a pair relation, not inner_join: Q reads L, L reads DM,
  // and Q joins VS, so the answer is DM. Later rows still matter. With rows DM and then L over the
  // relation P, the first row would give DM, yet the result is an error at rows.b.dataset. One row
  // without a dataset beside two inputs also turns the whole answer into Generic, although the
  // first row names DM.
  const std::vector<Case> cases = {
      {"the only input drives rows without dataset",
       "input: {DM: {path: dm.csv}}\nrows:\n  - {id: a}\n  - {id: b}\n", "DM"},
      {"two inputs and a row without dataset",
       "input: {DM: {path: dm.csv}, VS: {path: vs.csv}}\nrows:\n  - {id: a, dataset: DM}\n"
       "  - {id: b}\n",
       "Generic"},
      {"two valid drivers: the first row's",
       "input: {DM: {path: dm.csv}, VS: {path: vs.csv}}\nrows:\n  - {id: a, dataset: VS}\n"
       "  - {id: b, dataset: DM}\n",
       "VS"},
      {"a row naming no input without intermediates",
       "input: {DM: {path: dm.csv}}\nrows:\n  - {id: a, dataset: XX}\n", "Generic"},
      {"no rows", "input: {DM: {path: dm.csv}}\n", "Generic"},
      {"a plain lookup of an input drives through its input",
       "input: {DM: {path: dm.csv}, VS: {path: vs.csv}}\n"
       "intermediates:\n  - {id: L, dataset: VS}\nrows:\n  - {id: a, dataset: L}\n",
       "VS"},
      {"a plain lookup that declares options",
       "input: {DM: {path: dm.csv}, VS: {path: vs.csv}}\n"
       "intermediates:\n  - {id: L, dataset: VS, key: [A], order_by: [A], keep: first}\n"
       "rows:\n  - {id: a, dataset: L}\n",
       R"(Diagnostics[{"context":{"fields":["key","order_by","keep"],"intermediate":"L"},)"
       R"("kind":"IntermediateDriverInvalid","message":"intermediate L drives rows, so it cannot )"
       R"(declare key, order_by, keep","spec_paths":["rows.a.dataset"]}])"},
      {"the options in their fixed order, not the order written",
       "input: {DM: {path: dm.csv}, VS: {path: vs.csv}}\n"
       "intermediates:\n  - {id: L, dataset: VS, require_match: true, keep: first, key: [A]}\n"
       "rows:\n  - {id: a, dataset: L}\n",
       R"(Diagnostics[{"context":{"fields":["key","keep","require_match"],"intermediate":"L"},)"
       R"("kind":"IntermediateDriverInvalid","message":"intermediate L drives rows, so it cannot )"
       R"(declare key, keep, require_match","spec_paths":["rows.a.dataset"]}])"},
      {"a plain lookup reading another intermediate",
       "input: {DM: {path: dm.csv}}\n"
       "intermediates:\n  - {id: P, dataset: DM, inner_join: DM, key: [A], derivations: {X: X}}\n"
       "  - {id: L, dataset: P}\nrows:\n  - {id: a, dataset: DM}\n  - {id: b, dataset: L}\n",
       R"(Diagnostics[{"context":{"fields":["dataset"],"intermediate":"L"},)"
       R"("kind":"IntermediateDriverInvalid","message":"intermediate L drives rows, so it cannot )"
       R"(declare dataset","spec_paths":["rows.b.dataset"]}])"},
      {"a pair relation over an input, and over a plain lookup of an input",
       "input: {DM: {path: dm.csv}, VS: {path: vs.csv}}\n"
       "intermediates:\n  - {id: P, dataset: VS, inner_join: DM, key: [A], derivations: {X: X}}\n"
       "  - {id: L, dataset: DM}\n"
       "  - {id: Q, dataset: L, inner_join: VS, key: [A], derivations: {X: X}}\n"
       "rows:\n  - {id: a, dataset: Q}\n  - {id: b, dataset: P}\n",
       "DM"},
  };
  for (const Case& c : cases) EXPECT_EQ(driver_of(c.body), c.expected) << c.shows;
}

// A pair relation rooted in no input falls back to the first input as its
// driver; the lookup declaration checks, which run later in the build,
// refuse the relation itself.
TEST(RowDriver, PairRelationNotRootedInAnInputIsRefusedByTheLookupChecks) {
  // P starts from SELF and joins VS, so neither side of it names DM. The driver DM below can only
  // come from the order of the inputs.
  const Specification specification = row_specification(
      "input: {DM: {path: dm.csv}, VS: {path: vs.csv}}\n"
      "intermediates:\n  - {id: P, dataset: SELF, inner_join: VS, key: [A], derivations: {X: X}}\n"
      "rows:\n  - {id: a, dataset: P}\n");
  const auto driver = resolve_row_driver(specification);
  // The driver is dereferenced next, so a failed resolution has to end the test here.
  ASSERT_TRUE(driver);
  EXPECT_EQ(*driver, "DM");
  // One finding covers both sides of the relation, which is why a single expected text carries two
  // paths.
  EXPECT_EQ(testing::describe_diagnostics(check_lookup_declarations(specification)),
            std::vector<std::string>{
                R"(LookupPairConstruct at intermediates.P.dataset intermediates.P.inner_join )"
                R"({"construct":"SELF","intermediate":"P"})"});
}

// Success of this check doesn't mean that the filter parses. It fails for a filter nested too
// deeply, but passes one that breaks off after the operator and a specification with no filter at
// all.
TEST(SpecificationFilter, OnlyALimitStopsTheBuild) {
  std::string deep = "A";
  // Each pass adds one pair of parentheses, so 130 pairs surround A, just over the limit of 128
  // named in the expected error.
  for (int depth = 0; depth < 130; ++depth) deep = "(" + deep + ")";
  const auto limited = check_specification_filter(
      row_specification("input: {DM: {path: dm.csv}}\nfilter: \"" + deep + " == 1\"\n"));
  ASSERT_FALSE(limited);
  EXPECT_EQ(testing::spec_error_text(limited.error()), "Limit(semantic_depth, 128, -, filter)");
  // The comparison has no right-hand side, yet the check succeeds, so this mistake has to be
  // reported elsewhere.
  EXPECT_TRUE(check_specification_filter(
      row_specification("input: {DM: {path: dm.csv}}\nfilter: \"A ==\"\n")));
  EXPECT_TRUE(check_specification_filter(row_specification("input: {DM: {path: dm.csv}}\n")));
}

}  // namespace
}  // namespace quelt
