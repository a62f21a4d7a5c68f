/*
 * Checks the end of a run: complete_run_outcome() takes the run's declaration, its output table, a
 * started report and a report writer, and gives back the completed report, the diagnostics and the
 * output to hand out. The helpers build each of those inputs, and the checks read the results from
 * the document, from its stored text and from the writer's last report. An output failure still
 * yields a completed run marked as failed, while a failure of the report itself yields an error.
 * The last cases test csv_artifact_texts() alone, including where it asks whether to stop.
 */
#include "adapters/run_outcome/outcome_report.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "adapters/csv_artifact/csv_artifact.h"
#include "adapters/json_wire/exact_json.h"
#include "adapters/parquet_artifact/parquet_artifact.h"
#include "adapters/run_outcome/run_outcome_json.h"
#include "adapters/run_outcome/run_report_artifact.h"
#include "adapters/table_rows/public_output.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "support/counting_stop_poll.h"
#include "support/output_tables.h"

namespace quelt::json_wire {
namespace {

using testing::CountingStopPoll;
using testing::output_table_of;
using testing::TestColumn;

JsonValue parse(std::string_view text) {
  auto value = parse_exact_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(JsonValue());
}

// A run outcome as the outcome writer starts it: the skeleton of a run
// that read no source.
ImmutableReport started_report(std::vector<Diagnostic> diagnostics = {}) {
  const RunOutcomeHeader header{"R", "4.4.1", "0.9.0", "adsl", "adsl", "/study"};
  auto report = write_run_outcome_json(header, {}, RunOutcomeMode::Verification);
  EXPECT_TRUE(report.has_value());
  // The diagnostics are replaced only when some are given, so a plain started report keeps what
  // the outcome writer put there.
  if (!diagnostics.empty()) replace_report_diagnostics(report->json, std::move(diagnostics));
  return std::move(*report);
}

// The run report writer of a run declaring `report_path`.
RunReportArtifactWriter report_writer(std::optional<std::string> report_path = "out/run_report.csv") {
  // Passing std::nullopt declares no report file, and "artifacts" then holds no entry for the
  // report. With the default path that entry comes first and the output's entry second.
  RunReportState state;
  state.artifact = "adsl";
  state.report_path = std::move(report_path);
  return RunReportArtifactWriter(std::move(state));
}

// The record line of the run's own row in the last CSV report written.
std::string report_run_line(const RunReportArtifactWriter& writer) {
  // Gives a readable word instead of failing, so that a mismatch in the caller's comparison shows
  // which part was absent.
  const auto& report = writer.last_report();
  if (!report || !report->artifact) return "no report";
  const JsonValue* records = report->artifact->entry.find("records");
  if (records == nullptr || !records->is_array() || records->as_array().size() < 2) {
    return "no records";
  }
  // Record 0 is the header line, so the run's own row is record 1.
  return records->as_array()[1].as_string();
}

// Row r holds "S-r", the age 60 + r and a day in January 2024. The day is 1 + r % 28, so it stays
// a valid date for any row count: row 27 is the 28th and row 28 is the 1st again.
std::shared_ptr<const OutputTable> adsl_table(std::uint64_t rows = 2) {
  std::vector<TestColumn> columns = {{"USUBJID", ColumnType::Str, {}},
                                     {"AGE", ColumnType::Int, {}},
                                     {"TRTSDT", ColumnType::Date, {}}};
  for (std::uint64_t row = 0; row < rows; ++row) {
    columns[0].cells.push_back("S-" + std::to_string(row));
    columns[1].cells.push_back(static_cast<std::int64_t>(60 + row));
    columns[2].cells.push_back(CalendarDate{2024, 1, static_cast<std::uint8_t>(1 + row % 28)});
  }
  return std::make_shared<const OutputTable>(output_table_of(columns));
}

// The output selects two of the three declared columns and in the opposite order, so a mix-up of
// declared and selected columns cannot pass unseen. TRTSDT is declared but not selected.
RunOutputState adsl_run(std::string path, std::uint64_t chunk_size = 0) {
  RunOutputState run;
  run.declaration.declared_columns = {"USUBJID", "AGE", "TRTSDT"};
  run.declaration.output_path = std::move(path);
  run.declaration.output_columns = {"AGE", "USUBJID"};
  run.chunk_size = chunk_size;
  return run;
}

// The reference points into the completed run, which must outlive it.
const JsonObject& document_of(const CompletedRunOutput& completed) {
  return completed.report.json.document.as_object();
}

// The mark stands in two places, at the top of the document and on its first node, and both must
// agree. A mark that is not a string reads as "none".
std::string outcome_mark(const JsonObject& document) {
  const JsonValue& top = *document.find("outcome");
  const JsonValue& node = *document.find("nodes")->as_array()[0].as_object().find("outcome");
  EXPECT_EQ(top, node);
  return top.is_string() ? top.as_string() : "none";
}

// The stored text of the completed report, parsed back.
JsonValue stored_report(const CompletedRunOutput& completed) {
  // If the text is refused the expectation fails, and parsing "null" still gives the caller a
  // value.
  auto text = serialize_immutable_report(completed.report, false);
  EXPECT_TRUE(text.has_value());
  return parse(text.value_or("null"));
}

TEST(RunOutcome, CsvOutputRecordedMarkedAndHandedOut) {
  const RunReportArtifactWriter writer = report_writer();
  const auto table = adsl_table();
  // The upper-case extension must still select the CSV profile, while the artifact's name keeps
  // its case: "out/ADSL.CSV" becomes "ADSL".
  auto completed =
      complete_run_outcome(adsl_run("out/ADSL.CSV"), table, "adsl", started_report(), false, writer);
  ASSERT_TRUE(completed.has_value());
  EXPECT_EQ(outcome_mark(document_of(*completed)), "success");
  EXPECT_TRUE(completed->diagnostics.empty());

  const JsonArray& artifacts = document_of(*completed).find("artifacts")->as_array();
  ASSERT_EQ(artifacts.size(), 2u);
  EXPECT_EQ(artifacts[0].as_object().find("name")->as_string(), "run_report");
  EXPECT_EQ(artifacts[0].as_object().find("profile")->as_string(), "csv");
  // Indices into the table's columns, in output order: 1 is AGE and 0 is USUBJID. The file written
  // here independently is the reference for the run's own bytes.
  const std::uint64_t selection[] = {1, 0};
  const std::vector<RowRange> ranges = table_row_ranges(table->rows, 0);
  const std::string bytes = write_csv_artifact(*table, selection, std::nullopt, ranges)->bytes;
  // Inside the document "content" and "records" stay null; the texts take their places only when
  // the report is serialized.
  EXPECT_EQ(write_json_text(artifacts[1].as_object()),
            R"({"byte_length":)" + std::to_string(bytes.size()) +
                R"(,"columns":["AGE","USUBJID"],"content":null,"name":"ADSL","profile":"csv",)"
                R"("records":null,"row_count":2,"type":["int","str"]})");

  // The stored report splices the file's lines and content and the output's
  // rows into their reserved places.
  const JsonValue stored = stored_report(*completed);
  const JsonValue& artifact = stored.as_object().find("artifacts")->as_array()[1];
  // The final line feed ends the last line and adds no empty record, so two rows give three
  // records with the header.
  EXPECT_EQ(*artifact.as_object().find("records"), parse(R"(["AGE,USUBJID","60,S-0","61,S-1"])"));
  EXPECT_EQ(artifact.as_object().find("content")->as_string(), bytes);
  const JsonValue& output_entry = stored.as_object().find("tables")->as_array()[0];
  // The table entry keeps all three columns in declared order, although the file and the
  // handed-out table have only the two selected ones.
  EXPECT_EQ(write_json_text(output_entry.as_object()),
            R"({"columns":["USUBJID","AGE","TRTSDT"],"name":"output","rows":)"
            R"([[{"type":"str","value":"S-0"},{"type":"int","value":60},)"
            R"({"type":"date","value":"2024-01-01"}],[{"type":"str","value":"S-1"},)"
            R"({"type":"int","value":61},{"type":"date","value":"2024-01-02"}]],)"
            R"("specification":"adsl","stage":"derived","type":["str","int","date"]})");

  const auto* public_table = std::get_if<PublicTable>(&completed->output);
  ASSERT_NE(public_table, nullptr);
  EXPECT_EQ(public_table->names(), (std::vector<std::string>{"AGE", "USUBJID"}));
  // The report saw the run succeed with the output's two rows, and records
  // the size and digest of the file written.
  ASSERT_NE(completed->output_bytes, nullptr);
  const ContentDigest written = digest_bytes(*completed->output_bytes);
  EXPECT_EQ(completed->output_digest, written);
  // The last field is a JSON object inside a CSV field, so the field is quoted and each inner
  // quote is doubled. The 2 before it is the row count.
  EXPECT_EQ(report_run_line(writer),
            "adsl,run,output,,,,,,succeeded,,2,,,\"{\"\"bytes\"\":" +
                std::to_string(completed->output_bytes->size()) + ",\"\"xxh3_128\"\":\"\"" +
                content_digest_text(written) + "\"\"}\"");
}

// An output of many rows has its handed-out table built beside the file's
// bytes: the same table as one built alone, chunks included; a stop asked
// while the file is written hands out neither.
TEST(RunOutcome, LargeOutputHandsOutTheTableOfItsRows) {
  const auto table = adsl_table(70'000);
  // The same column indices and chunk size as the run below, so the table built alone is a fair
  // reference. 30,000 does not divide 70,000, which leaves a remainder of 10,000 rows after two
  // full chunks.
  const std::uint64_t selection[] = {1, 0};
  const auto alone = output_public_table(*table, selection, 30'000);
  ASSERT_TRUE(alone.has_value());
  const RunReportArtifactWriter writer = report_writer();
  auto completed = complete_run_outcome(adsl_run("adsl.csv", 30'000), table, "adsl",
                                        started_report(), false, writer);
  ASSERT_TRUE(completed.has_value());
  const auto* handed = std::get_if<PublicTable>(&completed->output);
  ASSERT_NE(handed, nullptr);
  EXPECT_EQ(handed->names(), alone->names());
  EXPECT_EQ(handed->chunks(), alone->chunks());
  ASSERT_EQ(handed->columns().size(), 2u);
  // Assertions rather than expectations, so the first differing row ends the test instead of
  // reporting up to 70,000 of them.
  for (std::uint64_t row = 0; row < table->rows; ++row) {
    ASSERT_EQ(value_cell_at(handed->columns()[0].int64_values(), row),
              value_cell_at(alone->columns()[0].int64_values(), row)) << row;
    ASSERT_EQ(text_cell_at(handed->columns()[1].text(), row),
              text_cell_at(alone->columns()[1].text(), row)) << row;
  }

  // This poll asks for a stop from its first question on. It is installed only now, so the run
  // above was completed without it.
  CountingStopPoll poll(1);
  const StopPollScope scope(&poll);
  const RunReportArtifactWriter stopped_writer = report_writer();
  auto stopped = complete_run_outcome(adsl_run("adsl.csv", 30'000), table, "adsl",
                                      started_report(), false, stopped_writer);
  EXPECT_GE(poll.asked, 1u);
  // Both endings are accepted: an error, or a completed run that is not marked a success and hands
  // out nothing.
  if (stopped.has_value()) {
    EXPECT_NE(outcome_mark(document_of(*stopped)), "success");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(stopped->output));
  }
}

TEST(RunOutcome, ParquetOutputAndStreamedRun) {
  const RunReportArtifactWriter writer = report_writer(std::nullopt);
  const auto table = adsl_table(3);
  // The flag true makes this the streamed run. Only the last extension is removed from the file
  // name, so the artifact is called "adsl.final".
  auto completed = complete_run_outcome(adsl_run("out/adsl.final.parquet", 2), table, "adsl",
                                        started_report(), true, writer);
  ASSERT_TRUE(completed.has_value());
  EXPECT_EQ(outcome_mark(document_of(*completed)), "success");
  // The streamed run's table is only checked; its selected names travel.
  EXPECT_EQ(std::get<std::vector<std::string>>(completed->output),
            (std::vector<std::string>{"AGE", "USUBJID"}));

  const std::uint64_t selection[] = {1, 0};
  // Three rows in chunks of 2 give two ranges, of two rows and of one. The reference file uses the
  // same ranges as the run so that the two sizes can be compared.
  const std::vector<RowRange> ranges = table_row_ranges(3, 2);
  const std::uint64_t length = write_parquet_artifact(*table, selection, ranges)->bytes.size();
  const JsonValue stored = stored_report(*completed);
  const JsonArray& artifacts = stored.as_object().find("artifacts")->as_array();
  ASSERT_EQ(artifacts.size(), 1u);  // no report file is declared
  const JsonObject& artifact = artifacts[0].as_object();
  EXPECT_EQ(artifact.find("name")->as_string(), "adsl.final");
  EXPECT_EQ(artifact.find("profile")->as_string(), "parquet");
  EXPECT_EQ(artifact.find("byte_length")->as_number().text(), std::to_string(length));
  EXPECT_EQ(artifact.find("content")->as_string(), "");
  // Each record is itself the text of a JSON array, with a space after each comma, and the first
  // one lists the column names. The content is an empty string, unlike that of a CSV file.
  EXPECT_EQ(*artifact.find("records"),
            parse(R"(["[\"AGE\", \"USUBJID\"]","[60, \"S-0\"]","[61, \"S-1\"]","[62, \"S-2\"]"])"));
}

// A table without rows and a chunk size of 0 is one empty chunk: the file is
// its header alone.
TEST(RunOutcome, OutputWithoutRows) {
  const RunReportArtifactWriter writer = report_writer();
  auto completed =
      complete_run_outcome(adsl_run("adsl.csv"), adsl_table(0), "adsl", started_report(), false, writer);
  ASSERT_TRUE(completed.has_value());
  const JsonValue stored = stored_report(*completed);
  const JsonObject& artifact = stored.as_object().find("artifacts")->as_array()[1].as_object();
  // The header is not counted as a row, so a row count of 0 goes with one record.
  EXPECT_EQ(artifact.find("row_count")->as_number().text(), "0");
  EXPECT_EQ(*artifact.find("records"), parse(R"(["AGE,USUBJID"])"));
  EXPECT_EQ(*stored.as_object().find("tables")->as_array()[0].as_object().find("rows"), parse("[]"));
  // One chunk of length zero, not an empty list of chunks.
  EXPECT_EQ(std::get<PublicTable>(completed->output).chunks(), (std::vector<std::uint64_t>{0}));
}

TEST(RunOutcome, OutputFailuresMarkTheOutcomeFailed) {
  // This diagnostic is in the report before the output is tried. It must stay first, with the
  // output's failure added after it.
  const Diagnostic earlier = new_diagnostic_at_path(DiagnosticKind::OutputUnknownProfile, "x");
  std::vector<TestColumn> wide;
  std::vector<std::string> wide_names;
  // 1,025 columns is one more than the limit of 1,024. Each holds a single cell, so nothing but
  // the width can cause the refusal.
  for (int column = 0; column < 1'025; ++column) {
    wide_names.push_back(fmt::format("C{}", column));
    wide.push_back({wide_names.back(), ColumnType::Int, {std::int64_t{column}}});
  }
  const auto wide_table = std::make_shared<const OutputTable>(output_table_of(wide));
  const auto wide_run = [&](std::string path) {
    RunOutputState run;
    run.declaration.declared_columns = wide_names;
    run.declaration.output_columns = wide_names;
    run.declaration.output_path = std::move(path);
    return run;
  };
  // ARM is both declared and selected, but adsl_table() has no such column, so the projection
  // fails.
  RunOutputState undeclared = adsl_run("adsl.csv");
  undeclared.declaration.declared_columns.push_back("ARM");
  undeclared.declaration.output_columns.push_back("ARM");

  // Each case names the one diagnostic its run must add. The limit failures carry the limit first
  // and the actual count second, and Parquet and CSV must report the same one.
  const struct {
    const char* name;
    RunOutputState run;
    std::shared_ptr<const OutputTable> table;
    Diagnostic failure;
  } cases[] = {
      {"a declared column the output lacks", undeclared, adsl_table(),
       new_failure_diagnostic(FailureStep::Output, FailureCode::OutputProjection)},
      {"1,025 Parquet columns", wide_run("wide.parquet"), wide_table,
       new_limit_failure_diagnostic(FailureStep::Output, FailureCode::OutputLimit, "columns",
                                    1'024, 1'025, {"output.path"})},
      {"1,025 CSV columns, refused by the CSV writer", wide_run("wide.csv"), wide_table,
       new_limit_failure_diagnostic(FailureStep::Output, FailureCode::OutputLimit, "columns",
                                    1'024, 1'025, {"output.path"})},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const RunReportArtifactWriter writer = report_writer();
    auto completed =
        complete_run_outcome(test.run, test.table, "s", started_report({earlier}), false, writer);
    // A failed output does not make the call fail; the failure is told by the mark and the
    // diagnostics.
    ASSERT_TRUE(completed.has_value());
    EXPECT_EQ(outcome_mark(document_of(*completed)), "failure");
    EXPECT_EQ(completed->diagnostics, (std::vector<Diagnostic>{earlier, test.failure}));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(completed->output));
    // The report writer's entry is all "artifacts" holds.
    EXPECT_EQ(document_of(*completed).find("artifacts")->as_array().size(), 1u);
    // The report names the first diagnostic's condition.
    EXPECT_EQ(report_run_line(writer),
              fmt::format("adsl,run,output,,,,,,failed,{},,,,{{}}",
                          diagnostic_catalogue_entry(earlier).condition));
  }
}

TEST(RunOutcome, DeclarationFailuresReplaceTheDiagnosticsWithoutAMark) {
  const RunReportArtifactWriter writer = report_writer(std::nullopt);
  // The file name has nothing before its dot, and the run answers with an unknown profile instead
  // of writing a Parquet file.
  auto completed = complete_run_outcome(adsl_run("out/.parquet"), adsl_table(), "s",
                                        started_report(), false, writer);
  ASSERT_TRUE(completed.has_value());
  EXPECT_EQ(outcome_mark(document_of(*completed)), "failure");
  ASSERT_EQ(completed->diagnostics.size(), 1u);
  EXPECT_EQ(completed->diagnostics[0].code, DiagnosticKind::OutputUnknownProfile);
  // No report file is declared and no output was written, so the array stays empty.
  EXPECT_TRUE(document_of(*completed).find("artifacts")->as_array().empty());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(completed->output));
}

TEST(RunOutcome, RunWithoutOutput) {
  const Diagnostic stopped = new_failure_diagnostic(FailureStep::Execute, FailureCode::ExecutionLimit);
  {
    const RunReportArtifactWriter writer = report_writer();
    auto completed =
        complete_run_outcome(adsl_run("a.csv"), nullptr, "s", started_report({stopped}), false, writer);
    ASSERT_TRUE(completed.has_value());
    EXPECT_EQ(outcome_mark(document_of(*completed)), "failure");
    // The doubled braces print a literal {}, an empty details object. The row count field is blank
    // here, where a successful run writes its number.
    EXPECT_EQ(report_run_line(writer),
              fmt::format("adsl,run,output,,,,,,failed,{},,,,{{}}",
                          diagnostic_catalogue_entry(stopped).condition));
  }
  // A run that ends without output and without a diagnostic has nothing to
  // say why: an internal failure, and the writer is never asked.
  {
    const RunReportArtifactWriter writer = report_writer();
    auto completed =
        complete_run_outcome(adsl_run("a.csv"), nullptr, "s", started_report(), false, writer);
    ASSERT_FALSE(completed.has_value());
    EXPECT_EQ(completed.error(), (std::vector<Diagnostic>{new_failure_diagnostic(
                                     FailureStep::Report, FailureCode::Internal)}));
    EXPECT_FALSE(writer.last_report().has_value());
  }
  // The writer's refusal is the run's failure: here a handler count the
  // report cannot read back.
  {
    const RunReportArtifactWriter writer = report_writer();
    ImmutableReport report = started_report();
    // The output itself is valid, so the count of -1 is the only thing that can fail. The call
    // then returns the single report failure and no completed run, unlike a failed output.
    report.json.document.as_object().insert(
        "handler_counts", parse(R"([{"count":-1,"handler":"absent","spec_path":"x"}])"));
    auto completed =
        complete_run_outcome(adsl_run("a.csv"), adsl_table(), "s", std::move(report), false, writer);
    ASSERT_FALSE(completed.has_value());
    EXPECT_EQ(completed.error(), (std::vector<Diagnostic>{new_failure_diagnostic(
                                     FailureStep::Report, FailureCode::Internal)}));
  }
}

TEST(RunOutcome, RunResultKeepsTheFirst10000Diagnostics) {
  std::vector<Diagnostic> many;
  // The paths run from d0 to d10000, so the path of the last diagnostic kept tells whether the
  // first or the last 10,000 were chosen.
  for (int index = 0; index < 10'001; ++index) {
    many.push_back(new_diagnostic_at_path(DiagnosticKind::OutputUnknownProfile,
                                          fmt::format("d{}", index)));
  }
  const RunReportArtifactWriter writer = report_writer(std::nullopt);
  auto completed =
      complete_run_outcome(adsl_run("a.csv"), nullptr, "s", started_report(many), false, writer);
  ASSERT_TRUE(completed.has_value());
  ASSERT_EQ(completed->diagnostics.size(), 10'000u);
  EXPECT_EQ(completed->diagnostics.back().spec_paths, std::vector<std::string>{"d9999"});
  // The cut applies to the run's result only; the report keeps all 10,001.
  EXPECT_EQ(completed->report.json.diagnostics.size(), 10'001u);
}

TEST(RunOutcome, DocumentShapeRefusals) {
  // The document must be an object whose "nodes" is an array with an object as its first entry.
  // Each text breaks that rule in one way: an empty array, a null entry, an object in place of the
  // array, no key, and no object at the top.
  for (const char* document :
       {R"({"nodes":[]})", R"({"nodes":[null]})", R"({"nodes":{}})", R"({})", "[]"}) {
    SCOPED_TRACE(document);
    EXPECT_FALSE(start_run_outcome(parse(document), {}).has_value());
  }
  ImmutableReport report = started_report();
  // "tables" must be an array to take a new entry; an object there is refused, not replaced.
  report.json.document.as_object().insert("tables", JsonValue::object());
  EXPECT_FALSE(append_outcome_table(report, TableRecord{JsonObject(), RowBlock()}).has_value());
}

TEST(RunOutcome, CsvArtifactTexts) {
  const auto texts = csv_artifact_texts("A,B\r\n\"x\ny\",2\n\n");
  ASSERT_TRUE(texts.has_value());
  // Split at every line feed, a quoted one included; the carriage return
  // stays in its line, and the last line is the empty one before the final
  // line feed.
  EXPECT_EQ(texts->records, R"(["A,B\r","\"x","y\",2",""])");
  EXPECT_EQ(texts->content, R"("A,B\r\n\"x\ny\",2\n\n")");
  // Refused are an empty text, a text without a final line feed, and a text with the byte FF,
  // which does not occur in UTF-8.
  for (const std::string_view refused : {std::string_view(""), std::string_view("A,B"),
                                         std::string_view("A,\xFF\n")}) {
    EXPECT_EQ(csv_artifact_texts(refused).error(), TableRowsError(table_rows_error::Refused{}));
  }
}

// Nine MiB of 200-byte lines: the check of the whole text and the escaping
// of its content each ask the poll twice (three pieces of about 4 MiB), the
// records twice (once per 16,384 lines); a stop at any of those questions
// refuses the text.
TEST(RunOutcome, CsvArtifactTextsAskTheStopPollWithinTheText) {
  std::string bytes;
  // About 47,400 lines are made, which pass the 16,384-line step twice, at 16,384 and at 32,768.
  // Each line has a two-byte character and a quote, so both the check and the escaping have work
  // in every piece.
  for (int line = 0; bytes.size() < (std::size_t{9} << 20); ++line) {
    bytes += fmt::format("{:08},\xC3\xA9{}\"\n", line, std::string(186, 'x'));
  }
  const auto plain = csv_artifact_texts(bytes);
  ASSERT_TRUE(plain.has_value());
  // Escaping in pieces must give the same text as escaping the whole string at once.
  EXPECT_EQ(plain->content, to_compact_json(JsonValue::string(bytes)));
  // Counts the questions without asking for a stop in practice, which gives the loop below its
  // upper bound.
  CountingStopPoll never(UINT64_MAX);
  {
    const StopPollScope scope(&never);
    const auto polled = csv_artifact_texts(bytes);
    ASSERT_TRUE(polled.has_value());
    EXPECT_EQ(polled->records, plain->records);
    EXPECT_EQ(polled->content, plain->content);
  }
  // Two questions each for the check, the content and the records.
  ASSERT_EQ(never.asked, 6u);
  for (std::uint64_t stop_from = 1; stop_from <= never.asked; ++stop_from) {
    CountingStopPoll poll(stop_from);
    const StopPollScope scope(&poll);
    EXPECT_EQ(csv_artifact_texts(bytes).error(), TableRowsError(table_rows_error::Refused{}))
        << stop_from;
    // No further question may follow the one answered with a stop: stopping from the third, for
    // example, must leave the count at 3.
    EXPECT_EQ(poll.asked, stop_from);
  }
}

}  // namespace
}  // namespace quelt::json_wire
