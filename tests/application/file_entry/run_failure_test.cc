// A file entry that fails says why: each input that cannot be decoded, a
// refused plan and an expression that does not compile come back as the
// diagnostics that name the input or the place and the cause.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "adapters/source_decoding/run_source_decoder.h"
#include "application/file_entry/issues/entry_issues.h"
#include "application/file_entry/report/entry_report.h"
#include "application/file_entry/preparation/file_entry.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/record_text.h"
#include "core/json/json_value.h"
#include "core/specification_run/function_binding.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

// Writes entry files to a temporary tree, prepares and runs them, and compares the diagnostics
// that come back. The specification text comes from run_spec or is spelled out in a test.
// entry_run_diagnostics prepares spec.yaml and runs it only when preparation succeeded, so a case
// sees the failure of whichever stage stopped it. entry_diagnostics flattens those records into
// text that the tests search for fragments, while the placement test reads the records themselves.
// ScriptedDecoder stands between the run and the engine's decoder for the cases that need a schema
// or a reader failure which the files alone do not produce.
class NoRunFunctions final : public ActivatedFunctions {
 public:
  // Answers null for whatever id is asked. The derivations in these specifications are column
  // references, arithmetic and an odm read, so no binding is needed.
  const ProjectFunctionBinding* activated_binding(std::uint64_t) const override { return nullptr; }
};

// The engine's decoder, reading each input against `schema` when given,
// or failing every whole-input decoding with `failure` when given.
class ScriptedDecoder final : public SourceDecoder {
 public:
  // Both arguments may be empty, and then each call reaches the engine's decoder with the input
  // unchanged.
  ScriptedDecoder(std::optional<ProducerSchema> schema, std::optional<SourceDecodeFailure> failure)
      : schema_(std::move(schema)), failure_(std::move(failure)) {}

  std::optional<std::vector<ColumnField>> decode_source_input(const SourceInterpretation& input,
                                                              std::string_view bytes,
                                                              bool odm_long) const override {
    // A scripted failure is not consulted here; only the schema is applied before the engine reads
    // the bytes.
    return engine().decode_source_input(with_schema(input), bytes, odm_long);
  }
  std::expected<ColumnTable, InputDecodeFailure> decode_tabular_source(
      const SourceInterpretation& input, std::string_view bytes, bool odm_long) const override {
    // The failure is returned before the bytes are looked at, so the case's raw.csv can be well
    // formed and still fail.
    if (failure_) return std::unexpected(input_decode_failure(*failure_));
    return engine().decode_tabular_source(with_schema(input), bytes, odm_long);
  }
  SourceScanAnswer scan_source_partitions(const SourceInterpretation& input, std::string_view bytes,
                                          bool odm_long, std::uint64_t partition_rows,
                                          const ScannedPartitionSink& sink,
                                          const std::vector<bool>* read) const override {
    // A scripted failure has to close this way in as well. If the scan went on to the engine, a
    // good CSV could be read partition by partition and the failure would not show.
    if (failure_) return source_scan_answer::NotScannable{};
    return engine().scan_source_partitions(with_schema(input), bytes, odm_long, partition_rows,
                                           sink, read);
  }
  std::expected<ColumnTable, InputDecodeFailure> decode_source_partition(
      const ScannedSource& scan, std::string_view bytes, std::uint64_t first_row,
      std::uint64_t end_row) const override {
    // No interpretation is passed here, so there is no place to put the schema. It was already
    // applied when scan_source_partitions produced the scan.
    return engine().decode_source_partition(scan, bytes, first_row, end_row);
  }
  std::optional<std::expected<ColumnTable, InputDecodeFailure>> decode_provided_table(
      const SourceInterpretation& input, const std::shared_ptr<const ColumnTable>& provided,
      bool odm_long) const override {
    return engine().decode_provided_table(with_schema(input), provided, odm_long);
  }

 private:
  static const SourceDecoder& engine() { return engine_source_decoder(); }
  // Takes the interpretation by value, so the schema is set on a copy and the caller's input stays
  // as it was. Without a scripted schema, whatever producer schema the input already carries is
  // kept.
  SourceInterpretation with_schema(SourceInterpretation input) const {
    if (schema_) input.producer_schema = schema_;
    return input;
  }

  std::optional<ProducerSchema> schema_;
  std::optional<SourceDecodeFailure> failure_;
};

// Both arguments are pasted into the YAML as they are. The input must be a mapping that names
// `raw`, because USUBJID is derived from raw.USUBJID. The derivation sits inside a flow mapping,
// so the callers put an expression with blanks or operators in single quotes, as in 'raw.AGE + 1';
// the YAML reader takes the quotes off again.
std::string run_spec(std::string_view input, std::string_view derivation) {
  return "quelt: '1.0'\ntype: spec\nmodel: SDTM\ndomain: XX\nkeys: [USUBJID]\ninput: " +
         std::string(input) +
         "\ncolumns:\n"
         "  - {name: USUBJID, type: str, label: Unique Subject Identifier, derivation: "
         "raw.USUBJID}\n"
         "  - {name: AGE, type: int, label: Age, derivation: " +
         std::string(derivation) + "}\noutput: {path: xx.csv, columns: [USUBJID, AGE]}\n";
}

// The text with its first `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // A `from` that does not occur leaves the text unchanged. In the one use below, "[USUBJID, AGE]"
  // matches the output columns and not `keys: [USUBJID]`, which has no comma.
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The preparation's diagnostics when it fails, else the run's.
std::vector<Diagnostic> entry_run_diagnostics(const testing::TempTree& tree,
                                              const SourceDecoder& decoder) {
  // The tree must already hold spec.yaml and the files it refers to, since preparation reads them
  // from disk here.
  FileEntryPreparation outcome = prepare_file_entry({tree.path("spec.yaml"), {}, {}, {}});
  // A failed preparation leaves nothing to run, so its diagnostics are returned and the decoder is
  // not used by this function.
  if (const auto* failure = std::get_if<FileEntryFailure>(&outcome)) {
    return failure_diagnostics(*failure);
  }
  const NoRunFunctions functions;
  return run_entry_report(std::get<PreparedEntry>(outcome), decoder, functions, EntryRunSettings{})
      .diagnostics;
}

// "<kind> <spec paths> <context>" per diagnostic: the preparation's when it
// fails, else the run's.
std::vector<std::string> entry_diagnostics(const testing::TempTree& tree,
                                           const SourceDecoder& decoder) {
  std::vector<std::string> texts;
  for (const Diagnostic& diagnostic : entry_run_diagnostics(tree, decoder)) {
    std::string paths;
    // Each path is closed with a semicolon, so a fragment such as "input.raw.path;" matches that
    // path to its end and not a longer one. Two paths read "input.raw.schema;input.raw.path;".
    for (const std::string& path : diagnostic.spec_paths) paths += path + ";";
    texts.push_back(std::string(diagnostic_kind_name(diagnostic.code)) + " " + paths + " " +
                    json_object_record_text(diagnostic.context));
  }
  return texts;
}

TEST(EntryRunFailure, EveryFailedEntrySaysWhy) {
  const std::string kCsv = "USUBJID,AGE\nS1,3\n";
  // The schema lists USUBJID before AGE. The mismatch case writes a file whose header is
  // AGE,USUBJID, so the names agree and only their order breaks the contract.
  ProducerSchema kProducer;
  kProducer.domain = "DM";
  for (const char* name : {"USUBJID", "AGE"}) {
    ProducerColumn column;
    column.name = name;
    kProducer.columns.push_back(std::move(column));
  }
  // One row per failure: the specification, the files beside it, what the decoder is scripted
  // with, and the fragments expected. Records and characters count from 1: the wide record S2,4,5
  // is record 3 because the header is record 1, and the missing operand after the nine characters
  // of "raw.AGE +" is at character 10. List positions in paths count from 0, so NOPE, third in the
  // output list, is output.columns[2].
  const struct {
    const char* name;
    std::string spec;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<ProducerSchema> schema;
    std::optional<SourceDecodeFailure> failure;
    // Fragments of the one expected diagnostic's text.
    std::vector<std::string> expected;
  } cases[] = {
      {"a record of the wrong width",
       run_spec("{raw: raw.csv}", "raw.AGE"),
       {{"raw.csv", "USUBJID,AGE\nS1,3\nS2,4,5\n"}},
       {},
       {},
       {"CsvRecordWidth input.raw.path;", R"("dataset": String("raw"))", R"("record": Number(3))"}},
      {"a declared type refused",
       run_spec("{raw: {path: raw.csv, types: {AGE: int}}}", "raw.AGE"),
       {{"raw.csv", "USUBJID,AGE\nS1,old\n"}},
       {},
       {},
       {"SourceTypeFieldParse input.raw.types.AGE;", R"("value": String("old"))"}},
      {"a producer schema mismatch",
       run_spec("{raw: raw.csv}", "raw.AGE"),
       {{"raw.csv", "AGE,USUBJID\n3,S1\n"}},
       kProducer,
       {},
       {"ProducerContractMismatch", "input.raw"}},
      {"an unreadable Parquet file",
       run_spec("{raw: raw.parquet}", "raw.AGE"),
       {{"raw.parquet", "PAR1 no Parquet file PAR1"}},
       {},
       {},
       {"ParquetInvalid input.raw.path;", R"("path": String("raw.parquet"))"}},
      {"a reader that fails",
       run_spec("{raw: raw.csv}", "raw.AGE"),
       {{"raw.csv", kCsv}},
       {},
       source_decode_failure::Sas{sas_read_error::Internal{}},
       {"ApplicationRejected input.raw.path;", R"("code": String("sas_boundary"))",
        R"("dataset": String("raw"))", R"("reason": String("sas_reader"))"}},
      {"a decoding budget",
       run_spec("{raw: raw.csv}", "raw.AGE"),
       {{"raw.csv", kCsv}},
       {},
       source_decode_failure::SchemaLimit{LimitExceeded{"columns", 1024, 1025}},
       {"ApplicationRejected input.raw.path;", R"("code": String("source_limit"))",
        R"("resource": String("columns"))", R"("dataset": String("raw"))"}},
      {"a refused plan",
       run_spec("{raw: raw.csv}", "'raw.AGE + 1'"),
       {{"raw.csv", kCsv}},
       {},
       {},
       {"NumericInputType columns.AGE.derivation;", R"("source": String("raw.AGE"))"}},
      {"an expression that does not parse",
       run_spec("{raw: raw.csv}", "'raw.AGE +'"),
       {{"raw.csv", kCsv}},
       {},
       {},
       {"ExpressionInvalid columns.AGE.derivation;", R"("expr": String("raw.AGE +"))",
        R"("message": String("expected an operand"))", R"("character": Number(10))"}},
      {"an output column that is not declared",
       replaced(run_spec("{raw: raw.csv}", "raw.AGE"), "[USUBJID, AGE]", "[USUBJID, AGE, NOPE]"),
       {{"raw.csv", kCsv}},
       {},
       {},
       {"OutputUndeclaredColumn output.columns[2];", R"("column": String("NOPE"))"}},
      {"rows of one key with different values",
       run_spec("{raw: raw.csv}", "raw.AGE"),
       {{"raw.csv", "USUBJID,AGE\nS1,3\nS1,4\n"}},
       {},
       {},
       {"DatasetMultipleValues columns.AGE.derivation;", R"("value_count": Number(2))",
        R"("keys": Array([Object({"USUBJID": String("S1")})]))"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each case keeps one case's raw.csv or raw.parquet out of the next.
    testing::TempTree tree;
    tree.write("spec.yaml", c.spec);
    for (const auto& [name, text] : c.files) tree.write(name, text);
    const ScriptedDecoder decoder(c.schema, c.failure);
    const std::vector<std::string> diagnostics = entry_diagnostics(tree, decoder);
    // Exactly one diagnostic is required, so a failure that is reported twice or drags others
    // along fails the case too. The assertion also guards the reads of diagnostics[0] below.
    ASSERT_EQ(diagnostics.size(), 1u) << ::testing::PrintToString(diagnostics);
    for (const std::string& fragment : c.expected) {
      EXPECT_NE(diagnostics[0].find(fragment), std::string::npos)
          << fragment << "\nin " << diagnostics[0];
    }
    // The quotes are part of the search, so the code "sas_boundary" expected in one case does not
    // match it. A decoding failure has to come back under its specific kind or code.
    EXPECT_EQ(diagnostics[0].find(R"("source_boundary")"), std::string::npos) << diagnostics[0];
  }
}

// The specification that writes raw.csv: USUBJID then AGE.
constexpr const char* kRawProducer =
    "quelt: '1.0'\ntype: spec\nmodel: SDTM\ndomain: DM\nkeys: [USUBJID]\n"
    "input: {src: src.csv}\ncolumns:\n"
    "  - {name: USUBJID, type: str, label: Unique Subject Identifier, derivation: src.USUBJID}\n"
    "  - {name: AGE, type: int, label: Age, derivation: src.AGE}\n"
    "output: {path: raw.csv, columns: [USUBJID, AGE]}\n";

// An input whose `schema` names its producer is read against the columns
// that producer writes, typed as it types them: a file that breaks them
// fails the run at the input, one that keeps them runs, its AGE an integer.
TEST(EntryRunFailure, AnInputIsCheckedAgainstItsProducersColumns) {
  // Adding 1 needs a numeric AGE. Over a CSV without a schema the same expression is refused with
  // NumericInputType, as the table above shows, so a run without diagnostics here proves that the
  // producer's int type reached the input.
  const std::string spec =
      run_spec("{raw: {path: raw.csv, schema: producer.yaml}}", "'raw.AGE + 1'");
  const struct {
    const char* name;
    const char* csv;
    // The size of this list is also the number of diagnostics expected, and an empty list means
    // the run must succeed.
    std::vector<std::string> expected;
  } cases[] = {
      {"columns out of order", "AGE,USUBJID\n3,S1\n",
       {"ProducerContractMismatch input.raw.schema;input.raw.path; "}},
      {"a column missing", "USUBJID\nS1\n",
       {"ProducerContractMismatch input.raw.schema;input.raw.path; "}},
      {"the producer's columns", "USUBJID,AGE\nS1,3\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempTree tree;
    tree.write("spec.yaml", spec);
    // The src.csv that the producer reads is not written to the tree. The last case still runs, so
    // the producer's specification serves for its columns and is not itself run.
    tree.write("producer.yaml", kRawProducer);
    tree.write("raw.csv", c.csv);
    const std::vector<std::string> diagnostics =
        entry_diagnostics(tree, engine_source_decoder());
    ASSERT_EQ(diagnostics.size(), c.expected.size()) << ::testing::PrintToString(diagnostics);
    for (std::size_t at = 0; at < c.expected.size(); ++at) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix
      // check. The prefix ends after the last semicolon and a blank, which fixes the whole list of
      // paths and their order but leaves the context open.
      EXPECT_EQ(diagnostics[at].rfind(c.expected[at], 0), 0u) << diagnostics[at];
    }
  }
}

// An input an odm read names is read in the long ODM layout: a key cell
// missing from it is reported with the coordinate, its first row (a CSV
// line) and how many rows lack it.
TEST(EntryRunFailure, AnOdmInputLackingAKeyCellSaysWhere) {
  testing::TempTree tree;
  tree.write("spec.yaml",
             "quelt: '1.0'\ntype: spec\nmodel: SDTM\ndomain: XX\nkeys: [USUBJID]\n"
             "input: {odm: odm.csv}\ncolumns:\n"
             "  - {name: USUBJID, type: str, label: Unique Subject Identifier, "
             "derivation: odm.SubjectKey}\n"
             "  - {name: VAL, type: str, label: Value, derivation: {odm: odm.IG.IT}}\n"
             "output: {path: xx.csv, columns: [USUBJID, VAL]}\n");
  tree.write("odm.csv",
             "StudyOID,MetaDataVersionOID,SubjectKey,StudyEventOID,StudyEventRepeatKey,FormOID,"
             "FormRepeatKey,ItemGroupOID,ItemGroupRepeatKey,ItemOID,Value\n"
             "ST,MDV,S1,SE,1,F,1,IG,1,IT,5\n"
             "ST,MDV,,SE,1,F,1,IG,1,IT,6\n"
             "ST,MDV,,SE,1,F,1,IG,1,IT,7\n");
  const std::vector<std::string> diagnostics = entry_diagnostics(tree, engine_source_decoder());
  ASSERT_EQ(diagnostics.size(), 1u) << ::testing::PrintToString(diagnostics);
  for (const char* fragment :
       {"OdmValueMissing ", R"("dataset": String("odm"))", R"(String("SubjectKey"))",
        R"(Number(3))", R"(Number(2))"}) {
    EXPECT_NE(diagnostics[0].find(fragment), std::string::npos) << fragment << "\nin "
                                                                 << diagnostics[0];
  }
}

// The line of a file, from 1; empty past its end.
std::string file_line(const std::string& path, std::uint64_t line) {
  // A file that cannot be opened fails the first read and gives the empty string, just like a line
  // past the end.
  std::ifstream file(path);
  std::string text;
  for (std::uint64_t at = 0; at < line && std::getline(file, text); ++at) {
  }
  // The stream converts to false only after a failed read. A last line without a line break sets
  // the end-of-file state alone, so it is still returned.
  return file ? text : std::string();
}

std::uint64_t context_number(const Diagnostic& diagnostic, const char* key) {
  const JsonValue* value = diagnostic.context.find(key);
  // A missing key gives 0, which the callers can tell from a real value because lines and
  // characters count from 1. The value must be a JSON number: the compact text of a string begins
  // with a quote, and std::stoull would throw on it.
  return value == nullptr ? 0 : std::stoull(to_compact_json(*value));
}

// An expression that does not compile is placed in the file that writes it:
// that line of the file holds the expression, and the column is where in it
// the failure lies (its "character"), in a lone file and in an entry
// composed on a parent alike.
TEST(EntryRunFailure, AnExpressionThatDoesNotCompileIsPlacedInItsFile) {
  // The derivation stands on a line of its own, behind an indent, a key and an opening quote, so
  // its place in the file differs from its place in the expression. The two blanks before the plus
  // sign must survive in the text searched for below.
  const std::string kColumns =
      "columns:\n"
      "  - {name: USUBJID, type: str, label: Unique Subject Identifier, derivation: "
      "raw.USUBJID}\n"
      "  - name: AGE\n"
      "    type: int\n"
      "    label: Age\n"
      "    derivation: \"raw.AGE  +\"\n"
      "output: {path: xx.csv, columns: [USUBJID, AGE]}\n";
  const std::string kHead =
      "quelt: '1.0'\ntype: spec\nmodel: SDTM\ndomain: XX\nkeys: [USUBJID]\n"
      "input: {raw: raw.csv}\n";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* written_in;
  } cases[] = {
      {"a lone file", {{"spec.yaml", kHead + kColumns}}, "spec.yaml"},
      {"the entry over a parent",
       {{"base.yaml", kHead}, {"spec.yaml", "quelt: '1.0'\ntype: spec\nparent: base.yaml\n" + kColumns}},
       "spec.yaml"},
      {"the parent under an entry",
       {{"base.yaml", kHead + kColumns},
        {"spec.yaml", "quelt: '1.0'\ntype: spec\nparent: base.yaml\nfilter: raw.AGE > 1\n"}},
       "base.yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempTree tree;
    tree.write("raw.csv", "USUBJID,AGE\nS1,3\n");
    for (const auto& [name, text] : c.files) tree.write(name, text);
    const std::vector<Diagnostic> diagnostics = entry_run_diagnostics(tree, engine_source_decoder());
    ASSERT_EQ(diagnostics.size(), 1u);
    const Diagnostic& invalid = diagnostics[0];
    // The kind is checked first because the context numbers read next are meant for an expression
    // that failed to compile.
    ASSERT_EQ(invalid.code, DiagnosticKind::ExpressionInvalid);
    const std::uint64_t line = context_number(invalid, "line");
    const std::uint64_t column = context_number(invalid, "column");
    const std::uint64_t character = context_number(invalid, "character");
    // A context without these numbers reads as 0 and stops here, before the file is searched.
    ASSERT_GT(line, 0u);
    ASSERT_GT(character, 0u);
    const std::string written = file_line(tree.path(c.written_in), line);
    const std::size_t start = written.find("raw.AGE  +");
    // Finding the expression on the reported line proves the line number and the file together.
    ASSERT_NE(start, std::string::npos) << "line " << line << ": " << written;
    // `start` counts from 0 and `character` from 1, so their sum is a column counted from 1. In
    // these files the expression starts at offset 17, after four blanks, "derivation: " and the
    // quote, so its first character would be column 18.
    EXPECT_EQ(column, start + character) << written;
  }
}

}  // namespace
}  // namespace quelt
