/*
 * Checks read_dataset_json on small documents built in memory, in both the JSON and the NDJSON
 * form. The document helper assembles the text and declaration supplies the caller's side:
 * declared column types and the treatment of empty strings. Refusals pass through cause_word,
 * which turns the error variant into a string that a table of cases can compare. Accepted
 * documents are checked cell by cell instead.
 */
#include "adapters/dataset_json_source/dataset_json_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/source_declaration/source_declaration.h"

namespace quelt {
namespace {

namespace cause = dataset_json_cause;

// Default columns for document(): rows that go with them need two cells, a string for A and then
// an integer for N.
const std::string kColumns = R"([{"itemOID":"IT.A","name":"A","label":"a","dataType":"string"},)"
                             R"({"itemOID":"IT.N","name":"N","label":"n","dataType":"integer"}])";

// The arguments are spliced in as raw JSON, so the caller supplies any quotes: R"("1.1")" gives a
// string version, while "1.1" gives a number. The result holds no line feed of its own, which lets
// it serve as the metadata line of an NDJSON source.
std::string document(const std::string& records, const std::string& rows,
                     const std::string& version = R"("1.1")",
                     const std::string& columns = kColumns) {
  std::string text =
      R"({"datasetJSONVersion":)" + version +
      R"(,"datasetJSONCreationDateTime":"2024-01-01T00:00:00","itemGroupOID":"IG.X",)"
      R"("records":)" +
      records + R"(,"name":"X","label":"x","columns":)" + columns;
  // Empty rows leave the member out altogether, which differs from passing "[]". NDJSON sources
  // need this, because a rows member in their metadata is refused.
  if (!rows.empty()) text += R"(,"rows":)" + rows;
  return text + "}";
}

SourceDeclaration declaration(std::vector<DeclaredColumn> types = {}, bool empty_present = false) {
  SourceDeclaration d;
  d.name = "X";
  d.path = "x.json";
  d.types = std::move(types);
  d.empty_string_present = empty_present;
  return d;
}

std::string cause_word(const DatasetJsonError& error) {
  if (const auto* invalid = std::get_if<dataset_json_error::Invalid>(&error)) {
    return std::string(dataset_json_cause_word(invalid->cause));
  }
  if (std::holds_alternative<dataset_json_error::FieldParse>(error)) return "field_parse";
  if (std::holds_alternative<dataset_json_error::UnknownField>(error)) return "unknown_field";
  // The measured amount is part of the word, so a case pins both the resource and the count, as in
  // "table_rows:10000001". An absent amount shows as 0.
  if (const auto* limit = std::get_if<LimitExceeded>(&error)) {
    return limit->resource + ":" + std::to_string(limit->actual.value_or(0));
  }
  return "table";
}

struct RefusalCase {
  const char* what;
  std::string source;
  DatasetJsonForm form;
  std::string expected;
  // The default lets cases that declare no column types stop after the expected word.
  std::vector<DeclaredColumn> types = {};
};

TEST(DatasetJsonSourceTest, RefusesDocumentsByCause) {
  const auto J = DatasetJsonForm::Json;
  const auto N = DatasetJsonForm::Ndjson;
  const std::string one_column = R"([{"itemOID":"I","name":"D","label":"d","dataType":"date"}])";
  // Several cases also fix which fault wins. The 10,000,001 records come with no rows, yet the
  // limit is reported and not a count mismatch; the NDJSON cell fault on the second line beats the
  // broken third line. Text inserted at position 1 lands just after the opening brace, so the
  // extra name precedes the original one. In the depth case, 127 arrays inside the document object
  // make 128 levels.
  const std::vector<RefusalCase> cases = {
      {"version 1.1.01", document("0", "", R"("1.1.01")"), J, "version"},
      {"version 1.1.", document("0", "", R"("1.1.")"), J, "version"},
      {"version 1.10", document("0", "", R"("1.10")"), J, "version"},
      {"version as a number", document("0", "", "1.1"), J, "member"},
      {"records -1", document("-1", ""), J, "member"},
      {"records 2.0", document("2.0", ""), J, "member"},
      {"three records, two rows", document("3", R"([["a",1],["b",2]])"), J, "records"},
      {"three records, four rows", document("3", R"([["a",1],["b",2],["c",3],["d",4]])"), J,
       "records"},
      {"rows in the NDJSON metadata", document("0", "[]"), N, "member"},
      {"NDJSON ending in two line feeds", document("1", "") + "\n[\"a\",1]\n\n", N, "malformed"},
      {"column without a label",
       document("0", "", R"("1.1")", R"([{"itemOID":"I","name":"A","dataType":"string"}])"), J,
       "member"},
      {"repeated column name",
       document("0", "", R"("1.1")",
                R"([{"itemOID":"I","name":"A","label":"","dataType":"string"},)"
                R"({"itemOID":"J","name":"A","label":"","dataType":"string"}])"),
       J, "field_name"},
      {"dataType Integer",
       document("0", "", R"("1.1")",
                R"([{"itemOID":"I","name":"A","label":"","dataType":"Integer"}])"),
       J, "data_type"},
      {"int declared for a date",
       document("0", "", R"("1.1")", one_column),
       J,
       "field_type",
       {{"D", ColumnType::Int}}},
      {"declared field absent", document("0", ""), J, "unknown_field", {{"Z", ColumnType::Int}}},
      {"string in an integer column", document("1", R"([["a","12"]])"), J, "cell"},
      {"number in a string column", document("1", R"([[1.5,12]])"), J, "cell"},
      {"true anywhere", document("1", R"([["a",true]])"), J, "cell"},
      {"row one short", document("1", R"([["a"]])"), J, "row_width"},
      {"row one long", document("1", R"([["a",1,2]])"), J, "row_width"},
      {"row as an object", document("1", R"([{"a":1}])"), J, "row_width"},
      {"unparsable declared int",
       document("1", R"([["x",1]])"),
       J,
       "field_parse",
       {{"A", ColumnType::Int}}},
      {"syntax fault", document("0", "") + ",", J, "malformed"},
      {"top level array", "[]", J, "malformed"},
      {"repeated member", document("0", "").insert(1, R"("name":"Y",)"), J, "member"},
      {"lone surrogate", document("0", "", R"("1.\ud800")"), J, "malformed"},
      {"too deep",
       document("0", "").insert(
           1, R"("extra":)" + std::string(127, '[') + std::string(127, ']') + ","),
       J, "malformed"},
      {"10,000,001 records", document("10000001", ""), J, "table_rows:10000001"},
      {"NDJSON cell fault before a later syntax fault", document("2", "") + "\n[true,1]\n[", N,
       "cell"},
  };
  for (const RefusalCase& c : cases) {
    const auto table = read_dataset_json(c.source, declaration(c.types), c.form);
    // The assertion leaves the test at once, because error() may be read only when there is no
    // table. The message names the case that was wrongly accepted.
    ASSERT_FALSE(table.has_value()) << c.what;
    EXPECT_EQ(cause_word(table.error()), c.expected) << c.what;
  }
}

TEST(DatasetJsonSourceTest, ReadsBothFormsIntoTypedColumns) {
  // Covers a plain row, an empty string beside a negative number, and a row of nulls.
  const std::string rows = R"([["a",12],["",-3],[null,null]])";
  const auto json = read_dataset_json(document("3", rows), declaration(), DatasetJsonForm::Json);
  ASSERT_TRUE(json.has_value());
  ASSERT_EQ(json->rows(), 3u);
  EXPECT_EQ(json->fields(),
            (std::vector<ColumnField>{{"A", ColumnKind::Str}, {"N", ColumnKind::Int}}));
  EXPECT_EQ(read_table_cell(*json, 0, 1).value(), CellRef{std::int64_t{12}});
  // Without empty_string_present, the "" in the second row reads as Missing, just as null does.
  EXPECT_EQ(read_table_cell(*json, 1, 0).value(), CellRef{Missing{}});
  EXPECT_EQ(read_table_cell(*json, 2, 1).value(), CellRef{Missing{}});

  // The same rows as lines, mixing CRLF and LF endings. One final line feed is accepted here,
  // while the refusal cases show that two are malformed.
  const std::string ndjson = document("3", "") + "\r\n[\"a\",12]\r\n[\"\",-3]\n[null,null]\n";
  const auto lines = read_dataset_json(ndjson, declaration({}, true), DatasetJsonForm::Ndjson);
  ASSERT_TRUE(lines.has_value());
  // The declaration sets empty_string_present this time, so the same "" stays a string value.
  EXPECT_EQ(read_table_cell(*lines, 1, 0).value(), CellRef{std::string_view("")});
  EXPECT_EQ(read_table_cell(*lines, 1, 1).value(), CellRef{std::int64_t{-3}});

  // No rows member and no records: the columns alone.
  const auto empty = read_dataset_json(document("0", ""), declaration(), DatasetJsonForm::Json);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->rows(), 0u);
  EXPECT_EQ(empty->fields().size(), 2u);

  // A "string" column declared int parses each text; 1.1.12 is admitted.
  const auto typed =
      read_dataset_json(document("1", R"([["7",1]])", R"("1.1.12")"),
                        declaration({{"A", ColumnType::Int}}), DatasetJsonForm::Json);
  ASSERT_TRUE(typed.has_value());
  // The cell holds the integer 7, not the text "7", because the declared type overrides the
  // document's "string".
  EXPECT_EQ(read_table_cell(*typed, 0, 0).value(), CellRef{std::int64_t{7}});
}

TEST(DatasetJsonSourceTest, CountsTheColumnBudgetWhileCollecting) {
  std::string columns = "[";
  // Builds columns C0 to C1024. The names must differ, or the document could be refused as
  // field_name before the column limit matters; the itemOID is the same throughout.
  for (int i = 0; i < 1025; ++i) {
    // The comma goes before every column but the first. Wrapping the literal in std::string makes
    // the additions string concatenation and not arithmetic on character pointers.
    columns += (i ? "," : "") + std::string(R"({"itemOID":"I","name":"C)") + std::to_string(i) +
               R"(","label":"","dataType":"string"})";
  }
  columns += "]";
  const auto table = read_dataset_json(document("0", "", R"("1.1")", columns), declaration(),
                                       DatasetJsonForm::Json);
  ASSERT_FALSE(table.has_value());
  // The suffix is the amount carried by the limit error, equal here to the 1025 columns supplied.
  EXPECT_EQ(cause_word(table.error()), "columns:1025");
}

}  // namespace
}  // namespace quelt
