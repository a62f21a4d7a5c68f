/*
 * Checks the small helpers behind the rows of a run report: choosing a diagnostic kind from an
 * outcome word, finding the column in a specification path, vetting JSON numbers and depth, and
 * starting a set of rows. They are plain functions tested one at a time, with no state shared
 * between the tests.
 */
#include "core/specification_run/run_report_row.h"

#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/specification_run/run_results.h"

namespace quelt {
namespace {

// The operation is the second-last piece of the site. In columns.X.str_extract.no_match it is
// str_extract, which gives ExtractNoMatch, while the same word after source gives
// LookupUnmatchedKey. Words such as absent need no operation, so even the site "anything" has a
// kind. Words are matched by exact case, and a pair without a kind gives nullopt.
TEST(OutcomeWord, KindByWordAndOperation) {
  struct Case {
    const char* site;
    const char* word;
    std::optional<DiagnosticKind> kind;
  };
  const Case cases[] = {
      {"columns.X.str_extract.no_match", "no_match", DiagnosticKind::ExtractNoMatch},
      {"columns.X.source.no_match", "no_match", DiagnosticKind::LookupUnmatchedKey},
      {"columns.X.impute.invalid", "invalid", DiagnosticKind::ImputeInvalid},
      {"columns.X.precision.invalid", "invalid", DiagnosticKind::ImputeInvalid},
      {"columns.X.to_date.invalid", "invalid", DiagnosticKind::ImputeInvalid},
      {"columns.X.date_text.invalid", "invalid", DiagnosticKind::DateFormsInvalid},
      {"columns.X.dtc.invalid", "invalid", DiagnosticKind::DateTextInvalid},
      {"columns.X.duration_value.invalid", "invalid", DiagnosticKind::DurationInvalid},
      {"columns.X.study_day.invalid", "invalid", std::nullopt},
      {"columns.X.str_template.missing", "missing", DiagnosticKind::TemplateMissing},
      {"columns.X.source.missing", "missing", std::nullopt},
      {"anything", "absent", DiagnosticKind::LookupUnmatchedKey},
      {"x.mapping.unmapped", "unmapped", DiagnosticKind::MappingUnmapped},
      {"x.source.unconvertible", "unconvertible", DiagnosticKind::ConversionInput},
      {"x.source.multiple_matches", "multiple_matches", DiagnosticKind::DatasetMultipleMatches},
      {"x.diff.partial", "partial", std::nullopt},
      {"x.diff.crossed_bounds", "crossed_bounds", std::nullopt},
      {"x.impute.skipped", "skipped", std::nullopt},
      {"x.impute.invalid", "Invalid", std::nullopt},
      // A trailing "." ends the last piece; the operation stays second-last.
      {"x.impute.invalid.", "invalid", DiagnosticKind::ImputeInvalid},
      // One piece only: no operation.
      {"impute", "invalid", std::nullopt},
      {"impute.invalid", "invalid", DiagnosticKind::ImputeInvalid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_outcome_word(c.site, c.word), c.kind) << c.site << " " << c.word;
  }
}

// The name ends at the next dot or bracket, so columns.AGE[0] gives AGE. Under rows it is looked
// for after derivations, and the row may be a plain name or a quoted one in brackets, but not a
// bare index. An empty name gives nullopt and not an empty text.
TEST(ColumnOfSpecPath, ColumnsAndRowDerivations) {
  EXPECT_EQ(column_of_spec_path("columns.AGE.derivation"), "AGE");
  EXPECT_EQ(column_of_spec_path("columns.AGE[0]"), "AGE");
  EXPECT_EQ(column_of_spec_path("rows.R1.derivations.AGE.source"), "AGE");
  EXPECT_EQ(column_of_spec_path("rows['R 1'].derivations.AGE"), "AGE");
  EXPECT_EQ(column_of_spec_path("columns."), std::nullopt);
  EXPECT_EQ(column_of_spec_path("input.dm.path"), std::nullopt);
  EXPECT_EQ(column_of_spec_path("rows.R1.filter"), std::nullopt);
  EXPECT_EQ(column_of_spec_path("rows.R1.derivations."), std::nullopt);
  EXPECT_EQ(column_of_spec_path("rows[0].derivations.AGE"), std::nullopt);
}

JsonValue number(const char* text) { return JsonValue::number(*Number::parse(text)); }

// Builds the given number of arrays one inside another: 1 gives [] and 3 gives [[[]]]. The loop
// starts at 1 because the innermost array exists already.
JsonValue nested_arrays(int levels) {
  JsonValue value = JsonValue::array();
  for (int level = 1; level < levels; ++level) value = JsonValue::array({std::move(value)});
  return value;
}

TEST(ReportNumbers, BadNumbersAndDepthLimit) {
  // 1e-400 is too small for a double but merely rounds to zero, and -0.0 is written as a float, so
  // both pass.
  for (const char* fine : {"0", "-1", "2.5", "1e-400", "-0.0", "1e308"}) {
    EXPECT_TRUE(std::holds_alternative<ReportNumbersFine>(check_report_numbers(number(fine))))
        << fine;
  }
  // An integer has no negative zero, so -0 would lose its sign; the other two lie beyond the
  // largest double, about 1.8e308.
  for (const char* bad : {"-0", "1e400", "-1E309"}) {
    EXPECT_TRUE(std::holds_alternative<ReportNumberBad>(check_report_numbers(number(bad)))) << bad;
  }
  // The first bad number inside collections is found.
  JsonObject object;
  object.insert("a", JsonValue::array({number("1"), number("-0")}));
  EXPECT_TRUE(std::holds_alternative<ReportNumberBad>(
      check_report_numbers(JsonValue::object(std::move(object)))));

  // The outermost array is at depth 0, so 129 arrays put the innermost at 128, which is still
  // allowed. One more reaches 129, the amount that the failure reports against the limit of 128.
  EXPECT_TRUE(std::holds_alternative<ReportNumbersFine>(check_report_numbers(nested_arrays(129))));
  const ReportNumbersCheck deep = check_report_numbers(nested_arrays(130));
  ASSERT_TRUE(std::holds_alternative<LimitExceeded>(deep));
  EXPECT_EQ(std::get<LimitExceeded>(deep), (LimitExceeded{"semantic_depth", 128, 129}));
}

TEST(RunReportRows, RowCellsAndOutputCursors) {
  RunReportTexts texts;
  texts.name = "absent";
  texts.target = "AGE";
  texts.rule = "LOOKUP-24";
  const RunReportRow row =
      new_run_report_row("output", RunReportScope::Handler, "columns.AGE.source.absent",
                         std::move(texts), 3, std::nullopt, std::nullopt, JsonObject{});
  EXPECT_EQ(run_report_scope_word(row.kind), "handler");
  EXPECT_EQ(row.texts.name, "absent");
  EXPECT_EQ(row.texts.id, std::nullopt);
  EXPECT_EQ(row.count, 3);
  EXPECT_EQ(row.total, std::nullopt);

  RunResults results;
  results.inputs.resize(1);
  results.checks.resize(2);
  const OutputReportRows start = start_output_report_rows(results);
  EXPECT_EQ(start.artifact, "output");
  EXPECT_EQ(start.inputs.size(), 1u);
  // The inputs are a view of the results' own storage and not a copy, so the results must outlive
  // the rows started from them.
  EXPECT_EQ(start.inputs.data(), results.inputs.data());
  EXPECT_EQ(start.checks.size(), 2u);
  EXPECT_TRUE(start.rows.empty());
}

}  // namespace
}  // namespace quelt
