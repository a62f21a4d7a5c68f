/*
 * Checks the writer that turns a composed dataset and a table of cells into Dataset-JSON text,
 * either as one JSON document or as a metadata line followed by one line per row. The define,
 * dataset and row fixtures feed build_dataset_json_member and write_dataset_json, and a memory
 * sink collects the bytes so tests can compare whole strings. Expected output is spelled out in
 * full, which pins spacing, key order and number text. The last test runs the other way: it reads
 * the output back, compares it cell by cell and passes the files to outside checkers.
 */
#include "adapters/submission_json/dataset_json_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "adapters/dataset_json_source/dataset_json_source.h"
#include "adapters/submission_json/json_text.h"
#include "adapters/submission_output/byte_sink.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/source_declaration/source_declaration.h"
#include "core/submission_composition/composed_define.h"
#include "support/composed_columns.h"
#include "support/submission_peers.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

using testing::column_table_of;

// Renders the whole context as one string, so a single comparison covers the keys, their values
// and their order.
std::string context_json(const PathDiagnostic& diagnostic) {
  return to_compact_json(JsonValue::object(diagnostic.context));
}

// Pins which characters are escaped and that a refusal leaves the output string as it was.
TEST(JsonString, EscapesControlsQuotesAndBackslashesOnly) {
  // A literal of nullopt marks text that must be refused because it is not well-formed UTF-8.
  struct Case {
    std::string_view text;
    std::optional<std::string_view> literal;
  };
  // The slash, DEL (0x7F) and multi-byte characters pass through as they are. The
  // control-character row gives its length of 4 explicitly, since a plain literal would end at the
  // leading NUL.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b/c", R"("a\\b/c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f)"
                                                "\x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xC3", std::nullopt},              // truncated
      {"\xC0\xAF", std::nullopt},          // overlong
      {"\xE0\x80\xAF", std::nullopt},      // overlong
      {"\xED\xA0\x80", std::nullopt},      // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // above U+10FFFF
      {"ok\x80", std::nullopt},            // a lone continuation byte
  };
  for (const Case& c : cases) {
    // The leading "x" shows two things at once: success appends instead of overwriting, and a
    // refusal adds nothing. For "ok\x80" the valid "ok" comes before the bad byte, yet the string
    // must still be just "x".
    std::string out = "x";
    const bool written = append_json_string(out, c.text);
    EXPECT_EQ(written, c.literal.has_value()) << c.text;
    EXPECT_EQ(out, c.literal ? "x" + std::string(*c.literal) : "x") << c.text;
  }
}

ComposedColumn composed_column(std::string name, ColumnType type, DefineDataType data_type) {
  return testing::composed_column_of(std::move(name), type, data_type);
}

// Supplies the define-level values that end up in the dataset's metadata. In the expected output
// "ST1" becomes "STDY.ST1", "ST1.adam" becomes "MDV.ST1.adam", and the file OID gains the dataset
// name as ".ADSL". Passing false for originator leaves the field unset, and the output then has no
// originator key at all.
ComposedDefine define_for(SectionModel model, bool originator = true) {
  ComposedDefine define;
  define.section.model = model;
  if (originator) define.section.originator = LocatedText{"Sponsor Inc."};
  define.study.id = LocatedText{"ST1"};
  define.file_oid = "ST1.adam.Define-XML_2.1";
  define.metadata_version_id = "ST1.adam";
  define.source_system_version = "0.9.0";
  define.creation_date_time = "2026-09-11T00:00:00";
  return define;
}

// One column for each of five column types, with different optional attributes filled in, so the
// output shows which keys are left out when a value is absent. WEIGHT and TRTSDTM have no length,
// and USUBJID alone has a key sequence. Other tests reach TRTSDT and TRTSDTM by index 3 and 4, so
// the column order must stay. The quotes in the dataset label exercise escaping in the metadata.
ComposedDataset adsl() {
  ComposedDataset dataset = testing::composed_dataset_of("ADSL", "Subject \"Level\"");
  ComposedColumn id = composed_column("USUBJID", ColumnType::Str, DefineDataType::Text);
  id.key_sequence = 1;
  id.length = "8";
  ComposedColumn age = composed_column("AGE", ColumnType::Int, DefineDataType::Integer);
  age.length = "3";
  ComposedColumn weight = composed_column("WEIGHT", ColumnType::Float, DefineDataType::Float);
  weight.display_format = "8.2";
  // A date column stored as an integer. Under ADaM it is written as dataType "date" with
  // targetDataType "integer"; under SDTM the same column is written as plain "integer".
  ComposedColumn date = composed_column("TRTSDT", ColumnType::Date, DefineDataType::Integer);
  date.display_format = "DATE9.";
  date.length = "8";
  ComposedColumn when = composed_column("TRTSDTM", ColumnType::DateTime, DefineDataType::Integer);
  when.display_format = "DATETIME20.";
  dataset.columns = {id, age, weight, date, when};
  return dataset;
}

// Cells are given column by column, not row by row: each inner list holds the two rows of one
// column. The second row is Missing throughout and must come out as five nulls. The columns must
// line up with those of adsl().
ColumnTable adsl_rows() {
  return column_table_of({{"USUBJID", ColumnKind::Str},
                          {"AGE", ColumnKind::Int},
                          {"WEIGHT", ColumnKind::Float},
                          {"TRTSDT", ColumnKind::Date},
                          {"TRTSDTM", ColumnKind::DateTime}},
                         {{std::string("S-\"1\""), Missing{}},
                          {std::int64_t{-42}, Missing{}},
                          {70.25, Missing{}},
                          {CalendarDate{2025, 3, 4}, Missing{}},
                          {DateTime{CalendarDate{2025, 3, 4}, 8, 30, 15}, Missing{}}});
}

// Runs the writer into memory and returns the bytes. On failure only the diagnostic is returned;
// whatever the sink had already received is dropped.
std::expected<std::string, PathDiagnostic> written(const DatasetJsonMember& member,
                                                   const ColumnTable& table,
                                                   DatasetJsonLayout layout,
                                                   std::uint64_t limit = kOutputBytesLimit) {
  MemorySink sink;
  auto done = write_dataset_json(member, table, layout, sink, limit);
  if (!done) return std::unexpected(done.error());
  return sink.bytes();
}

// The expected column objects, joined by '|' so that both layouts can share them. An object looks
// the same in either layout and only the text between objects differs. No object may contain a '|'
// itself, or split would cut it in two.
constexpr std::string_view kAdslColumns =
    R"({"itemOID": "IT.ADSL.USUBJID", "name": "USUBJID", "label": "Label of USUBJID", "dataType": "string", "length": 8, "keySequence": 1})"
    "|"
    R"({"itemOID": "IT.ADSL.AGE", "name": "AGE", "label": "Label of AGE", "dataType": "integer", "length": 3})"
    "|"
    R"({"itemOID": "IT.ADSL.WEIGHT", "name": "WEIGHT", "label": "Label of WEIGHT", "dataType": "float", "displayFormat": "8.2"})"
    "|"
    R"({"itemOID": "IT.ADSL.TRTSDT", "name": "TRTSDT", "label": "Label of TRTSDT", "dataType": "date", "targetDataType": "integer", "length": 8, "displayFormat": "DATE9."})"
    "|"
    R"({"itemOID": "IT.ADSL.TRTSDTM", "name": "TRTSDTM", "label": "Label of TRTSDTM", "dataType": "datetime", "targetDataType": "integer", "displayFormat": "DATETIME20."})";

// Cuts the text at each separator and keeps empty parts, so empty text gives one empty part.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Runs one step past the last character so that the final part is also stored. For "a|b",
  // position 1 stores "a" and moves start to 2, then position 3, the end, stores "b". The end test
  // comes first in the condition because there is no character to read at that position.
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == separator) {
      parts.emplace_back(text.substr(start, at - start));
      start = at + 1;
    }
  }
  return parts;
}

// The one-document layout: metadata keys on their own lines, then one line per column and one per
// row.
TEST(DatasetJsonWriter, JsonLayoutGoldenBytes) {
  const DatasetJsonMember member =
      build_dataset_json_member(define_for(SectionModel::Adam), adsl(), "define.xml");
  std::string columns;
  // The first object gets only the indent and later ones also get the comma and line break, so no
  // comma trails the last column.
  for (const std::string& column : split(kAdslColumns, '|')) {
    columns += (columns.empty() ? "    " : ",\n    ") + column;
  }
  const std::string expected =
      "{\n"
      "  \"datasetJSONCreationDateTime\": \"2026-09-11T00:00:00\",\n"
      "  \"datasetJSONVersion\": \"1.1.0\",\n"
      "  \"fileOID\": \"ST1.adam.Define-XML_2.1.ADSL\",\n"
      "  \"originator\": \"Sponsor Inc.\",\n"
      "  \"sourceSystem\": {\"name\": \"quelt\", \"version\": \"0.9.0\"},\n"
      "  \"studyOID\": \"STDY.ST1\",\n"
      "  \"metaDataVersionOID\": \"MDV.ST1.adam\",\n"
      "  \"metaDataRef\": \"define.xml\",\n"
      "  \"itemGroupOID\": \"IG.ADSL\",\n"
      "  \"records\": 2,\n"
      "  \"name\": \"ADSL\",\n"
      "  \"label\": \"Subject \\\"Level\\\"\",\n"
      "  \"columns\": [\n" +
      columns +
      "\n  ],\n"
      "  \"rows\": [\n"
      "    [\"S-\\\"1\\\"\", -42, 70.25, \"2025-03-04\", \"2025-03-04T08:30:15\"],\n"
      "    [null, null, null, null, null]\n"
      "  ]\n"
      "}\n";
  EXPECT_EQ(written(member, adsl_rows(), DatasetJsonLayout::Json).value(), expected);
}

// The line layout: all metadata in one object on the first line, then each row as an array on its
// own line. The define has no originator here, so this also shows that the key is dropped and not
// written as null.
TEST(DatasetJsonWriter, NdjsonLayoutGoldenBytes) {
  const DatasetJsonMember member =
      build_dataset_json_member(define_for(SectionModel::Adam, false), adsl(), "define.xml");
  std::string columns;
  for (const std::string& column : split(kAdslColumns, '|')) {
    columns += (columns.empty() ? "" : ", ") + column;
  }
  const std::string expected =
      R"({"datasetJSONCreationDateTime": "2026-09-11T00:00:00", "datasetJSONVersion": "1.1.0", )"
      R"("fileOID": "ST1.adam.Define-XML_2.1.ADSL", "sourceSystem": {"name": "quelt", "version": "0.9.0"}, )"
      R"("studyOID": "STDY.ST1", "metaDataVersionOID": "MDV.ST1.adam", "metaDataRef": "define.xml", )"
      R"("itemGroupOID": "IG.ADSL", "records": 2, "name": "ADSL", "label": "Subject \"Level\"", )"
      R"("columns": [)" +
      columns +
      "]}\n"
      R"(["S-\"1\"", -42, 70.25, "2025-03-04", "2025-03-04T08:30:15"])"
      "\n"
      "[null, null, null, null, null]\n";
  EXPECT_EQ(written(member, adsl_rows(), DatasetJsonLayout::Ndjson).value(), expected);
}

// Covers tables without columns or rows, the effect of the section model on date columns, and the
// type name written for each define data type.
TEST(DatasetJsonWriter, EmptyTablesAndModels) {
  ComposedDataset empty = testing::composed_dataset_of("EMPTY", "Nothing");
  const DatasetJsonMember bare =
      build_dataset_json_member(define_for(SectionModel::Sdtm), empty, "define.xml");
  const std::string json = written(bare, column_table_of({}, {}), DatasetJsonLayout::Json).value();
  EXPECT_NE(json.find("  \"columns\": [],\n  \"rows\": []\n}\n"), std::string::npos) << json;
  const std::string ndjson =
      written(bare, column_table_of({}, {}), DatasetJsonLayout::Ndjson).value();
  // The first line feed is also the last byte, so a table without rows is the metadata line alone.
  EXPECT_EQ(ndjson.find('\n'), ndjson.size() - 1);
  EXPECT_NE(
      ndjson.find("\"records\": 0, \"name\": \"EMPTY\", \"label\": \"Nothing\", \"columns\": []}"),
      std::string::npos);

  // The same date column without ADaM: no targetDataType.
  const DatasetJsonMember sdtm =
      build_dataset_json_member(define_for(SectionModel::Sdtm), adsl(), "define.xml");
  // Item 3 is TRTSDT, which the ADaM tests expect as "date" with a target type of "integer".
  EXPECT_EQ(sdtm.items[3].data_type, "integer");
  EXPECT_EQ(sdtm.items[3].target_data_type, std::nullopt);
  ComposedDataset types = testing::composed_dataset_of("T", "");
  // Casts 0 to 14 to the enumeration, so the expected list below follows the numeric order of the
  // enumerators: 1 gives "integer", 5 gives "time", 6 to 13 give "string" and 14 gives "URI".
  // Reordering or inserting an enumerator shifts that list.
  for (std::size_t data_type = 0; data_type < 15; ++data_type) {
    types.columns.push_back(
        composed_column("C" + std::to_string(data_type), ColumnType::Str,
                        static_cast<DefineDataType>(data_type)));
  }
  std::string data_types;
  for (const DatasetJsonItem& item :
       build_dataset_json_member(define_for(SectionModel::Sdtm), types, "define.xml").items) {
    data_types += item.data_type + " ";
  }
  EXPECT_EQ(data_types,
            "string integer float date datetime time string string string string string string "
            "string string URI ");
}

// Covers the output limit at its exact edge and a cell whose text cannot be written.
TEST(DatasetJsonWriter, RefusalsAndTheBudget) {
  const DatasetJsonMember member =
      build_dataset_json_member(define_for(SectionModel::Adam), adsl(), "define.xml");
  const ColumnTable rows = adsl_rows();
  // A run under the default limit measures the output. The same number as the limit must pass, and
  // one byte less must be refused with the full size reported as the amount required, not the
  // count reached when writing stopped.
  const std::uint64_t size = written(member, rows, DatasetJsonLayout::Json).value().size();
  EXPECT_TRUE(written(member, rows, DatasetJsonLayout::Json, size).has_value());
  const auto over = written(member, rows, DatasetJsonLayout::Json, size - 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, DiagnosticKind::ApplicationRejected);
  EXPECT_EQ(over.error().spec_path, "datasets.ADSL.transport");
  EXPECT_EQ(context_json(over.error()),
            R"({"actual":)" + std::to_string(size) +
                R"(,"code":"output_limit","detail":"output_bytes: required )" +
                std::to_string(size) + ", limit " + std::to_string(size - 1) + R"(","limit":)" +
                std::to_string(size - 1) + R"(,"resource":"output_bytes","step":"define"})");

  // Only the last cell is bad: 0xE9 at the end of "caf" starts a multi-byte sequence that never
  // continues. The diagnostic must therefore name column B and row 1, which shows that rows are
  // counted from zero.
  ComposedDataset texts = testing::composed_dataset_of("TX", "Texts");
  texts.columns = {composed_column("A", ColumnType::Str, DefineDataType::Text),
                   composed_column("B", ColumnType::Str, DefineDataType::Text)};
  const auto bad = written(
      build_dataset_json_member(define_for(SectionModel::Sdtm), texts, "define.xml"),
      column_table_of(
          {{"A", ColumnKind::Str}, {"B", ColumnKind::Str}},
          {{std::string("ok"), std::string("ok")}, {std::string("fine"), std::string("caf\xE9")}}),
      DatasetJsonLayout::Ndjson);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, DiagnosticKind::SubmissionJsonInvalid);
  EXPECT_EQ(bad.error().spec_path, "datasets.TX.transport");
  EXPECT_EQ(context_json(bad.error()),
            R"({"column":"B","detail":"schema_violation: text is not UTF-8","row":1})");
}

// Floats at the edges of their text forms, read back bit for bit.
const double kFloats[] = {0.0,
                          -0.0,
                          0.1,
                          1e-5,
                          9.999999999999999e14,
                          1e15,
                          1e16,
                          1e-7,
                          1e300,
                          -1e-300,
                          5e-324,
                          1.7976931348623157e308,
                          123456.789,
                          -2.5,
                          3.0,
                          0.30000000000000004};

// Serves both layouts. The declared format stays Json for the line layout too, since the reader is
// told which form to expect by a separate argument.
SourceDeclaration json_declaration() {
  SourceDeclaration declaration;
  declaration.name = "X";
  declaration.path = "x.json";
  declaration.format = FileFormat::Json;
  return declaration;
}

// Writes one table in both layouts and under both section models, then checks each result with the
// reader and with outside tools.
TEST(DatasetJsonWriter, FilesPassTheSchemaAndReadBackCellByCell) {
  QUELT_REQUIRE_PEER(testing::ajv_peer());
  ComposedDataset dataset = adsl();
  std::vector<OwnedCell> ids, ages, weights, dates, times;
  for (std::size_t index = 0; index < std::size(kFloats); ++index) {
    // Indexes 4, 9 and 14 are Missing, so nulls sit between real values. The other ids carry a
    // tab, which must be escaped, and a two-byte character, which must not be.
    ids.push_back(index % 5 == 4 ? OwnedCell{Missing{}}
                                 : OwnedCell{"id\t" + std::to_string(index) + "\xC3\xA9"});
    // Values next to the smallest 64-bit integer would lose their last digits if they passed
    // through a double on the way.
    ages.push_back(std::int64_t{INT64_MIN + static_cast<std::int64_t>(index)});
    weights.push_back(kFloats[index]);
    // The sixteen floats give years from 1 to 9001, so short years are covered as well. Extending
    // kFloats beyond seventeen entries would push this past year 9999.
    dates.push_back(CalendarDate{static_cast<std::uint16_t>(1 + index * 600), 12, 31});
    times.push_back(DateTime{CalendarDate{9999, 12, 31}, 23, 59, static_cast<std::uint8_t>(index)});
  }
  const ColumnTable table = column_table_of({{"USUBJID", ColumnKind::Str},
                                             {"AGE", ColumnKind::Int},
                                             {"WEIGHT", ColumnKind::Float},
                                             {"TRTSDT", ColumnKind::Date},
                                             {"TRTSDTM", ColumnKind::DateTime}},
                                            {ids, ages, weights, dates, times});
  testing::TempTree tree;
  for (const DatasetJsonLayout layout : {DatasetJsonLayout::Json, DatasetJsonLayout::Ndjson}) {
    const bool json = layout == DatasetJsonLayout::Json;
    for (const SectionModel model : {SectionModel::Adam, SectionModel::Sdtm}) {
      // Composition types dates as integers under ADaM only.
      const bool adam = model == SectionModel::Adam;
      // The same dataset object is reused for all four passes, so both branches set both types;
      // otherwise the types of the previous model would carry over.
      dataset.columns[3].data_type = adam ? DefineDataType::Integer : DefineDataType::Date;
      dataset.columns[4].data_type = adam ? DefineDataType::Integer : DefineDataType::Datetime;
      // Passing json as the originator flag covers output with an originator in one layout and
      // without it in the other.
      const DatasetJsonMember member =
          build_dataset_json_member(define_for(model, json), dataset, "define.xml");
      const std::string bytes = written(member, table, layout).value();
      const auto back = read_dataset_json(bytes, json_declaration(),
                                          json ? DatasetJsonForm::Json : DatasetJsonForm::Ndjson);
      ASSERT_TRUE(back.has_value()) << bytes;
      // Shape and fields are asserted before any cell is read, so the loops below index both
      // tables within the same bounds.
      ASSERT_EQ(back->rows(), table.rows());
      ASSERT_EQ(back->fields(), table.fields());
      for (std::uint64_t column = 0; column < table.fields().size(); ++column) {
        for (std::uint64_t row = 0; row < table.rows(); ++row) {
          const auto expected = read_table_cell(table, row, column).value();
          const auto actual = read_table_cell(*back, row, column).value();
          // Doubles are compared by bit pattern because == treats 0.0 and -0.0 as equal and would
          // hide a lost sign.
          if (const auto* value = std::get_if<double>(&expected)) {
            ASSERT_TRUE(std::holds_alternative<double>(actual));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<double>(actual)),
                      std::bit_cast<std::uint64_t>(*value))
                << *value;
          } else {
            EXPECT_EQ(actual, expected) << "row " << row << " column " << column;
          }
        }
      }
      if (json) {
        tree.write("file.json", bytes);
        const auto verdict = testing::validate_dataset_json(tree.path("file.json"));
        EXPECT_EQ(verdict.output, tree.path("file.json") + " valid\n");
      } else {
        // The first line is a complete JSON object, so it is checked against the schema by itself.
        // The substring keeps the line feed. The full text then goes to the row check, which is
        // told to expect 5 values per row.
        tree.write("file.json", bytes.substr(0, bytes.find('\n') + 1));
        const auto verdict = testing::validate_dataset_json(tree.path("file.json"));
        EXPECT_EQ(verdict.output, tree.path("file.json") + " valid\n");
        tree.write("file.ndjson", bytes);
        EXPECT_EQ(testing::check_ndjson_rows(tree.path("file.ndjson"), 5).output,
                  "rows " + std::to_string(table.rows()) + "\n");
      }
    }
  }
}

}  // namespace
}  // namespace quelt
