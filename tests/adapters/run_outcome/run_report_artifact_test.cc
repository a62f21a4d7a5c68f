/*
 * Tests the run report written as a CSV or Parquet file, together with the entry that describes it
 * in the outcome document. One outcome text, one run state and one small output table feed most
 * tests. The same run is also built by hand as a record, and the encoded file is read back by
 * other software and compared with it cell by cell. The remaining tests cover a run without a
 * report file, the refusals, and the place of the report among the artifacts when an outcome is
 * completed.
 */
#include "adapters/run_outcome/run_report_artifact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/json_wire/exact_json.h"
#include "adapters/parquet_artifact/parquet_artifact.h"
#include "adapters/run_outcome/outcome_report.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/specification_run/run_report_table.h"
#include "support/output_tables.h"
#include "support/parquet_read_back.h"
#include "support/python_oracle.h"

namespace quelt {
namespace {

// A text that does not parse fails the test and yields a default value, so the caller still gets a
// value to go on with.
JsonValue parse_report_json(std::string_view text) {
  auto value = parse_exact_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(JsonValue());
}

// Two declared checks, the second failed with a key holding a comma, a
// quote and a line feed, so the CSV report has quoted fields and a record
// cut inside one.
constexpr char kOutcome[] =
    R"({"handler_counts":[{"count":2,"handler":"absent","spec_path":"columns.AGE.source.absent"},)"
    R"({"count":0,"handler":"missing","spec_path":"intermediates.X.source.missing"}],)"
    R"("verifications":[{"check":"unique","evaluated_count":12,"failure":null,"rule":"VERIFY-1",)"
    R"("severity":"error","spec_path":"verifications[0]","target":"USUBJID","verification_id":"v1"},)"
    R"({"check":"not_missing","evaluated_count":12,"failure":{"condition":"missing_value",)"
    R"("log_context":{"column":"AGE","failure_count":1},"offending_keys":[{"USUBJID":"0,\"1\"\n"}]},)"
    R"("rule":"VERIFY-2","severity":"warning","spec_path":"verifications[1]","target":"AGE",)"
    R"("verification_id":null}]})";

// The state holds what the outcome text does not: the inputs, the row counts, the columns to
// profile and the report path. Its two verification paths must match the "spec_path" values in the
// outcome. Without a path no report file is written.
RunReportState adsl_state(std::optional<std::string> report_path) {
  RunReportState state;
  state.artifact = "adsl";
  state.report_path = std::move(report_path);
  state.inputs = {{"dm", "data/dm.csv", 12, 2048, "specs/dm.yaml", "csv", std::nullopt}};
  state.rows = {{"rows.main", "main", 12, 12}};
  state.profiled_columns = {"AGE", "USUBJID"};
  state.verifications = {{{"verifications[0]", false, {}}}, {{"verifications[1]", false, {}}}};
  return state;
}

// AGE misses one value; the longest USUBJID has 11 characters in 22 bytes.
std::shared_ptr<const OutputTable> twelve_rows() {
  // The cells are chosen so that a count of bytes and a count of characters disagree: row 3 has 11
  // characters in 22 bytes, while the other subjects run from "S-0" to "S-11" and have at most 4.
  testing::TestColumn age{"AGE", ColumnType::Int, {}};
  testing::TestColumn subject{"USUBJID", ColumnType::Str, {}};
  for (std::int64_t row = 0; row < 12; ++row) {
    age.cells.push_back(row == 5 ? OwnedCell(Missing{}) : OwnedCell(row));
    subject.cells.push_back(row == 3 ? std::string("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9")
                                     : "S-" + std::to_string(row));
  }
  return std::make_shared<const OutputTable>(testing::output_table_of({age, subject}));
}

// The profiles of twelve_rows(): rows, missing cells and the longest text.
const std::vector<RunColumnResult> kTwelveRowProfiles = {{"AGE", 1, 12, std::nullopt},
                                                         {"USUBJID", 0, 12, 11}};

// The report table of the same run, built directly from its record: the
// oracle the encoded files are read back against.
// A failed run profiles no output columns.
RunReportTable expected_report(const RunReportState& state,
                               std::variant<RunFailureRecord, std::int64_t> run) {
  // The run is either a failure record or the number of output rows, and the alternative held
  // decides below whether column profiles belong in the record.
  RunReportRecord record;
  record.artifact = state.artifact;
  record.run = run;
  record.results.inputs = state.inputs;
  record.results.rows = state.rows;
  if (std::holds_alternative<std::int64_t>(run)) record.results.columns = kTwelveRowProfiles;
  record.results.handler_counts = {{"columns.AGE.source.absent", HandlerKind::Absent, 2},
                                   {"intermediates.X.source.missing", HandlerKind::Missing, 0}};
  // The outcome text keeps "failure_count" inside "log_context". In the record the count of 1
  // belongs to the violation, and the context keeps the column alone, so the writer has to take
  // the two apart.
  record.results.checks = {
      RunCheckResult{
          "verifications[0]", "unique", "VERIFY-1", "v1", "USUBJID", std::nullopt, {}, 12, false},
      RunCheckResult{
          "verifications[1]", "not_missing", "VERIFY-2", std::nullopt, "AGE",
          RunCheckViolation{"missing_value", parse_report_json(R"([{"USUBJID":"0,\"1\"\n"}])").as_array(), 1},
          parse_report_json(R"({"column":"AGE"})").as_object(), 12, true}};
  // The record is first turned into rows and then into a table. If the rows cannot be collected
  // the test fails here, and an empty table is returned.
  auto rows = collect_run_report_rows(record);
  EXPECT_TRUE(rows.has_value());
  return run_report_table(rows.value_or(std::vector<RunReportRow>{}));
}

// A cell as a CSV reader sees it: missing and "" alike are empty.
std::string csv_cell_text(const RunReportCell& cell) {
  // Integers become decimal text, and objects and arrays become JSON text. What remains is the
  // missing cell, which falls through to the empty text at the end.
  if (const auto* text = std::get_if<std::string>(&cell)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&cell)) return std::to_string(*number);
  if (const auto* object = std::get_if<JsonObject>(&cell)) return write_json_text(*object);
  if (const auto* array = std::get_if<JsonArray>(&cell)) {
    return write_canonical_json_text(JsonValue::array(*array));
  }
  return "";
}

const JsonValue& member(const JsonObject& entry, std::string_view key) {
  // Static, so that the reference returned for an absent key stays valid after the call.
  static const JsonValue kNone;
  const JsonValue* found = entry.find(key);
  EXPECT_NE(found, nullptr) << key;
  return found != nullptr ? *found : kNone;
}

// The CSV report's content read with Python's csv module, every row a JSON
// array of texts on a line of its own; the records must be the content's
// lines and byte_length its UTF-8 size, else the program prints "mismatch".
constexpr char kReadCsvEntry[] = R"(
import csv, io, json, sys
entry = json.load(open(sys.argv[1], encoding="utf-8"))
content = entry["content"]
ok = content.endswith("\n") and entry["records"] == content[:-1].split("\n")
ok = ok and entry["byte_length"] == len(content.encode("utf-8"))
if not ok:
    print("mismatch")
for row in csv.reader(io.StringIO(content, newline="")):
    print(json.dumps(row, ensure_ascii=False, separators=(",", ":")))
)";

TEST(RunReportArtifact, CsvReportReadsBackCellByCell) {
  // The name has two dots and capitals on purpose. The directory is dropped, the name is cut at
  // the last dot, which leaves "Run.Report", and the extension is matched without regard to case.
  const RunReportState state = adsl_state("out/Run.Report.CSV");
  const auto output = twelve_rows();
  auto written = write_run_report_artifact(state, parse_report_json(kOutcome), RunEnding(output.get()));
  ASSERT_TRUE(written.has_value());
  ASSERT_TRUE(written->artifact.has_value());
  const JsonObject& entry = written->artifact->entry;
  EXPECT_EQ(member(entry, "name").as_string(), "Run.Report");
  EXPECT_EQ(member(entry, "profile").as_string(), "csv");
  const RunReportTable expected = expected_report(state, std::int64_t{12});
  // The header is not counted as a row.
  EXPECT_EQ(member(entry, "row_count"), JsonValue::number(Number::from_uint(expected.rows.size())));
  EXPECT_EQ(member(entry, "byte_length"),
            JsonValue::number(Number::from_uint(written->artifact->bytes->size())));
  EXPECT_EQ(member(entry, "content").as_string(), *written->artifact->bytes);
  // Fourteen columns, with integers at the eleventh and twelfth place. The types are listed in the
  // entry because CSV text alone cannot tell an integer from a text.
  EXPECT_EQ(
      write_canonical_json_text(member(entry, "types")),
      R"(["str","str","str","str","str","str","str","str","str","str","int","int","str","str"])");

  // Reading the entry and not the bare file also checks its records. They are cut at each line
  // feed, so the key that contains one is spread over two records, while the csv reader puts it
  // together again as one field.
  const auto printed = testing::run_python(kReadCsvEntry, write_json_text(entry));
  ASSERT_TRUE(printed.has_value());
  std::string want;
  JsonArray header;
  for (const RunReportColumn& column : expected.columns) {
    header.push_back(JsonValue::string(column.name));
  }
  // The expected text has the shape the program prints: the header as a JSON array, then a JSON
  // array for each row, each ended by a line feed.
  write_json_value(JsonValue::array(header), want);
  want += "\n";
  for (const auto& row : expected.rows) {
    JsonArray texts;
    for (const RunReportCell& cell : row) texts.push_back(JsonValue::string(csv_cell_text(cell)));
    write_json_value(JsonValue::array(std::move(texts)), want);
    want += "\n";
  }
  EXPECT_EQ(*printed, want);
  EXPECT_EQ(write_canonical_json_text(member(entry, "columns")),
            write_canonical_json_text(JsonValue::array(header)));
  // The table returned next to the file has the same number of rows as the file itself.
  EXPECT_EQ(written->table.rows(), expected.rows.size());
}

TEST(RunReportArtifact, ParquetReportReadsBackWithAnIndependentReader) {
  // The extension again picks the format whatever its case. This run ended in a failure, so its
  // report has to hold the condition and no column profiles, although the state still names
  // columns to profile.
  const RunReportState state = adsl_state("out/report.Parquet");
  auto written =
      write_run_report_artifact(state, parse_report_json(kOutcome), RunEnding(FailedRun{"output_projection"}));
  ASSERT_TRUE(written.has_value());
  ASSERT_TRUE(written->artifact.has_value());
  const JsonObject& entry = written->artifact->entry;
  EXPECT_EQ(member(entry, "profile").as_string(), "parquet");
  // Parquet is binary, so the entry leaves the text content empty and the bytes are kept beside
  // it. Their length is still given.
  EXPECT_EQ(member(entry, "content").as_string(), "");
  EXPECT_EQ(member(entry, "byte_length"),
            JsonValue::number(Number::from_uint(written->artifact->bytes->size())));

  const RunReportTable expected = expected_report(state, RunFailureRecord{"output_projection"});
  const JsonArray& records = member(entry, "records").as_array();
  // The records stand in for the content in readable form: one for the column names and then one
  // for each row.
  ASSERT_EQ(records.size(), expected.rows.size() + 1);
  EXPECT_EQ(parse_report_json(records.front().as_string()), member(entry, "columns"));

  std::vector<testing::TestColumn> columns;
  // The expected report is held row by row and a Parquet file column by column, so the cells are
  // regrouped by position here.
  for (std::size_t position = 0; position < expected.columns.size(); ++position) {
    testing::TestColumn column{
        expected.columns[position].name,
        expected.columns[position].integer ? ColumnType::Int : ColumnType::Str,
        {}};
    for (const auto& row : expected.rows) {
      const RunReportCell& cell = row[position];
      // Tested first because the text conversion below turns a missing cell into "". Parquet can
      // tell the two apart, and the comparison has to keep them apart.
      if (std::holds_alternative<std::monostate>(cell)) {
        column.cells.push_back(Missing{});
      } else if (const auto* number = std::get_if<std::int64_t>(&cell)) {
        column.cells.push_back(*number);
      } else {
        column.cells.push_back(csv_cell_text(cell));
      }
    }
    columns.push_back(std::move(column));
  }
  const OutputTable table = testing::output_table_of(columns);
  // Selects each column in its own order, 0, 1, 2 and so on, because the report file leaves none
  // out.
  std::vector<std::uint64_t> selection(table.columns.size());
  for (std::size_t position = 0; position < selection.size(); ++position)
    selection[position] = position;
  QUELT_EXPECT_PARQUET_READS_BACK(
      *written->artifact->bytes,
      testing::expected_parquet_read_back(table, selection, kParquetCreatedBy, 1024));
}

TEST(RunReportArtifact, WithoutAReportPathTheTableStillComesBack) {
  const auto output = twelve_rows();
  // Having no path is not an error: the call succeeds without an artifact, and the table is built
  // as for a run with a file.
  auto written =
      write_run_report_artifact(adsl_state(std::nullopt), parse_report_json(kOutcome), RunEnding(output.get()));
  ASSERT_TRUE(written.has_value());
  EXPECT_FALSE(written->artifact.has_value());
  EXPECT_EQ(written->table.rows(),
            expected_report(adsl_state(std::nullopt), std::int64_t{12}).rows.size());
}

bool is_internal_failure(const std::vector<Diagnostic>& diagnostics) {
  // The whole list is compared, so a second diagnostic next to the internal one would also fail
  // the test.
  return diagnostics == std::vector<Diagnostic>{
                            new_failure_diagnostic(FailureStep::Report, FailureCode::Internal)};
}

TEST(RunReportArtifact, RefusalsAreInternalFailures) {
  const auto output = twelve_rows();
  // Each case has one thing wrong. The cases with a bad document have no report path, so the path
  // cannot be the cause of the refusal. The count 9223372036854775808 is one more than the largest
  // signed 64-bit integer. The null output pointer is cast so that it is taken as an absent table,
  // which a run without a failure condition must not have.
  const struct {
    const char* what;
    std::optional<std::string> path;
    const char* document;
    RunEnding ending;
  } cases[] = {
      {"a report file name without '.'", "out/report", kOutcome, output.get()},
      {"a report extension of another format", "out/report.json", kOutcome, output.get()},
      {"no output table and no condition", std::nullopt, kOutcome,
       static_cast<const OutputTable*>(nullptr)},
      {"no handler counts", std::nullopt, R"({"verifications":[]})", output.get()},
      {"verifications not an array", std::nullopt, R"({"handler_counts":[],"verifications":{}})",
       output.get()},
      {"a handler word the engine does not know", std::nullopt,
       R"({"handler_counts":[{"count":1,"handler":"lost","spec_path":"a"}],"verifications":[]})",
       output.get()},
      {"a check count past the report's integers", std::nullopt,
       R"({"handler_counts":[],"verifications":[{"check":"unique","evaluated_count":)"
       R"(9223372036854775808,"failure":null,"rule":"R","severity":"error","spec_path":)"
       R"("verifications[0]","target":null,"verification_id":null}]})",
       output.get()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The document is parsed anew for each case, and even the one with the oversized count must
    // parse. The refusal therefore comes from the report writer and not from the JSON reader.
    auto written = write_run_report_artifact(adsl_state(c.path), parse_report_json(c.document), c.ending);
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(is_internal_failure(written.error()));
  }
}

// The writer the outcome is completed with puts the report's entry first in
// "artifacts", ahead of the output file's.
TEST(RunReportArtifact, TheOutcomeLeadsItsArtifactsWithTheReport) {
  // The outcome text holds just the two arrays that the report reads. The artifacts, the
  // diagnostics and a node with an open outcome are added here before the outcome is started.
  auto document = parse_report_json(kOutcome);
  document.as_object().insert("artifacts", JsonValue::array());
  document.as_object().insert("diagnostics", JsonValue::array());
  document.as_object().insert("nodes", parse_report_json(R"([{"outcome":null}])"));
  auto report = json_wire::start_run_outcome(std::move(document), {});
  ASSERT_TRUE(report.has_value());
  json_wire::RunOutputState run;
  run.declaration.declared_columns = {"AGE"};
  run.declaration.output_columns = {"AGE"};
  run.declaration.output_path = "out/adsl.csv";
  // The writer carries the run state, and the completing function gets it as its last argument. It
  // must outlive that call, because the report it made is asked for afterwards.
  const RunReportArtifactWriter writer(adsl_state("out/adsl_report.csv"));
  auto completed = json_wire::complete_run_outcome(run, twelve_rows(), "adsl", std::move(*report),
                                                   false, writer);
  ASSERT_TRUE(completed.has_value());
  const JsonArray& artifacts =
      completed->report.json.document.as_object().find("artifacts")->as_array();
  // One entry for the report and one for the output file. The report is named after its own path,
  // adsl_report.csv, which keeps the two names apart.
  ASSERT_EQ(artifacts.size(), 2U);
  EXPECT_EQ(artifacts[0].as_object().find("name")->as_string(), "adsl_report");
  EXPECT_EQ(artifacts[1].as_object().find("name")->as_string(), "adsl");
  ASSERT_TRUE(writer.last_report().has_value());
  // The empty path does no harm here, since the expected report is built without looking at the
  // path.
  EXPECT_EQ(writer.last_report()->table.rows(),
            expected_report(adsl_state(""), std::int64_t{12}).rows.size());
}

}  // namespace
}  // namespace quelt
