#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/specification/checks/output_report.h"
#include "support/front_end_report.h"

namespace quelt {
namespace {

OutputDeclaration output_of(std::string path, std::optional<std::string> report) {
  OutputDeclaration output;
  output.path.text = std::move(path);
  if (report) output.report = LocatedText{*std::move(report)};
  return output;
}

std::string problems_of(const PlannedReport& planned) {
  std::string out;
  for (const OutputTargetProblem& problem : planned.problems) {
    out += testing::diagnostic_summary_json(check_output_targets(problem));
    out += '\n';
  }
  return out;
}

TEST(OutputReport, PlansTheReportTarget) {
  struct Case {
    const char* name;
    const char* path;
    std::optional<std::string> report;
    std::vector<std::string> warnings;
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      {"warnings need a report",
       "out/dm.csv",
       std::nullopt,
       {"verifications[0].unique"},
       {"MissingReport"}},
      {"nothing to check", "out/dm.csv", std::nullopt, {}, {}},
      {"unknown profile", "out/dm.csv", "run.JSON", {}, {"OutputUnknownProfile"}},
      {"profiles ignore case", "out/dm.csv", "run.CSV", {}, {}},
      {"parquet report", "out/dm.csv", "run.Parquet", {"w"}, {}},
      {"report is the output", "out/dm.csv", "out/dm.csv", {}, {"ReportPathCollision"}},
      {"both problems in order",
       "out/dm.txt",
       "out/dm.txt",
       {},
       {"OutputUnknownProfile", "ReportPathCollision"}},
      // Two spellings of one file would have the report overwrite the data.
      {"dot segment", "out/a.csv", "./out/a.csv", {}, {"ReportPathCollision"}},
      {"repeated separators", "out//a.csv", "out/./a.csv", {}, {"ReportPathCollision"}},
      {"absolute is another file", "/out/a.csv", "out/a.csv", {}, {}},
      {"parent segments stay", "out/../a.csv", "a.csv", {}, {}},
  };
  for (const Case& c : cases) {
    const PlannedReport planned = plan_output_report(output_of(c.path, c.report), c.warnings);
    EXPECT_EQ(planned.report, c.report) << c.name;
    std::vector<std::string> kinds;
    for (const OutputTargetProblem& problem : planned.problems) {
      kinds.emplace_back(diagnostic_kind_name(check_output_targets(problem).code));
    }
    EXPECT_EQ(kinds, c.kinds) << c.name << "\n" << problems_of(planned);
  }
}

TEST(OutputReport, DiagnosticsNameTheWarningsAndBothPaths) {
  const PlannedReport missing =
      plan_output_report(output_of("dm.csv", std::nullopt), {"columns.AGE.verifications[0]"});
  EXPECT_EQ(
      problems_of(missing),
      R"({"context":{"warnings":["columns.AGE.verifications[0]"]},"kind":"MissingReport","message":"the warning verifications columns.AGE.verifications[0] need output.report, which is not declared","spec_paths":["output.report"]})"
      "\n");
  const PlannedReport collision = plan_output_report(output_of("dm.csv", "dm.csv"), {});
  ASSERT_EQ(collision.problems.size(), 1u);
  EXPECT_EQ(check_output_targets(collision.problems[0]).spec_paths,
            (std::vector<std::string>{"output.path", "output.report"}));
}

TEST(OutputReport, LexicalNormalForm) {
  EXPECT_EQ(lexically_normal_target("./out//a.csv"), "out/a.csv");
  EXPECT_EQ(lexically_normal_target("/./out/a.csv/"), "/out/a.csv");
  EXPECT_EQ(lexically_normal_target("a/../b"), "a/../b");
  EXPECT_EQ(lexically_normal_target("."), "");
}

}  // namespace
}  // namespace quelt
