/*
 * Checks how a stored run report is turned back into a PublishedRunReport. The tests build rows
 * with the fixture, have them written as CSV or Parquet bytes, and pass those bytes with a path to
 * read_published_run_report; the path's extension chooses the format. The result is either the
 * full summary or nullopt, so one bad cell can cost the whole report. report_detail_bytes is
 * tested on its own, for the number rules of the bytes entry.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "application/submission/report_read_back.h"
#include "report_fixture.h"

namespace quelt {
namespace {

using testing::input_row;
using testing::report_csv;
using testing::report_parquet;
using testing::ReportRow;
using testing::run_row;

TEST(ReportReadBack, ReadsTheEnginesCsvAndParquetReports) {
  const std::vector<ReportRow> rows = {
      run_row(3),
      input_row("dm", std::int64_t{5}, R"({"bytes":120})"),
      input_row("ae", Missing{}, R"({"bytes":null})"),
  };
  // A Missing count and a null bytes entry both read as nullopt, as for ae. The digest and
  // document members are empty because no DETAILS cell here has any.
  const PublishedRunReport expected{
      "out/adsl.csv",
      ReportRunSucceeded{3},
      {ReportInput{"dm", 5, 120, std::nullopt}, ReportInput{"ae", std::nullopt, std::nullopt, std::nullopt}},
      std::nullopt,
      {}};
  EXPECT_EQ(read_published_run_report(report_csv(rows), "out/adsl.report.csv"), expected);
  // The upper-case extension still selects the Parquet format.
  EXPECT_EQ(read_published_run_report(report_parquet(rows), "out/ADSL.PARQUET"), expected);
  // The extension comes from the last component only.
  EXPECT_EQ(read_published_run_report(report_csv(rows), "out.csv/report"), std::nullopt);
  EXPECT_EQ(read_published_run_report(report_csv(rows), "out/report.txt"), std::nullopt);
  EXPECT_EQ(read_published_run_report("not,a,report\n", "r.csv"), std::nullopt);
}

TEST(ReportReadBack, RunRowRules) {
  ReportRow failed;
  failed.kind = std::string("run");
  failed.outcome = std::string("failed");
  failed.condition = std::string("stale_artifact");
  EXPECT_EQ(read_published_run_report(report_csv({failed}), "r.csv"),
            (PublishedRunReport{"out/adsl.csv", ReportRunFailed{"stale_artifact"}, {}, std::nullopt, {}}));

  // Each of these rows differs from an accepted one in a single cell. A failed run must have no
  // COUNT, a succeeded one needs a COUNT that is not negative, and a report whose only row is an
  // input row has no run to read.
  ReportRow failed_with_count = failed;
  failed_with_count.count = std::int64_t{1};
  ReportRow succeeded_without_count = run_row(0);
  succeeded_without_count.count = Missing{};
  ReportRow negative = run_row(-1);
  ReportRow not_run = run_row(1);
  not_run.kind = std::string("input");
  for (const ReportRow& row : {failed_with_count, succeeded_without_count, negative, not_run}) {
    EXPECT_EQ(read_published_run_report(report_csv({row}), "r.csv"), std::nullopt);
  }
  // Zero is the smallest accepted count.
  EXPECT_EQ(read_published_run_report(report_csv({run_row(0)}), "r.csv"),
            (PublishedRunReport{"out/adsl.csv", ReportRunSucceeded{0}, {}, std::nullopt, {}}));
}

TEST(ReportReadBack, FurtherRowRules) {
  // A row of kind column is accepted further down when its artifact matches, so here it is the
  // differing artifact that refuses the report.
  ReportRow other_artifact;
  other_artifact.artifact = std::string("out/other.csv");
  other_artifact.kind = std::string("column");
  ReportRow other_kind;
  other_kind.kind = std::string("column");
  // The input rows fail on a negative COUNT, then on bytes that are fractional, negative or
  // absent, and last on DETAILS that hold an array and not an object.
  const std::vector<std::vector<ReportRow>> refused = {
      {run_row(1), other_artifact},
      {run_row(1), input_row("dm", std::int64_t{-1}, R"({"bytes":1})")},
      {run_row(1), input_row("dm", std::int64_t{1}, R"({"bytes":1.5})")},
      {run_row(1), input_row("dm", std::int64_t{1}, R"({"bytes":-1})")},
      {run_row(1), input_row("dm", std::int64_t{1}, R"({})")},
      {run_row(1), input_row("dm", std::int64_t{1}, "[1]")},
  };
  for (const auto& rows : refused) {
    EXPECT_EQ(read_published_run_report(report_csv(rows), "r.csv"), std::nullopt);
    EXPECT_EQ(read_published_run_report(report_parquet(rows), "r.parquet"), std::nullopt);
  }
  // A row of a kind the summary has no place for is skipped, not refused.
  EXPECT_EQ(read_published_run_report(report_csv({run_row(2), other_kind}), "r.csv"),
            (PublishedRunReport{"out/adsl.csv", ReportRunSucceeded{2}, {}, std::nullopt, {}}));
}

TEST(ReportReadBack, DetailBytes) {
  using Bytes = std::optional<std::uint64_t>;
  // 2^64 - 1 is the largest value that fits; the first text in the list below is one more and must
  // be invalid, not wrap to 0.
  EXPECT_EQ(std::get<Bytes>(report_detail_bytes(R"({"bytes":18446744073709551615})")),
            Bytes(18446744073709551615ull));
  // Null is a valid answer, held as an empty optional, and is not the same as DetailBytesInvalid.
  // The extra entry x is ignored.
  EXPECT_EQ(std::get<Bytes>(report_detail_bytes(R"({"bytes":null,"x":1})")), std::nullopt);
  for (const char* text :
       {R"({"bytes":18446744073709551616})", R"({"bytes":"1"})", R"({"bytes":1e2})", "{",
        R"({"bytes":true})"}) {
    EXPECT_TRUE(std::holds_alternative<DetailBytesInvalid>(report_detail_bytes(text))) << text;
  }
}

// Digests of the published dataset, of the specification's documents and of
// each input, from the DETAILS of their rows; a report written before they
// were recorded reads as it always did, without them.
TEST(ReportReadBack, DigestsInTheDetails) {
  const std::string dataset = content_digest_text(digest_bytes("dataset"));
  const std::string spec = content_digest_text(digest_bytes("spec"));
  const std::string input = content_digest_text(digest_bytes("input"));
  ReportRow run = run_row(3);
  run.details = R"({"bytes":10,"specification":[{"path":"adsl.yaml","xxh3_128":")" + spec +
                R"("}],"xxh3_128":")" + dataset + R"("})";
  const std::vector<ReportRow> rows = {
      run, input_row("dm", std::int64_t{5}, R"({"bytes":120,"xxh3_128":")" + input + R"("})")};
  const PublishedRunReport expected{"out/adsl.csv",
                                    ReportRunSucceeded{3},
                                    {ReportInput{"dm", 5, 120, digest_bytes("input")}},
                                    digest_bytes("dataset"),
                                    {ReportDocument{"adsl.yaml", digest_bytes("spec")}}};
  EXPECT_EQ(read_published_run_report(report_csv(rows), "r.csv"), expected);
  EXPECT_EQ(read_published_run_report(report_parquet(rows), "r.parquet"), expected);

  // Before digests: an empty object, no DETAILS at all, or sizes alone.
  for (const OwnedCell& details : std::vector<OwnedCell>{std::string("{}"), Missing{},
                                                        std::string(R"({"bytes":10})")}) {
    ReportRow old = run_row(3);
    old.details = details;
    const auto read = read_published_run_report(report_csv({old}), "r.csv");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->artifact_digest, std::nullopt);
    EXPECT_TRUE(read->documents.empty());
  }

  // A digest that is not one is no summary, wherever it stands.
  const std::string upper = R"("xxh3_128":"99AA06D3014798D86001C324468D497F")";
  // The cases are a digest in upper-case hex, a number as digest, a specification that is no list,
  // a document without its digest and a document without its path.
  for (const std::string& details : std::vector<std::string>{
           "{" + upper + "}", R"({"xxh3_128":7})", R"({"specification":{}})",
        R"({"specification":[{"path":"a.yaml"}]})",
        R"({"specification":[{"xxh3_128":")" + spec + R"("}]})"}) {
    ReportRow bad = run_row(3);
    bad.details = details;
    EXPECT_EQ(read_published_run_report(report_csv({bad}), "r.csv"), std::nullopt) << details;
  }
  // The same upper-case digest in an input row, beside a valid size, also refuses the report.
  EXPECT_EQ(read_published_run_report(
                report_csv({run_row(1), input_row("dm", std::int64_t{1}, R"({"bytes":1,)" + upper + "}")}),
                "r.csv"),
            std::nullopt);
}

TEST(ReportReadBack, CsvWithAForeignColumnGivesNoSummary) {
  std::string csv = report_csv({run_row(1)});
  // The header is the first line, so find hits the column name there. No row fills KEYS, yet one
  // unknown name is enough to refuse the report.
  csv.replace(csv.find("KEYS"), 4, "KEYZ");
  EXPECT_EQ(read_published_run_report(csv, "r.csv"), std::nullopt);
}

}  // namespace
}  // namespace quelt
