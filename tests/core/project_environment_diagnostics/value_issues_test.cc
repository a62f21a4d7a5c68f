/*
 * Checks how values that cannot be decoded, such as integers beyond 64 bits and dates that do not
 * exist, are reported for each kind of document. A bad value in the project file stops
 * preparation, and the findings in that error go directly to value_issue_diagnostics. One in a
 * function or codelist file leaves an incomplete project, whose issues are first grouped by
 * prepare_member_value_issues and then rendered. The last test shows which findings are refused,
 * and that one of them refuses its whole list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"
#include "core/json/json_value.h"
#include "core/project_environment_diagnostics/value_issues.h"
#include "support/fixture_project.h"

namespace quelt {
namespace {

using testing::FixtureEdit;
using testing::FixtureProject;

// Twenty digits, while the largest 64-bit signed integer, 9223372036854775807, has nineteen.
constexpr std::string_view kTwentyNines = "99999999999999999999";

// Takes the diagnostic by value, so the caller's copy keeps source and entry for its own checks.
// Both are paths in the fixture tree and cannot be part of a fixed string.
std::string context_without_placement(Diagnostic diagnostic) {
  diagnostic.context.erase("source");
  diagnostic.context.erase("entry");
  return to_compact_json(JsonValue::object(diagnostic.context));
}

TEST(ValueIssues, TwentyNinesInEachKindOfDocument) {
  const std::string nines(kTwentyNines);
  {
    // In the project file (an inline codelist's rank): the project refuses
    // to decode, and the issue is placed at the document root.
    FixtureProject fixture({{"project.yaml", "{value: Y, decode: 'Yes'}",
                             "{value: Y, decode: 'Yes', rank: " + nines + "}"}});
    const auto prepared = fixture.prepare();
    ASSERT_FALSE(prepared.has_value());
    // The pointer leads into the error held by prepared and is null for any other kind of failure,
    // so it is checked before use.
    const auto* refused = std::get_if<prepare_project_failure::ProjectDecode>(&prepared.error());
    ASSERT_NE(refused, nullptr);
    const auto diagnostics =
        value_issue_diagnostics(refused->document->path(), refused->failure.findings);
    ASSERT_TRUE(diagnostics.has_value());
    ASSERT_EQ(diagnostics->size(), 1u);
    const Diagnostic& diagnostic = diagnostics->front();
    EXPECT_EQ(diagnostic.code, DiagnosticKind::LiteralIntegerOverflow);
    EXPECT_EQ(diagnostic.spec_paths,
              std::vector<std::string>{"codelists[1].codelists[0].items[0].rank"});
    // The number appears twice, as a JSON number under actual and as text under value. Both keep
    // all twenty digits, where a double would have rounded the number to 100000000000000000000.
    EXPECT_EQ(
        context_without_placement(diagnostic),
        R"({"actual":99999999999999999999,"environment_path":"$","maximum":9223372036854775807,"minimum":-9223372036854775808,"value":"99999999999999999999"})");
    EXPECT_EQ(diagnostic.context.find("source")->as_string(), fixture.path("project.yaml"));
    EXPECT_EQ(diagnostic_message(diagnostic),
              "99999999999999999999 is outside the int range -9223372036854775808 to "
              "9223372036854775807");
  }
  struct Member {
    const char* what;
    FixtureEdit edit;
    DiagnosticKind kind;
    std::string spec_path;
    std::string source;
    std::string context;
  };
  // The same number is reported differently by document. A function file gets FunctionFileInvalid
  // with a reason and the value, whereas a codelist file gets LiteralIntegerOverflow with the
  // permitted range, like the project file above. In both rows environment_path names the project
  // entry that brings in the file.
  const Member members[] = {
      {"a function file",
       {"functions/f_bmi.yaml", "comparison_decimals: 2", "comparison_decimals: " + nines},
       DiagnosticKind::FunctionFileInvalid,
       "comparison_decimals",
       "functions/f_bmi.yaml",
       R"({"environment_path":"functions[0]","reason":"integer_out_of_range","value":99999999999999999999})"},
      {"a codelist file",
       {"terminology/ct.yaml", "{value: M, decode: Male}",
        "{value: M, decode: Male, rank: " + nines + "}"},
       DiagnosticKind::LiteralIntegerOverflow,
       "codelists[0].items[0].rank",
       "terminology/ct.yaml",
       R"({"actual":99999999999999999999,"environment_path":"codelists[0]","maximum":9223372036854775807,"minimum":-9223372036854775808,"value":"99999999999999999999"})"},
  };
  for (const Member& member : members) {
    SCOPED_TRACE(member.what);
    FixtureProject fixture({member.edit});
    const auto prepared = fixture.prepare();
    const IncompleteProject& project = testing::incomplete_project(prepared);
    // Grouping reads the incomplete project, and rendering then works from the groups and the
    // project file's path, which becomes entry.
    const auto groups = prepare_member_value_issues(project);
    ASSERT_TRUE(groups.has_value());
    const auto diagnostics =
        member_value_issue_diagnostics(*groups, project.project.document->path());
    ASSERT_TRUE(diagnostics.has_value());
    ASSERT_EQ(diagnostics->size(), 1u);
    const Diagnostic& diagnostic = diagnostics->front();
    EXPECT_EQ(diagnostic.code, member.kind);
    EXPECT_EQ(diagnostic.spec_paths, std::vector<std::string>{member.spec_path});
    // Source is the file with the bad value and entry is the project file. In the project file's
    // own case above, source is the project file itself.
    EXPECT_EQ(diagnostic.context.find("source")->as_string(), fixture.path(member.source));
    EXPECT_EQ(diagnostic.context.find("entry")->as_string(), fixture.path("project.yaml"));
    EXPECT_EQ(context_without_placement(diagnostic), member.context);
  }
}

TEST(ValueIssues, AnIssueOfAnotherShapeRefusesTheList) {
  // Three findings that differ in what can be said about them: an integer with its text, a
  // well-formed date for a day that February does not have, and a bad integer whose text is
  // absent.
  const DecodeFinding overflow{"a", std::string(kTwentyNines), 0, DecodeFindingKind::BadInteger};
  const DecodeFinding date{"b", std::string("2024-02-30"), 0, DecodeFindingKind::BadDate};
  const DecodeFinding bare{"c", std::nullopt, 0, DecodeFindingKind::BadInteger};
  // The overflow passes alone, so the date is what refuses the next list. The third call shows
  // that an integer without its text is refused too.
  EXPECT_TRUE(value_issue_diagnostics("p.yaml", std::vector{overflow}).has_value());
  EXPECT_FALSE(value_issue_diagnostics("p.yaml", std::vector{overflow, date}).has_value());
  EXPECT_FALSE(value_issue_diagnostics("p.yaml", std::vector{bare}).has_value());
  // A date is reported only in a function file, with its text as written.
  const auto pending = pending_value_issue(date, ValueIssueDocument::FunctionFile);
  ASSERT_TRUE(pending.has_value());
  // The pending form holds just the reason and the value. No source, entry or environment_path has
  // been added at this stage.
  EXPECT_EQ(to_compact_json(JsonValue::object(pending_context_to_json(*pending))),
            R"({"reason":"invalid_date","value":"2024-02-30"})");
  EXPECT_FALSE(pending_value_issue(date, ValueIssueDocument::CodelistFile).has_value());
}

}  // namespace
}  // namespace quelt
