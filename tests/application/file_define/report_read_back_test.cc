/*
 * Writes run reports as CSV and Parquet with the table writers and reads them back into a summary
 * of the run and its inputs. Tests describe rows by the few cells that matter; report_rows spreads
 * these over the fourteen report columns, and the two writers turn the table into bytes. Reading
 * gives no value when the file name, the header or a row breaks a rule, so the refusal tests
 * change one thing at a time in a report that would otherwise be accepted.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "adapters/csv_artifact/csv_artifact.h"
#include "adapters/output_table/output_table.h"
#include "adapters/parquet_artifact/parquet_artifact.h"
#include "application/file_define/report_read_back.h"

namespace quelt {
namespace {

// The order is part of the format used here: report_rows fills cells by position, so moving a name
// means changing the indexes there too.
constexpr const char* kReportNames[] = {"ARTIFACT", "KIND",    "SPEC_PATH", "NAME",  "ID",
                                        "TARGET",   "RULE",    "SEVERITY",  "OUTCOME",
                                        "CONDITION", "COUNT",  "TOTAL",     "KEYS",  "DETAILS"};

// One report row: ARTIFACT, KIND, NAME, OUTCOME, CONDITION, COUNT and
// DETAILS; the other cells missing.
struct ReportRow {
  // Rows share this artifact unless a test changes it, since the rows of one report must name the
  // same artifact.
  OwnedCell artifact = std::string("out/adsl.csv");
  OwnedCell kind = Missing{};
  OwnedCell name = Missing{};
  OwnedCell outcome = Missing{};
  OwnedCell condition = Missing{};
  OwnedCell count = Missing{};
  OwnedCell details = Missing{};
};

ReportRow run_row(std::int64_t rows) {
  ReportRow row;
  row.kind = std::string("run");
  row.outcome = std::string("succeeded");
  row.count = rows;
  return row;
}

ReportRow input_row(std::string name, OwnedCell records, std::string details) {
  ReportRow row;
  row.kind = std::string("input");
  row.name = std::move(name);
  row.count = std::move(records);
  row.details = std::move(details);
  return row;
}

RowTable report_rows(const std::vector<ReportRow>& rows) {
  RowTable table;
  for (const char* name : kReportNames) {
    // COUNT and TOTAL are integer columns and the rest are text. A row's count must therefore hold
    // an int64 or be missing.
    const bool integer = std::string_view(name) == "COUNT" || std::string_view(name) == "TOTAL";
    table.columns.push_back(OutputColumn{name, integer ? ColumnType::Int : ColumnType::Str});
  }
  for (const ReportRow& row : rows) {
    // Starts with fourteen missing cells, one for each name in kReportNames, and fills seven by
    // position: 3 is NAME, 8 is OUTCOME, 10 is COUNT and 13 is DETAILS. A new report column needs
    // this size and the selection below raised together.
    std::vector<OwnedCell> cells(14, Missing{});
    cells[0] = row.artifact;
    cells[1] = row.kind;
    cells[3] = row.name;
    cells[8] = row.outcome;
    cells[9] = row.condition;
    cells[10] = row.count;
    cells[13] = row.details;
    table.rows.push_back(std::move(cells));
  }
  return table;
}

// Selects the columns 0 to 13 in table order, so the written header matches kReportNames.
std::vector<std::uint64_t> all_report_columns() {
  std::vector<std::uint64_t> selection(14);
  std::iota(selection.begin(), selection.end(), 0);
  return selection;
}

std::string report_csv(const std::vector<ReportRow>& rows) {
  // Calling value() on a failed write throws, so a fixture that cannot be written fails its test
  // at once instead of passing on an empty report.
  return write_csv_rows(report_rows(rows), all_report_columns(), std::nullopt).value();
}

std::string report_parquet(const std::vector<ReportRow>& rows) {
  return write_parquet_rows(report_rows(rows), all_report_columns()).value();
}

// The same rows must give the same summary from both formats. A missing record count and a null
// byte count each become an absent value, not zero, and the input keeps its place in the list.
TEST(ReportReadBack, ReadsTheEnginesCsvAndParquetReports) {
  const std::vector<ReportRow> rows = {
      run_row(3),
      input_row("dm", std::int64_t{5}, R"({"bytes":120})"),
      input_row("ae", Missing{}, R"({"bytes":null})"),
  };
  const PublishedRunReport expected{
      "out/adsl.csv",
      ReportRunSucceeded{3},
      {ReportInput{"dm", 5, 120}, ReportInput{"ae", std::nullopt, std::nullopt}}};
  EXPECT_EQ(read_published_run_report(report_csv(rows), "out/adsl.report.csv"), expected);
  // The upper-case extension shows that letter case does not matter when the format is chosen from
  // the file name.
  EXPECT_EQ(read_published_run_report(report_parquet(rows), "out/ADSL.PARQUET"), expected);
  // The extension comes from the last component only.
  EXPECT_EQ(read_published_run_report(report_csv(rows), "out.csv/report"), std::nullopt);
  EXPECT_EQ(read_published_run_report(report_csv(rows), "out/report.txt"), std::nullopt);
  EXPECT_EQ(read_published_run_report("not,a,report\n", "r.csv"), std::nullopt);
}

// The first row must be a run row. A failed run carries a condition and no count; a succeeded run
// needs a count of zero or more. Each report in the loop breaks one of these rules and so gives no
// summary.
TEST(ReportReadBack, RunRowRules) {
  ReportRow failed;
  failed.kind = std::string("run");
  failed.outcome = std::string("failed");
  failed.condition = std::string("stale_artifact");
  EXPECT_EQ(read_published_run_report(report_csv({failed}), "r.csv"),
            (PublishedRunReport{"out/adsl.csv", ReportRunFailed{"stale_artifact"}, {}}));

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
  EXPECT_EQ(read_published_run_report(report_csv({run_row(0)}), "r.csv"),
            (PublishedRunReport{"out/adsl.csv", ReportRunSucceeded{0}, {}}));
}

TEST(ReportReadBack, FurtherRowRules) {
  ReportRow other_artifact;
  // This row has the same kind as other_kind, which is accepted at the end of the test, so the
  // foreign artifact alone causes the refusal.
  other_artifact.artifact = std::string("out/other.csv");
  other_artifact.kind = std::string("column");
  ReportRow other_kind;
  other_kind.kind = std::string("column");
  // One bad row refuses the whole report, even after a valid run row. For inputs, the record count
  // must not be negative, and details must be an object whose bytes member is present and is a
  // whole number of zero or more, or null.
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
  // A row of another kind for the same artifact is passed over and adds nothing to the inputs.
  EXPECT_EQ(read_published_run_report(report_csv({run_row(2), other_kind}), "r.csv"),
            (PublishedRunReport{"out/adsl.csv", ReportRunSucceeded{2}, {}}));
}

TEST(ReportReadBack, DetailBytes) {
  using Bytes = std::optional<std::uint64_t>;
  // The largest unsigned 64-bit value is read exactly, which a detour through a double would not
  // do. One more, ending in 616, is refused below and does not wrap to zero.
  EXPECT_EQ(std::get<Bytes>(report_detail_bytes(R"({"bytes":18446744073709551615})")),
            Bytes(18446744073709551615ull));
  EXPECT_EQ(std::get<Bytes>(report_detail_bytes(R"({"bytes":null,"x":1})")), std::nullopt);
  // The number must be written as a plain integer: 1e2 is refused although it equals 100, and so
  // is a quoted 1. Text that is not complete JSON gives the same invalid result.
  for (const char* text :
       {R"({"bytes":18446744073709551616})", R"({"bytes":"1"})", R"({"bytes":1e2})", "{",
        R"({"bytes":true})"}) {
    EXPECT_TRUE(std::holds_alternative<DetailBytesInvalid>(report_detail_bytes(text))) << text;
  }
}

TEST(ReportReadBack, CsvWithAForeignColumnGivesNoSummary) {
  std::string csv = report_csv({run_row(1)});
  // The header is the first line, so find meets the column name there. The replacement has the
  // same length and leaves the rows untouched, so the unknown name alone makes the report
  // unreadable.
  csv.replace(csv.find("KEYS"), 4, "KEYZ");
  EXPECT_EQ(read_published_run_report(csv, "r.csv"), std::nullopt);
}

}  // namespace
}  // namespace quelt
