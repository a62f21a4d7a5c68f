/*
 * Builds a complete run record, collects report rows from it, lays them out as a table of 14
 * columns and verifies the table against the record. The stages run in that order: collection
 * refuses a record that contradicts itself or nests too deeply, the table is made from the
 * collected rows, and verification compares a finished table with the record again. Most tests
 * start from the same valid record and change one thing, so a refusal can be traced to that
 * change.
 */
#include "core/specification_run/run_report_table.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

JsonObject object_of(std::initializer_list<std::pair<const char*, JsonValue>> entries) {
  JsonObject object;
  for (const auto& [key, value] : entries) object.insert(key, value);
  return object;
}

// The record gives 11 rows: 1 for the run, 2 inputs, 1 row entry, 3 handlers, 2 columns and 2
// checks, in that order. Other tests reach into it by index, so adding or moving an entry here
// also changes what they edit.
RunReportRecord full_record() {
  RunReportRecord record;
  record.artifact = "adsl";
  record.run = std::int64_t{12};
  RunResults& results = record.results;
  results.output_file = RunOutputFile{900, digest_bytes("adsl")};
  results.documents = {{"adsl.yaml", digest_bytes("spec")}, {"../dm.yaml", digest_bytes("dm")}};
  // The second input is a table without a file. Its missing size is written as null in the
  // details, while its missing schema and digest are left out altogether.
  results.inputs = {{"dm", "data/dm.csv", 12, 2048, "specs/dm.yaml", "csv", digest_bytes("dm.csv")},
                    {"ex", "<table>", std::nullopt, std::nullopt, std::nullopt, "table",
                     std::nullopt}};
  results.rows = {{"rows.main", "main", 12, 12}};
  // The target comes from the path: AGE from a column, TRT from a row derivation, and none from an
  // intermediate. The handler that counted 0 still gets a row.
  results.handler_counts = {{"columns.AGE.source.absent", HandlerKind::Absent, 2},
                            {"rows.main.derivations.TRT.mapping.unmapped", HandlerKind::Unmapped,
                             1},
                            {"intermediates.X.source.missing", HandlerKind::Missing, 0}};
  results.columns = {{"AGE", 12, 12, std::nullopt}, {"USUBJID", 12, 12, 11}};
  // Has details although it has no violation, to show that they do not reach the report. The
  // closing false becomes the severity error; true, in the next check, becomes warning.
  RunCheckResult held{"verifications[0]", "unique", "VERIFY-1", "v1", "USUBJID", std::nullopt,
                      object_of({{"note", JsonValue::string("kept out")}}), 12, false};
  // Its failure count of 1 becomes COUNT and the 12 evaluated rows become TOTAL, so the count may
  // not exceed the evaluated rows.
  RunCheckResult violated{"verifications[1]",
                          "not_missing",
                          "VERIFY-2",
                          std::nullopt,
                          "AGE",
                          RunCheckViolation{"missing_value",
                                            {JsonValue::object(object_of(
                                                {{"USUBJID", JsonValue::string("01")}}))},
                                            1},
                          object_of({{"column", JsonValue::string("AGE")}}),
                          12,
                          true};
  results.checks = {held, violated};
  return record;
}

// Null means that the failure is of another type, such as an exceeded limit. The pointer leads
// into the failure passed in, which must outlive it.
const RunReportRefusal* refusal_of(const RunReportFailure& failure) {
  return std::get_if<RunReportRefusal>(&failure);
}

// The tests below address cells by position, for example 5 for TARGET and 10 for COUNT, so the
// order matters as much as the names.
TEST(RunReportTable, ColumnsAreFixed) {
  const auto columns = run_report_column_specs();
  ASSERT_EQ(columns.size(), 14u);
  EXPECT_EQ(columns.front(), (RunReportColumn{"ARTIFACT", false}));
  EXPECT_EQ(columns[10], (RunReportColumn{"COUNT", true}));
  EXPECT_EQ(columns[11], (RunReportColumn{"TOTAL", true}));
  EXPECT_EQ(columns.back(), (RunReportColumn{"DETAILS", false}));
}

TEST(RunReportTable, RowsOfAFullRecord) {
  const RunReportRecord record = full_record();
  const auto rows = collect_run_report_rows(record);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 11u);
  const RunReportTable table = run_report_table(*rows);
  // An unchanged table must pass against its own record; otherwise the differences tested further
  // down would prove nothing.
  EXPECT_TRUE(verify_run_report_table(table, record).has_value());

  // Turns a cell into text so that whole rows can be compared as lines. A missing cell gets a
  // marker of its own, which keeps it apart from an empty text. The last line takes what remains
  // to be an array, and std::get throws if it is not.
  const auto cell_text = [&table](std::size_t row, std::size_t column) -> std::string {
    const RunReportCell& cell = table.rows[row][column];
    if (std::holds_alternative<std::monostate>(cell)) return "<missing>";
    if (const auto* text = std::get_if<std::string>(&cell)) return *text;
    if (const auto* integer = std::get_if<std::int64_t>(&cell)) return std::to_string(*integer);
    if (const auto* object = std::get_if<JsonObject>(&cell)) {
      return to_compact_json(JsonValue::object(*object));
    }
    return to_compact_json(JsonValue::array(std::get<JsonArray>(cell)));
  };
  // One line per row: KIND SPEC_PATH NAME ID TARGET RULE SEVERITY OUTCOME
  // CONDITION COUNT TOTAL KEYS DETAILS.
  std::vector<std::string> lines;
  for (std::size_t row = 0; row < table.rows.size(); ++row) {
    // The artifact is the same in each row, so it is checked here and left out of the lines, which
    // start at column 1.
    EXPECT_EQ(cell_text(row, 0), "adsl");
    std::string line;
    for (std::size_t column = 1; column < 14; ++column) {
      if (column > 1) line += " | ";
      line += cell_text(row, column);
    }
    lines.push_back(line);
  }
  // Digests are computed from the same short texts that full_record uses, so changing a text there
  // means changing it in the expected lines too.
  const auto digest = [](std::string_view bytes) { return content_digest_text(digest_bytes(bytes)); };
  const std::vector<std::string> expected = {
      // The published file's size and digest, and the specification's documents.
      "run | output | <missing> | <missing> | <missing> | <missing> | <missing> | succeeded | "
      "<missing> | 12 | <missing> | <missing> | {\"bytes\":900,\"specification\":[{\"path\":"
      "\"adsl.yaml\",\"xxh3_128\":\"" + digest("spec") + "\"},{\"path\":\"../dm.yaml\",\"xxh3_128\":\"" +
          digest("dm") + "\"}],\"xxh3_128\":\"" + digest("adsl") + "\"}",
      "input | input.dm | dm | <missing> | <missing> | <missing> | <missing> | <missing> | "
      "<missing> | 12 | <missing> | <missing> | "
      R"({"bytes":2048,"path":"data/dm.csv","profile":"csv","schema":"specs/dm.yaml","xxh3_128":")" +
          digest("dm.csv") + "\"}",
      "input | input.ex | ex | <missing> | <missing> | <missing> | <missing> | <missing> | "
      "<missing> | <missing> | <missing> | <missing> | "
      R"({"bytes":null,"path":"<table>","profile":"table"})",
      "rows | rows.main | main | <missing> | <missing> | <missing> | <missing> | <missing> | "
      "<missing> | 12 | 12 | <missing> | {}",
      "handler | columns.AGE.source.absent | absent | <missing> | AGE | LOOKUP-24 | <missing> | "
      "<missing> | <missing> | 2 | <missing> | <missing> | {}",
      "handler | rows.main.derivations.TRT.mapping.unmapped | unmapped | <missing> | TRT | "
      "COLUMN-10 | <missing> | <missing> | <missing> | 1 | <missing> | <missing> | {}",
      "handler | intermediates.X.source.missing | missing | <missing> | <missing> | <missing> | "
      "<missing> | <missing> | <missing> | 0 | <missing> | <missing> | {}",
      "column | columns.AGE | AGE | <missing> | <missing> | <missing> | <missing> | <missing> | "
      "<missing> | 12 | 12 | <missing> | {}",
      "column | columns.USUBJID | USUBJID | <missing> | <missing> | <missing> | <missing> | "
      "<missing> | <missing> | 12 | 12 | <missing> | {\"max_length\":11}",
      // A held check reports empty details even when it has some.
      "check | verifications[0] | unique | v1 | USUBJID | VERIFY-1 | error | held | <missing> | "
      "0 | 12 | <missing> | {}",
      "check | verifications[1] | not_missing | <missing> | AGE | VERIFY-2 | warning | violated | "
      "missing_value | 1 | 12 | [{\"USUBJID\":\"01\"}] | {\"column\":\"AGE\"}",
  };
  EXPECT_EQ(lines, expected);
}

// A record with nothing but a row count, even 0, is valid and gives the run row alone. A failed
// run has a condition in place of a count, and it is refused once it also carries column results.
TEST(RunReportTable, FailedRunAndEmptyRecord) {
  RunReportRecord record;
  record.artifact = "dm";
  record.run = std::int64_t{0};
  const auto only_run = collect_run_report_rows(record);
  ASSERT_TRUE(only_run.has_value());
  EXPECT_EQ(only_run->size(), 1u);

  record.run = RunFailureRecord{"row_count_mismatch"};
  const auto failed = collect_run_report_rows(record);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->front().texts.outcome, "failed");
  EXPECT_EQ(failed->front().texts.condition, "row_count_mismatch");
  EXPECT_EQ(failed->front().count, std::nullopt);

  record.results.columns = {{"AGE", 0, 0, std::nullopt}};
  const auto refused = collect_run_report_rows(record);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refusal_of(refused.error()), nullptr);
}

// Each edit breaks one rule of a fresh, valid record. The edits have no captures and so convert to
// plain function pointers. Those on checks[1] touch the violated check, whose keys and details are
// examined, unlike those of the held check at index 0.
TEST(RunReportTable, RefusedRecords) {
  using Edit = void (*)(RunReportRecord&);
  struct Case {
    const char* name;
    Edit edit;
  };
  const Case cases[] = {
      {"an empty artifact", [](RunReportRecord& r) { r.artifact.clear(); }},
      {"an input with an empty path", [](RunReportRecord& r) { r.results.inputs[0].path.clear(); }},
      {"a row entry with a count but no total",
       [](RunReportRecord& r) { r.results.rows[0].total.reset(); }},
      {"a check with an empty rule", [](RunReportRecord& r) { r.results.checks[0].rule.clear(); }},
      {"a violation with no failures",
       [](RunReportRecord& r) { r.results.checks[1].violation->failure_count = 0; }},
      {"fewer evaluated rows than failures",
       [](RunReportRecord& r) { r.results.checks[1].evaluated_count = 0; }},
      {"a key that is no object",
       [](RunReportRecord& r) { r.results.checks[1].violation->keys = {JsonValue::string("x")}; }},
      {"details holding failure_count",
       [](RunReportRecord& r) {
         r.results.checks[1].details.insert("failure_count", JsonValue::integer(1));
       }},
      {"a detail number written -0",
       [](RunReportRecord& r) {
         r.results.checks[1].details.insert("n", JsonValue::number(*Number::parse("-0")));
       }},
      {"two inputs of one name",
       [](RunReportRecord& r) { r.results.inputs[1].name = "dm"; }},
      {"a row entry at an input's path",
       [](RunReportRecord& r) { r.results.rows[0].spec_path = "input.ex"; }},
      {"a negative column count", [](RunReportRecord& r) { r.results.columns[0].count = -1; }},
      {"a negative row count", [](RunReportRecord& r) { r.run = std::int64_t{-1}; }},
  };
  for (const Case& c : cases) {
    RunReportRecord record = full_record();
    c.edit(record);
    const auto rows = collect_run_report_rows(record);
    ASSERT_FALSE(rows.has_value()) << c.name;
    // The failure must be a refusal and not an exceeded limit, which would also leave the rows
    // without a value.
    EXPECT_NE(refusal_of(rows.error()), nullptr) << c.name;
  }
  // One derivation may count two handlers under its spec path; the same
  // handler twice is refused.
  RunReportRecord two_handlers = full_record();
  two_handlers.results.handler_counts.push_back(
      {two_handlers.results.handler_counts[0].spec_path, HandlerKind::MultipleMatches, 0});
  EXPECT_TRUE(collect_run_report_rows(two_handlers).has_value());
  // Pushing an element of the vector into the vector itself is allowed: std::vector makes the copy
  // correctly even if it has to grow.
  two_handlers.results.handler_counts.push_back(two_handlers.results.handler_counts[0]);
  const auto repeated = collect_run_report_rows(two_handlers);
  ASSERT_FALSE(repeated.has_value());
  EXPECT_NE(refusal_of(repeated.error()), nullptr);
  // A held check's keys and details are not examined.
  RunReportRecord held = full_record();
  // The same key is refused in the violated check of the table above.
  held.results.checks[0].details.insert("failure_count", JsonValue::integer(1));
  EXPECT_TRUE(collect_run_report_rows(held).has_value());
}

// Wraps the integer 1 in arrays inside the details of the violated check. With 129 arrays the
// record fails with a LimitExceeded, and with 128 it is accepted.
TEST(RunReportTable, Limits) {
  RunReportRecord deep = full_record();
  JsonValue nested = JsonValue::integer(1);
  for (int level = 0; level < 129; ++level) nested = JsonValue::array(JsonArray{nested});
  deep.results.checks[1].details.insert("deep", nested);
  const auto refused = collect_run_report_rows(deep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), RunReportFailure(LimitExceeded{"semantic_depth", 128, 129}));

  RunReportRecord shallow = full_record();
  JsonValue fits = JsonValue::integer(1);
  for (int level = 0; level < 128; ++level) fits = JsonValue::array(JsonArray{fits});
  shallow.results.checks[1].details.insert("deep", fits);
  EXPECT_TRUE(collect_run_report_rows(shallow).has_value());
}

TEST(RunReportTable, VerificationFindsTheFirstDifference) {
  const RunReportRecord record = full_record();
  const RunReportTable table = run_report_table(*collect_run_report_rows(record));

  RunReportTable changed = table;
  // Row 4 is the first handler, after the run, two inputs and one row entry, and cell 5 is its
  // TARGET, AGE before the change. The message names the row by its index from 0 and the column by
  // its title.
  changed.rows[4][5] = std::string("WEIGHT");
  EXPECT_EQ(verify_run_report_table(changed, record).error(),
            (RunReportRefusal{"row 4 differs in TARGET"}));

  RunReportTable short_table = table;
  // The remaining rows are still correct, so this difference shows in the number of rows alone.
  short_table.rows.pop_back();
  EXPECT_FALSE(verify_run_report_table(short_table, record).has_value());

  RunReportTable renamed = table;
  // The title stays COUNT; a changed integer flag is enough to make the table differ.
  renamed.columns[10].integer = false;
  EXPECT_FALSE(verify_run_report_table(renamed, record).has_value());

  RunReportTable narrow = table;
  // A row with 13 cells in place of 14 is reported by its size and not as a difference in DETAILS,
  // the column that was dropped.
  narrow.rows[0].pop_back();
  EXPECT_EQ(verify_run_report_table(narrow, record).error(),
            (RunReportRefusal{"row 0 has 13 cells"}));
}

}  // namespace
}  // namespace quelt
