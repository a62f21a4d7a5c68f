/*
 * Runs the built-in self-test cases and checks that they pass, that a build lacking a format skips
 * the cases needing it, and that each kind of damage to a case gives its own message. Results flow
 * from the case runner into a SelftestReport, from which the summary lines, the status word and
 * the case table are made. The tests edit copies of the built-in cases or of the engine's feature
 * list, so no special build is needed. The table and summary are also tested on a report written
 * by hand, and the last test covers how resource names are derived.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adapters/public_table/public_table.h"
#include "facade/host/engine_info.h"
#include "facade/selftest/selftest.h"

namespace quelt {
namespace {

// Each result becomes one line of status, case name and message, so a single comparison checks all
// three and the order of the cases. A result without a message ends in ": ".
std::vector<std::string> statuses(const SelftestReport& report) {
  std::vector<std::string> words;
  for (const CaseResult& result : report.results) {
    words.push_back(std::string(run_status_word(result.status)) + " " + result.case_name + ": " +
                    result.message.value_or(""));
  }
  return words;
}

// Returns a copy, so a test can damage the case without changing the built-in one. An unknown name
// records a failure and gives an empty case; the test itself goes on.
SelftestCase builtin_case(std::string_view name) {
  for (const SelftestCase& test_case : builtin_selftest_cases()) {
    if (test_case.name == name) return test_case;
  }
  ADD_FAILURE() << "no case " << name;
  return {};
}

// File bytes are shared and constant. A test that alters a file copies its text, edits the copy
// and puts a new pointer in place, which leaves the built-in case's bytes as they were.
std::shared_ptr<const std::string> bytes_of(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// Returns a reference into the case so that the caller can replace the file's bytes. The case must
// have at least one expected file, since the first one stands in when the name is not found.
FixtureFile& expected_named(SelftestCase& test_case, std::string_view name) {
  for (FixtureFile& file : test_case.expected) {
    if (file.name == name) return file;
  }
  ADD_FAILURE() << "no expected file " << name;
  return test_case.expected.front();
}

TEST(Selftest, EveryBuiltInCasePassesOnThisBuild) {
  const SelftestReport report = run_selftest(HostKind::R, "4.6.1");
  ASSERT_EQ(report.results.size(), 5u);
  for (const CaseResult& result : report.results) {
    EXPECT_EQ(result.status, RunStatus::Succeeded) << result.case_name << ": "
                                                   << result.message.value_or("");
  }
  EXPECT_TRUE(report.not_covered.empty());
  const Summary summary = selftest_summary_lines(report);
  EXPECT_EQ(summary.headline, "quelt selftest: succeeded, 5 of 5 cases passed");
  // With nothing failed and nothing uncovered, the engine line is the only one. An uncovered
  // format adds a line before it, and a failure adds another before that.
  ASSERT_EQ(summary.lines.size(), 1u);
  // rfind with position 0 tests for a prefix. The language version between this prefix and the
  // ending below is left open, so raising it does not break the test.
  EXPECT_EQ(summary.lines[0].rfind("engine 0.6.2, language ", 0), 0u) << summary.lines[0];
  EXPECT_TRUE(summary.lines[0].ends_with(", r 4.6.1, linux-x86_64")) << summary.lines[0];
  EXPECT_FALSE(summary.first_issue.has_value());
  EXPECT_EQ(selftest_status(report), "succeeded");
}

TEST(Selftest, ABuildWithoutAFormatSkipsTheCasesThatNeedIt) {
  EngineInfo engine = engine_info(HostKind::R, std::nullopt);
  // Taking the name out of the feature list is enough, because coverage is decided from this list.
  // The run still has the Parquet code compiled in.
  std::erase(engine.features, "parquet");
  const SelftestReport report = run_selftest_cases(builtin_selftest_cases(), engine);
  EXPECT_EQ(statuses(report),
            (std::vector<std::string>{
                "succeeded adam-adae-analysis-time: ", "succeeded adam-adsl-xpt: ",
                "skipped negative-transport-empty-string: not covered: this build does not "
                "compile parquet",
                "succeeded schema-source-xpt: ", "succeeded sdtm-dm-odm-snapshot: "}));
  const Summary summary = selftest_summary_lines(report);
  // A skipped case is counted in the total but not as passed, and the self-test still succeeds.
  EXPECT_EQ(summary.headline, "quelt selftest: succeeded, 4 of 5 cases passed");
  ASSERT_EQ(summary.lines.size(), 2u);
  EXPECT_EQ(summary.lines[0], "not covered: parquet");
  // No host version: the host kind alone, without a trailing space.
  EXPECT_TRUE(summary.lines[1].ends_with(", r, linux-x86_64")) << summary.lines[1];

  // Without the SAS reader and ODM as well: csv stays covered by the cases
  // that ran; a case lacking two features names the first it requires.
  std::erase(engine.features, "readstat");
  std::erase(engine.features, "odm");
  std::erase(engine.features, "yaml");
  // This case needs both readstat and yaml, and both are gone from the list at this point. The
  // message names readstat, the earlier of the two in the case's own order.
  SelftestCase both = builtin_case("schema-source-xpt");
  EXPECT_EQ(run_selftest_case_if_covered(both, engine).message,
            "not covered: this build does not compile readstat");
  // yaml goes back in, otherwise it would appear among the uncovered formats below.
  engine.features.push_back("yaml");
  const SelftestReport narrow = run_selftest_cases(builtin_selftest_cases(), engine);
  // The formats were removed in the order parquet, readstat, odm and are reported alphabetically.
  EXPECT_EQ(narrow.not_covered, (std::vector<std::string>{"odm", "parquet", "readstat"}));
}

TEST(Selftest, ADifferenceFailsItsCaseWithTheFirstThingThatWentWrong) {
  const EngineInfo engine = engine_info(HostKind::R, "4.6.1");
  // The change is a plain function pointer, so the lambdas below capture nothing and work only on
  // the case they are given. A null message means that just the start of the answer is checked.
  struct Fault {
    const char* shows;
    const char* case_name;
    void (*change)(SelftestCase&);
    const char* message;
  };
  const Fault faults[] = {
      {"a changed expected byte", "adam-adae-analysis-time",
       [](SelftestCase& c) {
         std::string text = *expected_named(c, "adae.csv").bytes;
         // Overwriting the second byte from the end keeps the length and leaves nearly the whole
         // file equal, so neither a size check nor a comparison of the first bytes would notice
         // it.
         text[text.size() - 2] = 'X';
         expected_named(c, "adae.csv").bytes = bytes_of(text);
       },
       "the output bytes of adae.csv differ from the expected bytes"},
      {"an expected file never written", "schema-source-xpt",
       [](SelftestCase& c) { c.expected.push_back({"adsl.xpt", bytes_of("")}); },
       "adsl.xpt was not written"},
      {"a published file without its expectation", "adam-adsl-xpt",
       [](SelftestCase& c) { std::erase_if(c.expected, [](auto& f) { return f.name == "adsl.xpt"; }); },
       "adsl.xpt was written, but the case expects no adsl.xpt"},
      {"an expected Parquet file that does not read", "negative-transport-empty-string",
       [](SelftestCase& c) { expected_named(c, "dm.parquet").bytes = bytes_of("PAR1"); },
       "dm.parquet does not read as a Parquet file"},
      {"a Parquet table that differs", "negative-transport-empty-string",
       [](SelftestCase& c) {
         std::string bytes = *expected_named(c, "dm.parquet").bytes;
         // The value is looked up in the raw file bytes, and the assertion reports it if the
         // writer no longer stores the text in plain form. Swapping one letter keeps every offset
         // in the file valid, so the file still reads as Parquet and the difference shows up in
         // the table, unlike the four-byte "PAR1" above.
         const std::size_t at = bytes.find("WHITE");
         ASSERT_NE(at, std::string::npos);
         bytes[at] = 'w';
         expected_named(c, "dm.parquet").bytes = bytes_of(bytes);
       },
       "the output table of dm.parquet differs from the expected table"},
      {"an issue other than the expected one", "negative-transport-empty-string",
       [](SelftestCase& c) {
         std::string text = *expected_named(c, "error.yaml").bytes;
         // Both texts are six characters long, so only the row number changes. If "row: 1" were
         // absent, replace would throw for a position past the end.
         text.replace(text.find("row: 1"), 6, "row: 2");
         expected_named(c, "error.yaml").bytes = bytes_of(text);
       },
       "the first issue differs from the expected issue: column RACE of DM holds a value the "
       "transport cannot carry: a present empty string reads back as missing "
       "[transport_text_invalid, XPT-7]"},
      {"an issue expected from a run that succeeds", "sdtm-dm-odm-snapshot",
       [](SelftestCase& c) {
         // An error.yaml among the expected files makes the case expect an issue, so a run that
         // builds its output is now the failure.
         c.expected.push_back({"error.yaml", bytes_of("condition: odm_attribute_invalid\n")});
       },
       "the run of spec.yaml built an output, but the case expects an issue"},
      {"a run that reports an issue", "schema-source-xpt",
       [](SelftestCase& c) {
         for (FixtureFile& file : c.files) {
           if (file.name != "spec.yaml") continue;
           std::string text = *file.bytes;
           // The first mention of the column is renamed to another of the same length. The
           // specification can still be decoded, and the run reports an issue about its content.
           text.replace(text.find("RAW.WEIGHT"), 10, "RAW.HEIGHT");
           file.bytes = bytes_of(text);
         }
       },
       nullptr},
  };
  for (const Fault& fault : faults) {
    // A fresh copy for each fault keeps the faults from adding up.
    SelftestCase test_case = builtin_case(fault.case_name);
    fault.change(test_case);
    const std::optional<std::string> message = run_selftest_case(test_case, engine);
    ASSERT_TRUE(message.has_value()) << fault.shows;
    if (fault.message != nullptr) {
      EXPECT_EQ(*message, fault.message) << fault.shows;
    } else {
      EXPECT_EQ(message->rfind("the run of spec.yaml reported an issue: ", 0), 0u) << *message;
    }
  }
}

TEST(Selftest, TheReportReadsAsACaseTableAndASummary) {
  SelftestReport report;
  report.engine = engine_info(HostKind::Cli, std::nullopt);
  // The report has two failures so that the summary can be seen to name only the first, b.
  report.results = {
      {std::nullopt, "a", RunStatus::Succeeded},
      {"the output bytes of x.csv differ from the expected bytes", "b", RunStatus::Failed},
      {"not covered: this build does not compile odm", "c", RunStatus::Skipped},
      {"second failure \xc3\xa9", "d", RunStatus::Failed},
  };
  report.not_covered = {"odm", "xpt"};
  const PublicTable table = selftest_cases_table(report.results);
  ASSERT_EQ(table.names(), (std::vector<std::string>{"case", "status", "message"}));
  ASSERT_EQ(table.rows(), 4u);
  std::vector<std::string> cells;
  for (std::uint64_t row = 0; row < table.rows(); ++row) {
    for (std::size_t column = 0; column < 3; ++column) {
      const auto cell = text_cell_at(table.columns()[column].text(), row);
      // The placeholder tells a missing message from an empty one; the passed case "a" has to give
      // a missing cell.
      cells.push_back(cell ? std::string(*cell) : "<missing>");
    }
  }
  EXPECT_EQ(cells, (std::vector<std::string>{
                       "a", "succeeded", "<missing>",
                       "b", "failed", "the output bytes of x.csv differ from the expected bytes",
                       "c", "skipped", "not covered: this build does not compile odm",
                       "d", "failed", "second failure \xc3\xa9"}));

  const Summary summary = selftest_summary_lines(report);
  EXPECT_EQ(summary.headline, "quelt selftest: failed, 1 of 4 cases passed");
  ASSERT_EQ(summary.lines.size(), 3u);
  EXPECT_EQ(summary.lines[0],
            "first failure: b: the output bytes of x.csv differ from the expected bytes");
  EXPECT_EQ(summary.lines[1], "not covered: odm, xpt");
  EXPECT_TRUE(summary.lines[2].ends_with(", cli, linux-x86_64")) << summary.lines[2];
  EXPECT_EQ(selftest_status(report), "failed");

  // Only the passed case is left. The noun follows the total, not the number passed: "1 of 4
  // cases" above, "1 of 1 case" here. The uncovered formats still in the report do not make it
  // fail.
  report.results.resize(1);
  EXPECT_EQ(selftest_summary_lines(report).headline,
            "quelt selftest: succeeded, 1 of 1 case passed");
  // Skipped cases alone do not fail the self-test.
  report.results[0].status = RunStatus::Skipped;
  EXPECT_EQ(selftest_status(report), "succeeded");
}

TEST(Selftest, RelativeResourceNames) {
  // The target's own name comes first, followed by its path from the document's folder when that
  // differs. From /a/b/spec.yaml the target a/x.csv is one folder up, hence "../x.csv". For a
  // document at the root both names are equal, and the name is listed once.
  const struct {
    const char* document;
    const char* target;
    std::vector<std::string> names;
  } cases[] = {
      {"/", "input/ae.csv", {"input/ae.csv"}},
      {"/spec.yaml", "input/ae.csv", {"input/ae.csv"}},
      {"/a/spec.yaml", "input/ae.csv", {"input/ae.csv", "../input/ae.csv"}},
      {"/a/b/spec.yaml", "a/x.csv", {"a/x.csv", "../x.csv"}},
      {"spec.yaml", "input", {"input"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relative_resource_names(c.document, c.target), c.names) << c.document;
  }
}

}  // namespace
}  // namespace quelt
