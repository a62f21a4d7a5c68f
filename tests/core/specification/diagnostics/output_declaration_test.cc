/*
 * Tests the route from an output declaration to its diagnostics. A path first gives a format and a
 * stem; the declaration's fields are then resolved into an ordered list of failures, and each
 * failure is built into a diagnostic with paths, context and message. Resolving an output order
 * into column positions and reporting problems with report and output targets are checked on their
 * own. Most tests are tables whose rows run through one loop.
 */
#include "core/specification/diagnostics/output_declaration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"
#include "core/json/json_value.h"
#include "core/specification/diagnostics/output_targets.h"

namespace quelt {
namespace {

namespace of = output_failure;

TEST(OutputFormat, FormatAndStemOfAPath) {
  struct Case {
    const char* path;
    std::optional<std::string_view> format;
    const char* stem;
  };
  // The format is lowercased while the stem keeps its case, so OUT/DM.CSV gives csv and DM. A name
  // that starts with its sole dot has no extension, trailing slashes and dot parts are skipped,
  // and a backslash is an ordinary character. An unknown extension gives no format but is still
  // cut from the stem, as report.txt shows.
  const Case cases[] = {
      {"OUT/DM.CSV", "csv", "DM"},
      {"a.tar.parquet", "parquet", "a.tar"},
      {"dm.PARQUET", "parquet", "dm"},
      {".csv", std::nullopt, ".csv"},
      {"out/.csv", std::nullopt, ".csv"},
      {"dm", std::nullopt, "dm"},
      {"dir/dm.csv/", "csv", "dm"},
      {"dir/dm.csv/./", "csv", "dm"},
      {"out\\dm.csv", "csv", "out\\dm"},
      {"out/a.b.csv", "csv", "a.b"},
      {"report.txt", std::nullopt, "report"},
      {"", std::nullopt, ""},
      {"/", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(output_format_from_path(c.path), c.format) << c.path;
    EXPECT_EQ(output_file_stem(c.path), c.stem) << c.path;
  }
}

// With a csv path and no decimals these fields are meant to resolve without failures, so each case
// changes just what it tests. Key positions index the declared columns, which makes key 0 USUBJID.
OutputDeclarationFields fields_of(std::string path, std::optional<std::string> decimals) {
  OutputDeclarationFields fields;
  fields.declared_columns = {"USUBJID", "AGE", "SEX"};
  fields.output_path = std::move(path);
  fields.output_columns = {"USUBJID", "AGE", "SEX"};
  fields.key_positions = {0};
  fields.decimals = std::move(decimals);
  return fields;
}

TEST(OutputDeclaration, FailuresInOrder) {
  struct Case {
    const char* what;
    OutputDeclarationFields fields;
    std::vector<OutputFailure> failures;
  };
  OutputDeclarationFields columns = fields_of("dm.csv", std::nullopt);
  // ZZ is not declared and the second AGE repeats the first. USUBJID and SEX are absent from this
  // list, so both keys become internal; SEX is declared column 2 but is reported as key 1, its
  // place in the key list.
  columns.output_columns = {"AGE", "ZZ", "AGE"};
  columns.key_positions = {0, 2};
  // The first QQ is reported as undeclared and the second as a duplicate, not as undeclared again.
  // Its different direction and null placement do not make it a separate term.
  columns.order_terms = {{"QQ", {}}, {"QQ", {true, NullsPlacement::First}}, {"AGE", {}}};
  OutputDeclarationFields no_columns = fields_of("dm.csv", std::nullopt);
  no_columns.output_columns.clear();
  no_columns.key_positions = {0, 1};
  // Decimals run from 0 through 18, so 18 passes while 19 and -1 fail. On parquet a value within
  // that range is still refused, and an unknown extension is reported alone, since whether
  // decimals apply depends on the format.
  const Case cases[] = {
      {"18 decimals on csv", fields_of("dm.csv", "18"), {}},
      {"19 decimals", fields_of("dm.csv", "19"), {of::InvalidDecimals{"19"}}},
      {"negative decimals", fields_of("dm.csv", "-1"), {of::InvalidDecimals{"-1"}}},
      {"decimals on parquet", fields_of("dm.parquet", "3"),
       {of::DecimalsNotApplicable{"dm.parquet"}}},
      {"unknown profile hides the decimals", fields_of("dm.txt", "3"),
       {of::UnknownProfile{"dm.txt"}}},
      {"columns, keys and order", columns,
       {of::UndeclaredColumn{1, "ZZ"}, of::DuplicateColumn{2, "AGE"},
        of::InternalKey{0, "USUBJID"}, of::InternalKey{1, "SEX"},
        of::UndeclaredOrderColumn{0, "QQ"}, of::DuplicateOrderTerm{1, "QQ"}}},
      {"no output columns reports every key", no_columns,
       {of::InternalKey{0, "USUBJID"}, of::InternalKey{1, "AGE"}}},
  };
  for (const Case& c : cases) {
    // Comparing whole vectors checks the number and order of failures: output columns come first,
    // then keys, then order terms.
    EXPECT_EQ(resolve_output_declaration(c.fields), c.failures) << c.what;
  }
}

TEST(OutputDeclaration, DiagnosticsOfFailures) {
  struct Case {
    OutputFailure failure;
    DiagnosticKind kind;
    std::vector<std::string> paths;
    const char* context;
    const char* message;
  };
  // The decimals text 19 appears in the context as the number 19. The index in a failure becomes
  // the index in its path, so UndeclaredColumn 1 points at output.columns[1]. An undeclared output
  // column and an undeclared order column share their message wording and differ in kind and path.
  const Case cases[] = {
      {of::UnknownProfile{"dm.txt"}, DiagnosticKind::OutputUnknownProfile, {"output.path"},
       R"({"path":"dm.txt","permitted":[".csv",".parquet"]})",
       "the extension of dm.txt is not one of .csv, .parquet"},
      {of::InvalidDecimals{"19"}, DiagnosticKind::OutputInvalidDecimals, {"output.decimals"},
       R"({"actual":19,"expected":"an integer from 0 through 18"})",
       "output.decimals has a value of the wrong type or form (expected an integer from 0 "
       "through 18)"},
      {of::DecimalsNotApplicable{"dm.parquet"}, DiagnosticKind::OutputDecimalsNotApplicable,
       {"output.decimals"}, R"({"path":"dm.parquet","profile":"parquet"})",
       "output.decimals of dm.parquet applies only to a csv artifact that no transport file "
       "reads"},
      {of::DuplicateColumn{2, "A"}, DiagnosticKind::OutputDuplicateColumn,
       {"output.columns[2]"}, R"({"column":"A","identifier":"A"})",
       "output.columns[2] repeats the identifier A, declared earlier"},
      {of::UndeclaredColumn{1, "ZZ"}, DiagnosticKind::OutputUndeclaredColumn,
       {"output.columns[1]"}, R"({"column":"ZZ"})", "ZZ is not a declared column"},
      {of::InternalKey{0, "USUBJID"}, DiagnosticKind::OutputInternalKey, {"keys[0]"},
       R"({"column":"USUBJID"})", "keys names USUBJID, which is not an output column"},
      {of::DuplicateOrderTerm{1, "QQ"}, DiagnosticKind::OutputDuplicateOrderTerm,
       {"output.order_by[1]"}, R"({"column":"QQ"})",
       "output.order_by names column QQ more than once"},
      {of::UndeclaredOrderColumn{0, "QQ"}, DiagnosticKind::OutputUndeclaredOrderColumn,
       {"output.order_by[0]"}, R"({"column":"QQ"})", "QQ is not a declared column"},
  };
  for (const Case& c : cases) {
    const Diagnostic diagnostic = build_output_diagnostic(c.failure);
    EXPECT_EQ(diagnostic.code, c.kind) << c.message;
    EXPECT_EQ(diagnostic.spec_paths, c.paths) << c.message;
    EXPECT_EQ(to_compact_json(JsonValue::object(diagnostic.context)), c.context) << c.message;
    EXPECT_EQ(diagnostic_message(diagnostic), c.message);
  }
}

TEST(OutputDeclaration, ValidatedOrderByDeclaredPosition) {
  // AGE is declared at positions 1 and 2, and the order term resolves to the first of them.
  const std::vector<std::string> declared = {"USUBJID", "AGE", "AGE"};
  const std::vector<OutputOrderTerm> terms = {{"AGE", {true, NullsPlacement::Last}},
                                              {"USUBJID", {}}};
  const auto order = resolve_output_order(terms, declared);
  // The result follows the order of the terms and not that of the declared columns, so AGE at
  // position 1 comes before USUBJID at position 0, and each pair keeps its own direction and null
  // placement.
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].first, 1u);
  EXPECT_TRUE(order[0].second.descending);
  EXPECT_EQ(order[0].second.nulls, NullsPlacement::Last);
  EXPECT_EQ(order[1].first, 0u);
}

TEST(OutputTargets, DiagnosticsOfProblems) {
  // The diagnostic points at output.report, where the report would be declared; the verifications
  // concerned go into the context as warnings, in their given order.
  const Diagnostic missing = check_output_targets(
      output_target_problem::MissingReport{{"verifications[0]", "columns.A.verifications[1]"}});
  EXPECT_EQ(missing.code, DiagnosticKind::MissingReport);
  EXPECT_EQ(missing.spec_paths, std::vector<std::string>{"output.report"});
  EXPECT_EQ(to_compact_json(JsonValue::object(missing.context)),
            R"({"warnings":["verifications[0]","columns.A.verifications[1]"]})");
  // A report path with an unsuitable extension shares its kind with an unknown output extension,
  // so the path output.report is what tells the two apart.
  const Diagnostic profile =
      check_output_targets(output_target_problem::ReportProfile{"run.JSON"});
  EXPECT_EQ(profile.code, DiagnosticKind::OutputUnknownProfile);
  EXPECT_EQ(profile.spec_paths, std::vector<std::string>{"output.report"});
  // A collision involves two declarations, and the diagnostic carries the paths of both in their
  // given order.
  const Diagnostic collision = check_output_targets(
      output_target_problem::Collision{"out/dm.csv", "sdtm.DM.output.path", "sdtm.X.output.path"});
  EXPECT_EQ(collision.spec_paths,
            (std::vector<std::string>{"sdtm.DM.output.path", "sdtm.X.output.path"}));
}

}  // namespace
}  // namespace quelt
