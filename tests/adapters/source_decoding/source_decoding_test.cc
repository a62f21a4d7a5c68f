/*
 * Checks how source bytes and provided tables become column tables, and how failures become
 * diagnostics. Bytes go through decode_tabular_source for a full table or decode_source_input for
 * the column list alone, while a table already in memory goes through decode_provided_table. A
 * failed full decode carries a variant whose alternative names the cause.
 * source_failure_diagnostics takes that failure together with the declaration and turns it into
 * the codes and contexts checked in the last tests.
 */
#include "adapters/source_decoding/source_decoding.h"
#include "adapters/source_decoding/source_failure_diagnostics.h"

#include <gtest/gtest.h>

#include "core/column_table/column_table_build.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/record_text.h"
#include "core/source_declaration/source_declaration.h"
#include "support/fake_format_readers.h"

namespace quelt {
namespace {

namespace fail = source_decode_failure;

// By default no types are declared and no ordinal is added. The bytes are passed to the decoder
// separately, so name and path are mere labels here.
SourceDeclaration input(FileFormat format, std::vector<DeclaredColumn> types = {},
                        std::optional<std::string> ordinal = std::nullopt) {
  SourceDeclaration d;
  d.name = "DM";
  d.path = "dm";
  d.format = format;
  d.types = std::move(types);
  d.ordinal = std::move(ordinal);
  return d;
}

// The eleven columns of the long layout in order, from StudyOID at index 0 to Value at index 10.
// There is no line feed at the end, so a test can append another column before it ends the line.
const std::string kOdmHeader =
    "StudyOID,MetaDataVersionOID,SubjectKey,StudyEventOID,StudyEventRepeatKey,FormOID,"
    "FormRepeatKey,ItemGroupOID,ItemGroupRepeatKey,ItemOID,Value";

std::vector<std::string> names_of(const ColumnTable& table) {
  std::vector<std::string> names;
  for (const ColumnField& field : table.fields()) names.push_back(field.name);
  return names;
}

TEST(SourceDecodingTest, DecodesCsvWithTypesAndOrdinal) {
  testing::FakeFormatReaders readers;
  const auto table =
      decode_tabular_source(input(FileFormat::Csv, {{"AGE", ColumnType::Int}}, "SEQ"),
                            "ID,AGE\na,30\nb,\n", false, nullptr, readers);
  ASSERT_TRUE(table.has_value());
  // The ordinal follows the columns of the file, and ID, which has no declared type, is text.
  EXPECT_EQ(table->fields(),
            (std::vector<ColumnField>{
                {"ID", ColumnKind::Str}, {"AGE", ColumnKind::Int}, {"SEQ", ColumnKind::Int}}));
  EXPECT_EQ(read_table_cell(*table, 0, 1).value(), CellRef{std::int64_t{30}});
  // An empty field under an Int column is a missing value, neither zero nor a failure.
  EXPECT_EQ(read_table_cell(*table, 1, 1).value(), CellRef{Missing{}});
  // Ordinals count from one, so the second row holds 2.
  EXPECT_EQ(read_table_cell(*table, 1, 2).value(), CellRef{std::int64_t{2}});
}

TEST(SourceDecodingTest, ReportsEachFailureAsItsVariant) {
  testing::FakeFormatReaders readers;
  // Reduces a decode to the index of its failure alternative, or 99 for success. 99 must stay
  // above every index of the variant, or a success would pass for a failure.
  const auto variant_of = [&](const SourceDeclaration& d, std::string_view bytes, bool odm_long) {
    const auto table = decode_tabular_source(d, bytes, odm_long, nullptr, readers);
    return table ? std::size_t{99} : table.error().index();
  };
  // Built only for their indexes, so the checks still hold if the alternatives change places.
  const SourceDecodeFailure types = fail::Types{};
  const SourceDecodeFailure read = fail::Read{};
  const SourceDecodeFailure layout = fail::OdmLayout{};
  const SourceDecodeFailure ordinal = fail::Ordinal{};
  // RACE is declared but the file has no such column.
  EXPECT_EQ(variant_of(input(FileFormat::Csv, {{"RACE", ColumnType::Str}}), "ID\n1\n", false),
            types.index());
  // The column exists, but x does not convert to Int. Both faults of declared types share one
  // alternative.
  EXPECT_EQ(variant_of(input(FileFormat::Csv, {{"ID", ColumnType::Int}}), "ID\nx\n", false),
            types.index());
  // The quote is opened and never closed.
  EXPECT_EQ(variant_of(input(FileFormat::Csv), "ID\n\"", false), read.index());
  EXPECT_EQ(variant_of(input(FileFormat::Csv, {}, "ID"), "ID\n1\n", false), ordinal.index());
  std::string without_item = kOdmHeader;
  // The first match is the ItemOID column itself, because ItemGroupOID does not contain that text.
  // 7 is its length.
  without_item.replace(without_item.find("ItemOID"), 7, "Other");
  EXPECT_EQ(variant_of(input(FileFormat::Csv), without_item + "\n", true), layout.index());
  // An unrelated extra column is accepted by the layout, as the next test shows. This one fails
  // because it repeats SubjectKey in another letter case.
  EXPECT_EQ(variant_of(input(FileFormat::Csv), kOdmHeader + ",subjectkey\n", true), layout.index());

  std::string wide;
  // Builds the names C0 to C1023 with a comma before all but the first. Exactly 1,024 columns
  // decode, and one more is a read failure.
  for (int i = 0; i < 1024; ++i) wide += (i ? ",C" : "C") + std::to_string(i);
  EXPECT_EQ(variant_of(input(FileFormat::Csv), wide + "\n", false), 99u);
  EXPECT_EQ(variant_of(input(FileFormat::Csv), wide + ",X\n", false), read.index());
}

TEST(SourceDecodingTest, ProjectsTheLongOdmLayout) {
  testing::FakeFormatReaders readers;
  // Extra comes first in the file and is dropped with its value x. The other eleven values keep
  // their order, so v lands in column 10.
  const auto table = decode_tabular_source(input(FileFormat::Csv),
                                           "Extra," + kOdmHeader + "\nx,S,M,1,E,,F,,G,,I,v\n", true,
                                           nullptr, readers);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->fields().size(), 11u);
  EXPECT_EQ(names_of(*table).front(), "StudyOID");
  EXPECT_EQ(read_table_cell(*table, 0, 10).value(), CellRef{std::string_view("v")});

  // A Dataset-JSON Value column of integers cannot be the text coordinate.
  std::string columns = "[";
  std::string row = "[";
  // Declares the eleven columns in the order of the table decoded above, with Value as the only
  // integer. The row matches: a bare 1 for Value and quoted text elsewhere.
  for (int i = 0; i < 11; ++i) {
    const std::string name = names_of(*table)[i];
    columns += (i ? "," : "") + std::string(R"({"itemOID":"I","name":")") + name +
               R"(","label":"","dataType":")" + (name == "Value" ? "integer" : "string") + "\"}";
    row += (i ? "," : "") + std::string(name == "Value" ? "1" : "\"x\"");
  }
  const std::string json =
      R"({"datasetJSONVersion":"1.1","datasetJSONCreationDateTime":"","itemGroupOID":"",)"
      R"("records":1,"name":"","label":"","columns":)" +
      columns + R"(],"rows":[)" + row + "]]}";
  const auto dsjson = decode_tabular_source(input(FileFormat::Json), json, true, nullptr, readers);
  ASSERT_FALSE(dsjson.has_value());
  EXPECT_TRUE(std::holds_alternative<fail::OdmLayout>(dsjson.error()));
  // The same document decodes when the long layout is not asked for, so the failure above comes
  // from the layout and not from the JSON.
  EXPECT_TRUE(decode_tabular_source(input(FileFormat::Json), json, false, nullptr, readers));
}

TEST(SourceDecodingTest, ReadsColumnListsAhead) {
  testing::FakeFormatReaders readers;
  // The line feed within quotes belongs to the first name, so the header ends after C. The
  // unclosed quote in the last record does no harm, because the list needs only the header.
  const auto quoted =
      decode_source_input(input(FileFormat::Csv), "\"A\nB\",C\n1,2\n\"", false, readers);
  ASSERT_TRUE(quoted.has_value());
  EXPECT_EQ(quoted->front().name, "A\nB");
  // A header that ends with the input is still complete: A, B and the ordinal N make three
  // columns.
  const auto no_line_feed =
      decode_source_input(input(FileFormat::Csv, {}, "N"), "A,B", false, readers);
  ASSERT_TRUE(no_line_feed.has_value());
  EXPECT_EQ(no_line_feed->size(), 3u);
  EXPECT_FALSE(decode_source_input(input(FileFormat::Xpt), "", false, readers));
  // A repeated column name yields no list.
  EXPECT_FALSE(decode_source_input(input(FileFormat::Csv), "A,A\n", false, readers));

  const std::string parquet = testing::parquet_file_of(*build_column_table(
      {{"A", ColumnKind::Int}}, std::vector<std::vector<OwnedCell>>{{std::int64_t{1}}}));
  // The ordinal B is free. On the next line A is taken by the file's own column, so there is no
  // list.
  EXPECT_TRUE(decode_source_input(input(FileFormat::Parquet, {}, "B"), parquet, false, readers));
  EXPECT_FALSE(decode_source_input(input(FileFormat::Parquet, {}, "A"), parquet, false, readers));
  // The full decode of the same input names the cause, which is the ordinal.
  const auto whole =
      decode_tabular_source(input(FileFormat::Parquet, {}, "A"), parquet, false, nullptr, readers);
  ASSERT_FALSE(whole.has_value());
  EXPECT_TRUE(std::holds_alternative<fail::Ordinal>(whole.error()));
}

// ODM XML inputs are read by the clinical-item reader behind the port: the
// fixed item columns, their long layout, and a document failure as the
// input's ODM failure.
TEST(SourceDecodingTest, ReadsOdmXmlThroughTheItemReader) {
  testing::FakeFormatReaders readers;
  const std::string document =
      "<ODM xmlns='http://www.cdisc.org/ns/odm/v1.3'><ClinicalData StudyOID='S' "
      "MetaDataVersionOID='M'><SubjectData SubjectKey='1'><StudyEventData StudyEventOID='E'>"
      "<FormData FormOID='F'><ItemGroupData ItemGroupOID='G'><ItemData ItemOID='AGE' Value='42'/>"
      "</ItemGroupData></FormData></StudyEventData></SubjectData></ClinicalData></ODM>";
  const auto items = decode_tabular_source(input(FileFormat::Xml), document, false, nullptr, readers);
  ASSERT_TRUE(items.has_value());
  // Without the long layout the table has 30 columns, with the item's value at index 26. It stays
  // text, since no type is declared.
  EXPECT_EQ(items->fields().size(), 30u);
  EXPECT_EQ(read_table_cell(*items, 0, 26).value(), CellRef{std::string_view("42")});
  // The same document, narrowed to the eleven columns of the long layout.
  const auto long_layout =
      decode_tabular_source(input(FileFormat::Xml), document, true, nullptr, readers);
  ASSERT_TRUE(long_layout.has_value());
  EXPECT_EQ(names_of(*long_layout).front(), "StudyOID");
  EXPECT_EQ(long_layout->fields().size(), 11u);
  // A root element without clinical data is a failure of its own, not an empty table.
  const auto metadata_only = decode_tabular_source(
      input(FileFormat::Xml), "<ODM xmlns='http://www.cdisc.org/ns/odm/v1.3'/>", false, nullptr,
      readers);
  ASSERT_FALSE(metadata_only.has_value());
  EXPECT_TRUE(std::holds_alternative<odm_read_error::NoClinicalData>(
      std::get<fail::Odm>(metadata_only.error()).error));
}

TEST(SourceDecodingTest, AdmitsProvidedTablesByTheirDeclaredTypes) {
  auto table =
      build_column_table({{"A", ColumnKind::Int}, {"B", ColumnKind::Str}},
                         std::vector<std::vector<OwnedCell>>{{std::int64_t{1}, std::string("")}});
  const auto provided = std::make_shared<const ColumnTable>(*table);
  // A null table gives an empty result, which is not the same as a failed one. The outer layer
  // tells whether there was a table to admit, the inner one whether it was admitted, so the checks
  // below test both.
  EXPECT_FALSE(decode_provided_table(input(FileFormat::Csv), nullptr, false, nullptr));
  const auto missing = decode_provided_table(input(FileFormat::Csv, {{"C", ColumnType::Int}}),
                                             provided, false, nullptr);
  ASSERT_TRUE(missing && !missing->has_value());
  EXPECT_EQ(std::get<fail::Types>(missing->error()).error,
            DeclaredTypesError(declared_types_error::UnknownField{"C"}));
  // A is held as Int and declared as Float. A provided table is not converted; a different kind is
  // a mismatch.
  const auto other_kind = decode_provided_table(input(FileFormat::Csv, {{"A", ColumnType::Float}}),
                                                provided, false, nullptr);
  ASSERT_TRUE(other_kind && !other_kind->has_value());
  EXPECT_EQ(std::get<fail::Types>(other_kind->error()).error,
            DeclaredTypesError(declared_types_error::Mismatch{}));
  const auto admitted = decode_provided_table(input(FileFormat::Csv, {{"A", ColumnType::Int}}, "N"),
                                              provided, false, nullptr);
  ASSERT_TRUE(admitted && admitted->has_value());
  // A, B and the ordinal N.
  EXPECT_EQ((*admitted)->fields().size(), 3u);
  // The default empty-string setting turns the empty text into a missing one.
  EXPECT_EQ(read_table_cell(**admitted, 0, 1).value(), CellRef{Missing{}});
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

TEST(SourceFailureDiagnosticsTest, ReportsDataFailuresAsConditionsOfTheInput) {
  testing::FakeFormatReaders readers;
  SourceDeclaration d = input(FileFormat::Csv);
  // Captures d by reference, so the changes to its types and format below apply to the calls after
  // them. An empty list means that the decode succeeded or that its failure has no diagnostic.
  const auto kinds = [&](std::string_view bytes) {
    std::vector<DiagnosticKind> out;
    const auto table = decode_tabular_source(d, bytes, false, nullptr, readers);
    if (!table) {
      for (const Diagnostic& diagnostic : source_failure_diagnostics(d, table.error())) {
        out.push_back(diagnostic.code);
      }
    }
    return out;
  };
  // One field under a header of two columns.
  EXPECT_EQ(kinds("A,B\n1\n"), std::vector<DiagnosticKind>{DiagnosticKind::CsvRecordWidth});
  // 1,024 commas make 1,025 fields, one more than the 1,024 columns accepted in the test above.
  // Unlike the short record before it, this gives no diagnostic.
  EXPECT_EQ(kinds("A\n" + std::string(1024, ',')), std::vector<DiagnosticKind>{});
  d.types = {{"A", ColumnType::Int}};
  EXPECT_EQ(kinds("A\nx\n"), std::vector<DiagnosticKind>{DiagnosticKind::SourceTypeFieldParse});
  d.format = FileFormat::Xpt;
  d.encoding = "utf-8";
  // Five bytes are far too few for a transport file.
  EXPECT_EQ(kinds("short"), std::vector<DiagnosticKind>{DiagnosticKind::SasInvalid});
}

// Faults of a Parquet file are findings against the input; budgets, the
// offset range and an unavailable codec are the engine's refusals to ingest
// it, each with its code; the binding's problems of the long ODM layout are
// the input's problems.
TEST(SourceFailureDiagnosticsTest, ParquetFailuresAreFindingsOrIngestRefusals) {
  const SourceDeclaration d = input(FileFormat::Parquet);
  // context is null where the code alone is checked. Otherwise it is the exact text of the record,
  // with its keys in alphabetical order.
  struct Case {
    const char* what;
    ParquetReadError error;
    DiagnosticKind kind;
    const char* context;
  };
  // Both budget cases go one past the limit, 1,025 columns against 1,024 and 10,000,001 rows
  // against 10,000,000, and both numbers must reach the context.
  const Case cases[] = {
      {"invalid", parquet_read_error::Invalid{}, DiagnosticKind::ParquetInvalid, nullptr},
      {"a value outside its rule",
       parquet_read_error::Invalid{std::nullopt, parquet_error::FieldValueInvalid{"D", 3, -9}},
       DiagnosticKind::ParquetFieldValueInvalid, nullptr},
      {"an unsupported type",
       parquet_read_error::Refused{parquet_error::FieldTypeUnsupported{"B", "bool"}},
       DiagnosticKind::ParquetFieldTypeUnsupported, nullptr},
      {"the offset range", parquet_read_error::OffsetOverflow{},
       DiagnosticKind::ApplicationRejected, R"({"code": String("parquet_boundary"), "step": String("ingest")})"},
      {"a reader budget", parquet_read_error::Limit{LimitExceeded{"columns", 1024, 1025}},
       DiagnosticKind::ApplicationRejected,
       R"({"actual": Number(1025), "code": String("parquet_limit"), "limit": Number(1024), )"
       R"("resource": String("columns"), "step": String("ingest")})"},
      {"a table budget",
       parquet_read_error::TableLimit{LimitExceeded{"table_rows", 10'000'000, 10'000'001}},
       DiagnosticKind::ApplicationRejected,
       R"({"actual": Number(10000001), "code": String("parquet_limit"), )"
       R"("limit": Number(10000000), "resource": String("table_rows"), "step": String("ingest")})"},
      {"an unavailable codec", parquet_read_error::CodecUnavailable{3},
       DiagnosticKind::ApplicationRejected,
       R"({"code": String("parquet_codec_unavailable"), "step": String("ingest")})"},
  };
  for (const Case& c : cases) {
    const auto diagnostics =
        source_failure_diagnostics(d, fail::Parquet{c.error});
    // Ends the test on another size, because the next lines index the first entry.
    ASSERT_EQ(diagnostics.size(), 1u) << c.what;
    EXPECT_EQ(diagnostics[0].code, c.kind) << c.what;
    if (c.context) {
      EXPECT_EQ(json_object_record_text(diagnostics[0].context), c.context) << c.what;
    }
  }
  // The layout fault arrives inside a Parquet error and gives one diagnostic for its one missing
  // column. Only the count is checked.
  const auto layout = source_failure_diagnostics(
      d, fail::Parquet{parquet_read_error::OdmLayout{
             {odm_coordinate_fault::Missing{{"Value"}}}}});
  EXPECT_EQ(layout.size(), 1u);
}

}  // namespace
}  // namespace quelt
