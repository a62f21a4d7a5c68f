/*
 * Tests the JSON document that a run's outcome starts from, and the text it becomes when stored.
 * Writing the document checks the reads and the size of their tables but leaves the rows out; they
 * are rendered during serialization, from tables in memory or from an origin that hands them over
 * in pieces. Several tests therefore look at the report twice, once after writing and once after
 * storing. The mode decides how an unfinished read or a read without a table is treated.
 */
#include "adapters/run_outcome/run_outcome_json.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adapters/json_wire/exact_json.h"
#include "core/column_table/column_table_build.h"
#include "core/specification_run/input_rows_origin.h"
#include "support/python_oracle.h"

namespace quelt {
namespace {

// The values are filled in by position and are all texts, so swapping two of them would still
// compile. They are the runtime, its version, the engine version, the example, the specification
// and the base directory, as the expected documents below show.
RunOutcomeHeader test_header() {
  return RunOutcomeHeader{"R", "4.4.1", "0.9.0", "adsl_case", "adsl", "/studies/x"};
}

// Takes the cells row by row. The table is shared and constant, so one table can stand behind
// several reads.
std::shared_ptr<const ColumnTable> held_table(std::vector<ColumnField> fields,
                                              const std::vector<std::vector<OwnedCell>>& rows) {
  std::expected<ColumnTable, ColumnTableError> table = build_column_table(std::move(fields), rows);
  EXPECT_TRUE(table.has_value());
  return std::make_shared<const ColumnTable>(*std::move(table));
}

// A read that ended well: captured, with one snapshot and a path made from the name, so "dm" gives
// "dm.csv". The listing keeps its default, which puts the read in "source_reads". Tests change
// single fields from here.
SourceFileRead finished_read(std::string name, std::optional<SourceTable> table) {
  SourceFileRead read;
  read.snapshots_created = 1;
  read.name = name;
  read.path = name + ".csv";
  read.captured = true;
  read.table = std::move(table);
  return read;
}

// Storing is the step that renders the rows, so a test that looks at row text or counts requests
// for rows has to go through here.
std::string stored_text(const ImmutableReport& report) {
  std::expected<std::string, LimitExceeded> text = serialize_immutable_report(report, false);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// The result refers into the report, which must outlive it. The key has to be in the document and
// hold an array, since the lookup is dereferenced directly.
const JsonArray& document_array(const ImmutableReport& report, std::string_view key) {
  return report.json.document.as_object().find(key)->as_array();
}

// The document starts as a failure, both for the run and for its one node, while "error" is still
// null. The text is compared whole, so a key added, renamed or moved shows up here.
TEST(RunOutcomeJson, SkeletonWithoutReads) {
  const auto report = write_run_outcome_json(test_header(), {}, RunOutcomeMode::Verification);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(
      stored_text(*report),
      R"({"artifacts":[],"backend":"native","callbacks":[],"diagnostics":[],)"
      R"("engine_version":"0.9.0","error":null,"example":"adsl_case","handler_counts":[],)"
      R"("nodes":[{"diagnostics":[],"handler_counts":[],"outcome":"failure",)"
      R"("specification":"adsl","unsupported":[]}],"outcome":"failure",)"
      R"("report_version":"0.3.0-draft","runtime":"R","runtime_version":"4.4.1",)"
      R"("source_reads":[],"tables":[],"unsupported":[],"verifications":[]})");
}

// Each read's listed object in both modes; only reads through the host's
// resources are listed.
TEST(RunOutcomeJson, SourceReadObjects) {
  struct Case {
    const char* what;
    bool captured;
    std::optional<std::uint64_t> snapshots;
    std::optional<SourceReadFailure> failure;
    RunOutcomeMode mode;
    const char* expected;
  };
  // The outcome follows from three fields. A captured read is "captured" even with 0 snapshots.
  // One that was not captured is "failure" once it has a count, with or without a condition. In a
  // project, a read that has no count yet is "attempted", and its count is written as null.
  const Case cases[] = {
      {"captured whatever its count", true, 0, std::nullopt, RunOutcomeMode::Verification,
       R"({"base_directory":"/studies/x","condition":null,"outcome":"captured","path":"dm.csv",)"
       R"("snapshots_created":0})"},
      {"failure with its count", false, 1, SourceReadFailure::Symlink, RunOutcomeMode::Verification,
       R"({"base_directory":"/studies/x","condition":"resource_path_symlink","outcome":"failure",)"
       R"("path":"dm.csv","snapshots_created":1})"},
      {"unfinished in a project", false, std::nullopt, SourceReadFailure::ContentChanged,
       RunOutcomeMode::Project,
       R"({"base_directory":"/studies/x","condition":"resource_path_content_changed",)"
       R"("outcome":"attempted","path":"dm.csv","snapshots_created":null})"},
      {"finished and not captured in a project", false, 1, std::nullopt, RunOutcomeMode::Project,
       R"({"base_directory":"/studies/x","condition":null,"outcome":"failure","path":"dm.csv",)"
       R"("snapshots_created":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SourceFileRead listed = finished_read("dm", std::nullopt);
    listed.captured = c.captured;
    listed.snapshots_created = c.snapshots;
    listed.failure = c.failure;
    // The same read goes in three times and differs in its listing alone. The listed one stands in
    // the middle, so the writer has to judge each read for itself and not just the first or the
    // last.
    SourceFileRead held = listed;
    held.listing = SourceListing::AlreadyHeld;
    SourceFileRead unlisted = listed;
    unlisted.listing = SourceListing::Unlisted;
    const std::vector<SourceFileRead> reads = {held, listed, unlisted};
    const auto report = write_run_outcome_json(test_header(), reads, c.mode);
    ASSERT_TRUE(report.has_value());
    const JsonArray& objects = document_array(*report, "source_reads");
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(write_json_text(objects[0].as_object()), c.expected);
  }

  // Without a snapshot count a listed read is unfinished. Project mode reports that as an attempt,
  // but verification mode refuses the whole document with an internal error.
  SourceFileRead unfinished = finished_read("dm", std::nullopt);
  unfinished.snapshots_created.reset();
  EXPECT_EQ(write_run_outcome_json(test_header(), {&unfinished, 1}, RunOutcomeMode::Verification),
            std::unexpected(RunOutcomeError(RunOutcomeInternal{})));
  // A read that is already held gets no object in "source_reads", so its absent count does not
  // matter even in verification mode.
  unfinished.listing = SourceListing::AlreadyHeld;
  EXPECT_TRUE(
      write_run_outcome_json(test_header(), {&unfinished, 1}, RunOutcomeMode::Verification));
}

TEST(RunOutcomeJson, FailureConditions) {
  // Several failures share a condition: both engine failures become "engine_rejected", and a
  // backslash and an empty segment both mean a path that is not normalized. The nine failures here
  // give seven conditions, so a condition cannot be turned back into one failure.
  const std::pair<SourceReadFailure, std::string_view> cases[] = {
      {SourceReadFailure::EngineRejected, "engine_rejected"},
      {SourceReadFailure::EngineRefused, "engine_rejected"},
      {SourceReadFailure::PathMissing, "resource_path_missing"},
      {SourceReadFailure::NotRegularFile, "resource_path_not_regular_file"},
      {SourceReadFailure::UriScheme, "resource_path_uri_scheme"},
      {SourceReadFailure::Backslash, "resource_path_not_normalized"},
      {SourceReadFailure::EmptySegment, "resource_path_not_normalized"},
      {SourceReadFailure::Symlink, "resource_path_symlink"},
      {SourceReadFailure::ContentChanged, "resource_path_content_changed"},
  };
  for (const auto& [failure, condition] : cases) {
    EXPECT_EQ(source_read_condition(failure), condition);
  }
}

// The rows of held tables are rendered when the report is stored; their
// typed cells read back through Python's json module.
TEST(RunOutcomeJson, HeldTablesRenderTheirRowsWhenStored) {
  const auto cells = held_table({{"N", ColumnKind::Int}, {"X", ColumnKind::Float}},
                                {{std::int64_t{-42}, 1.5}, {Missing{}, Missing{}}});
  // Two rows without a column are still two rows, written as [[],[]]. The table after it has a
  // column but no row and gives [].
  const auto no_columns = held_table({}, {{}, {}});
  const auto no_rows = held_table({{"S", ColumnKind::Str}}, {});
  const std::vector<SourceFileRead> reads = {finished_read("LB", cells),
                                             finished_read("EMPTY", no_columns),
                                             finished_read("NOROWS", no_rows)};
  const auto report = write_run_outcome_json(test_header(), reads, RunOutcomeMode::Verification);
  ASSERT_TRUE(report.has_value());
  // Each table gets a block of its own, even the one without rows.
  ASSERT_EQ(report->row_blocks.size(), 3u);
  const std::string text = stored_text(*report);

  // A float is written as the hexadecimal digits of its eight bytes, highest byte first, which
  // keeps its exact value. 1.5 has the sign and exponent bits 3ff and the fraction bits 8 followed
  // by zeros, hence 3ff8000000000000, and unpacking those bytes gives 1.5 back.
  const auto printed = testing::run_python(R"(
import json, struct, sys
document = json.load(open(sys.argv[1], encoding="utf-8"))
for table in document["tables"]:
    print(table["name"], table["stage"], table["specification"], table["columns"],
          json.dumps(table["rows"], separators=(",", ":")))
x = document["tables"][0]["rows"][0][1]["value"]
print(struct.unpack(">d", bytes.fromhex(x))[0])
)",
                                           text);
  ASSERT_TRUE(printed.has_value());
  EXPECT_EQ(*printed,
            "LB source adsl ['N', 'X'] "
            R"([[{"type":"int","value":-42},{"type":"float","value":"3ff8000000000000"}],)"
            R"([{"type":"missing","value":null},{"type":"missing","value":null}]])"
            "\nEMPTY source adsl [] [[],[]]\nNOROWS source adsl ['S'] []\n1.5\n");
}

// An input's rows handed over in pieces, as an input decoded again is;
// counts how often they are asked for.
class PiecedRows final : public InputRowsOrigin {
 public:
  // The row count is passed apart from the pieces, so the size of the input can be known without
  // asking for a row.
  PiecedRows(std::vector<ColumnField> fields, std::uint64_t rows,
             std::vector<std::shared_ptr<const ColumnTable>> pieces)
      : fields_(std::move(fields)), rows_(rows), pieces_(std::move(pieces)) {}
  const std::vector<ColumnField>& fields() const override { return fields_; }
  std::uint64_t rows() const override { return rows_; }
  std::expected<bool, InputRereadLoss> each_piece(
      const std::function<bool(const ColumnTable&)>& piece) const override {
    // Counted before the loss is looked at, so a request that fails is counted as well.
    ++asked;
    if (loss) return std::unexpected(*loss);
    for (const auto& table : pieces_) {
      // A false from the receiver ends the handover and is passed on as false, which differs from
      // the error used for a lost input.
      if (!piece(*table)) return false;
    }
    return true;
  }
  // Mutable because each_piece is const, yet the count has to grow with each call.
  mutable int asked = 0;
  std::optional<InputRereadLoss> loss;

 private:
  std::vector<ColumnField> fields_;
  std::uint64_t rows_;
  std::vector<std::shared_ptr<const ColumnTable>> pieces_;
};

// The rows of an input found again are asked for only when the report is
// stored, and run on from piece to piece; a geometry past the table budgets
// refuses the document before any is asked for.
TEST(RunOutcomeJson, InputsFoundAgainRenderTheirRowsPieceByPiece) {
  // Three rows come as a piece of two and a piece of one. The stored text must join them into a
  // single array, with a comma where the pieces meet.
  const std::vector<ColumnField> fields = {{"N", ColumnKind::Int}};
  const auto pieced = std::make_shared<PiecedRows>(
      fields, 3,
      std::vector{held_table(fields, {{std::int64_t{1}}, {std::int64_t{2}}}),
                  held_table(fields, {{std::int64_t{3}}})});
  const std::vector<SourceFileRead> reads = {
      finished_read("LB", SourceTable(std::shared_ptr<const InputRowsOrigin>(pieced)))};
  const auto report = write_run_outcome_json(test_header(), reads, RunOutcomeMode::Verification);
  ASSERT_TRUE(report.has_value());
  // Writing the document uses the fields and the row count alone. The test keeps its own pointer
  // to the origin so that it can read the counter afterwards.
  EXPECT_EQ(pieced->asked, 0);
  const std::string text = stored_text(*report);
  EXPECT_EQ(pieced->asked, 1);
  EXPECT_NE(text.find(R"("name":"LB","rows":[[{"type":"int","value":1}],[{"type":"int","value":2}],)"
                      R"([{"type":"int","value":3}]],"specification":"adsl","stage":"source")"),
            std::string::npos)
      << text;

  // 1,025 columns are over the column budget. The origin has no pieces although it reports one
  // row, which does no harm because the refusal comes first.
  const auto wide = std::make_shared<PiecedRows>(
      std::vector<ColumnField>(1025, ColumnField{"C", ColumnKind::Str}), 1,
      std::vector<std::shared_ptr<const ColumnTable>>{});
  const std::vector<SourceFileRead> too_wide = {
      finished_read("WIDE", SourceTable(std::shared_ptr<const InputRowsOrigin>(wide)))};
  const auto refused = write_run_outcome_json(test_header(), too_wide, RunOutcomeMode::Verification);
  ASSERT_FALSE(refused.has_value());
  // The error can hold different kinds of failure. This one has to be the exceeded limit that
  // names the resource, not the internal error.
  const auto* limit = std::get_if<LimitExceeded>(&refused.error());
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->resource, "columns");
  EXPECT_EQ(wide->asked, 0);
}

// An input no longer the one the run read writes no rows: its entry says
// why in its condition, every other table keeps its rows.
TEST(RunOutcomeJson, InputsNoLongerFoundSayWhyInPlaceOfTheirRows) {
  const std::vector<ColumnField> fields = {{"N", ColumnKind::Int}};
  // The words are the same ones that a failed source read uses for changed content and for a
  // missing path.
  const struct {
    InputRereadLoss loss;
    std::string_view condition;
  } cases[] = {{InputRereadLoss::Changed, "resource_path_content_changed"},
               {InputRereadLoss::Gone, "resource_path_missing"}};
  for (const auto& c : cases) {
    const auto lost = std::make_shared<PiecedRows>(
        fields, 1, std::vector{held_table(fields, {{std::int64_t{1}}})});
    lost->loss = c.loss;
    const std::vector<SourceFileRead> reads = {
        finished_read("LB", SourceTable(std::shared_ptr<const InputRowsOrigin>(lost))),
        finished_read("DM", held_table(fields, {{std::int64_t{2}}}))};
    // The loss does not show yet, since the origin is first asked while storing. That is why the
    // document is written without an error and the condition turns up in the stored text.
    const auto report = write_run_outcome_json(test_header(), reads, RunOutcomeMode::Verification);
    ASSERT_TRUE(report.has_value());
    const std::string text = stored_text(*report);
    EXPECT_NE(text.find(R"({"columns":["N"],"condition":")" + std::string(c.condition) +
                        R"(","name":"LB","rows":null,"specification":"adsl")"),
              std::string::npos)
        << text;
    // DM comes after the lost table, so its rows also show that storing went on past the loss.
    EXPECT_NE(text.find(R"("name":"DM","rows":[[{"type":"int","value":2}]])"), std::string::npos)
        << text;
  }
}

TEST(RunOutcomeJson, ModesSkipReadsWithoutTables) {
  // One table serves two reads, with a read between them that has none.
  const auto table = held_table({{"N", ColumnKind::Int}}, {{std::int64_t{1}}});
  const std::vector<SourceFileRead> reads = {finished_read("DM", table),
                                             finished_read("AE", std::nullopt),
                                             finished_read("LB", table)};
  const auto verification =
      write_run_outcome_json(test_header(), reads, RunOutcomeMode::Verification);
  ASSERT_TRUE(verification.has_value());
  // In verification mode a single read without a table empties the whole list, so DM and LB are
  // left out too. The reads themselves are still listed.
  EXPECT_TRUE(document_array(*verification, "tables").empty());
  EXPECT_EQ(document_array(*verification, "source_reads").size(), 3u);

  const auto project = write_run_outcome_json(test_header(), reads, RunOutcomeMode::Project);
  ASSERT_TRUE(project.has_value());
  // Project mode drops just the read that has no table and keeps the order of the others.
  const JsonArray& tables = document_array(*project, "tables");
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].as_object().find("name")->as_string(), "DM");
  EXPECT_EQ(tables[1].as_object().find("name")->as_string(), "LB");
  // The blocks follow the reads and not the distinct tables: the shared table is rendered once as
  // DM and once as LB.
  EXPECT_EQ(project->row_blocks.size(), 2u);
}

}  // namespace
}  // namespace quelt
