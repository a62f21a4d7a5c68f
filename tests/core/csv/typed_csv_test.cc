/*
 * Turns declared column types and a parsed CSV into typed columns and checks the results. The
 * declared names are checked by themselves first, then whole tables are decoded and compared cell
 * by cell, then tables that must be refused are tried. Those refusals fix an order: a malformed
 * table comes before a missing declared column, and that before the first cell that does not
 * convert. A second part sends single texts through the Float conversion and compares the bits
 * with those from std::from_chars.
 */
#include "core/csv/typed_csv.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quelt {
namespace {

using Cell = std::optional<std::string>;
using Error = TypedCsvError;

// Gives every name the type Str, for cases where only the names matter. The list is taken by value
// so that each name can be moved out of it.
std::vector<DeclaredColumn> declared(std::vector<std::string> names) {
  std::vector<DeclaredColumn> columns;
  for (std::string& name : names) columns.push_back({std::move(name), ColumnType::Str});
  return columns;
}

TEST(CheckColumnNames, CountLimit) {
  std::vector<DeclaredColumn> columns;
  // Fills the list to exactly 1024 columns, C0 to C1023, the largest count that is accepted. The
  // result must equal the input, order included.
  for (int i = 0; i < 1024; ++i) columns.push_back({"C" + std::to_string(i), ColumnType::Int});
  auto accepted = check_column_names(columns);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(*accepted, columns);

  // One more column makes 1025, and the error carries both the limit and the count found.
  columns.push_back({"C1024", ColumnType::Int});
  auto refused = check_column_names(columns);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            (ColumnNamesError{ColumnNamesError::TooManyColumns{"columns", 1024, 1025}}));
}

TEST(CheckColumnNames, EmptyOrRepeatedNames) {
  // One error value serves both faults and carries no detail, so a caller cannot learn from it
  // which name was refused.
  const ColumnNamesError invalid{ColumnNamesError::InvalidColumnNames{}};
  EXPECT_EQ(check_column_names(declared({"A", "", "B"})).error(), invalid);
  EXPECT_EQ(check_column_names(declared({"A", "B", "A"})).error(), invalid);
  // Names are told apart by case, so A and a are two columns. A list with no columns is accepted
  // too.
  EXPECT_TRUE(check_column_names(declared({"A", "a"})).has_value());
  EXPECT_TRUE(check_column_names({}).has_value());
}

TEST(DecodeTypedCsvTable, TypesColumnsAndConvertsCells) {
  const std::vector<DeclaredColumn> columns = {{"N", ColumnType::Int},
                                               {"X", ColumnType::Float},
                                               {"D", ColumnType::Date},
                                               {"N", ColumnType::Str}};
  // Each inner list is one record, so a column is read downwards. The result follows the header
  // order N, S, X, D and not the order of the declarations, which leave out S and name N twice.
  ParsedCsv csv{{"N", "S", "X", "D"},
                {{"7", "a", ".nan", "2024-02-29"},
                 {"+7", std::nullopt, "1e400", std::nullopt},
                 {"007", "", "-1.5", "0001-01-01"},
                 {"7.0", "7", "2", "9999-12-31"},
                 {std::nullopt, "b", "1e-400", "2000-02-29"}}};
  auto table = decode_typed_csv_table(columns, std::move(csv));
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->row_count, 5u);
  ASSERT_EQ(table->columns.size(), 4u);

  // A plus sign, leading zeros and a fraction of zero are all accepted for an Int: +7, 007 and 7.0
  // each give 7.
  const TypedCsvColumn& n = table->columns[0];
  EXPECT_EQ(n.name, "N");
  EXPECT_EQ(n.type, ColumnType::Int);  // the first declaration wins
  EXPECT_EQ(n.cells, (std::vector<OwnedCell>{std::int64_t{7}, std::int64_t{7}, std::int64_t{7},
                                             std::int64_t{7}, Missing{}}));

  const TypedCsvColumn& s = table->columns[1];
  EXPECT_EQ(s.type, ColumnType::Str);  // undeclared: text
  EXPECT_EQ(s.cells, (std::vector<OwnedCell>{std::string("a"), Missing{}, std::string(""),
                                             std::string("7"), std::string("b")}));

  // A Float text without a finite value becomes Missing and not an error: .nan, and 1e400, which
  // is too large for a double. 1e-400 is too small for one and becomes 0.0.
  const TypedCsvColumn& x = table->columns[2];
  EXPECT_EQ(x.type, ColumnType::Float);
  EXPECT_EQ(x.cells, (std::vector<OwnedCell>{Missing{}, Missing{}, -1.5, 2.0, 0.0}));

  // Covers both ends of the year range, 1 and 9999, and two leap days. 2000 is a leap year because
  // it is divisible by 400.
  const TypedCsvColumn& d = table->columns[3];
  EXPECT_EQ(d.cells,
            (std::vector<OwnedCell>{CalendarDate{2024, 2, 29}, Missing{}, CalendarDate{1, 1, 1},
                                    CalendarDate{9999, 12, 31}, CalendarDate{2000, 2, 29}}));
}

TEST(DecodeTypedCsvTable, HeaderOnlyGivesNoRows) {
  // Each header name still gets its column when there are no records, and the undeclared B is Str
  // although there is no text to judge by.
  auto table = decode_typed_csv_table({{"A", ColumnType::Int}}, ParsedCsv{{"A", "B"}, {}});
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->row_count, 0u);
  ASSERT_EQ(table->columns.size(), 2u);
  EXPECT_TRUE(table->columns[0].cells.empty());
  EXPECT_EQ(table->columns[1].type, ColumnType::Str);
}

TEST(DecodeTypedCsvTable, MalformedTables) {
  struct Case {
    const char* what;
    ParsedCsv csv;
  };
  std::vector<Case> cases;
  cases.push_back({"no header", ParsedCsv{{}, {}}});
  cases.push_back({"three cells", ParsedCsv{{"A", "B"}, {{"1", "2", "3"}}}});
  // The first record is well formed, so the width check has to go on past it to find the short
  // one.
  cases.push_back({"one cell", ParsedCsv{{"A", "B"}, {{"1", "2"}, {"1"}}}});
  cases.push_back({"empty name", ParsedCsv{{"A", ""}, {}}});
  cases.push_back({"repeated name", ParsedCsv{{"A", "A"}, {}}});
  for (Case& c : cases) {
    auto table = decode_typed_csv_table({}, std::move(c.csv));
    ASSERT_FALSE(table.has_value()) << c.what;
    EXPECT_EQ(table.error(), Error{Error::MalformedTable{}}) << c.what;
  }
  // A malformed table is reported before a missing declared column.
  auto table = decode_typed_csv_table({{"C", ColumnType::Int}}, ParsedCsv{{"A", "A"}, {}});
  EXPECT_EQ(table.error(), Error{Error::MalformedTable{}});
}

TEST(DecodeTypedCsvTable, MissingDeclaredColumn) {
  // This input holds two errors: C is not in the header, and x is no Int for column A. The missing
  // column must win.
  auto table = decode_typed_csv_table({{"A", ColumnType::Int}, {"C", ColumnType::Str}},
                                      ParsedCsv{{"A", "B"}, {{"x", "y"}}});
  ASSERT_FALSE(table.has_value());
  // Reported before any cell is converted.
  EXPECT_EQ(table.error(), Error{Error::MissingColumn{"C"}});
  // Declared names match the header by exact case, so a does not find A.
  EXPECT_EQ(decode_typed_csv_table({{"a", ColumnType::Str}}, ParsedCsv{{"A"}, {}}).error(),
            Error{Error::MissingColumn{"a"}});
}

TEST(DecodeTypedCsvTable, FirstFailingCellInRecordOrder) {
  struct Case {
    ParsedCsv csv;
    Error expected;
  };
  const std::vector<DeclaredColumn> columns = {
      {"I", ColumnType::Int}, {"D", ColumnType::Date}, {"T", ColumnType::DateTime}};
  std::vector<Case> cases;
  // 7.5 has a fraction other than zero and is refused, unlike 7.0, which converts to 7. The error
  // gives the column, the text as it stood and the declared type.
  cases.push_back({ParsedCsv{{"I", "D", "T"}, {{"7.5", "2024-01-01", "2024-01-01T00:00"}}},
                   Error{Error::CellConversion{"I", "7.5", ColumnType::Int}}});
  // 2024-02-30 has the right form but is no day of the calendar. The x after it is no DateTime
  // either, yet the earlier column is the one reported.
  cases.push_back({ParsedCsv{{"I", "D", "T"}, {{"1", "2024-02-30", "x"}}},
                   Error{Error::CellConversion{"D", "2024-02-30", ColumnType::Date}}});
  // The failure in a later column but an earlier record comes first.
  cases.push_back({ParsedCsv{{"I", "D", "T"},
                             {{"1", "2024-01-01", "2024-01-01T00:00"},
                              {"2", "2024-01-01", "noon"},
                              {"x", "2024-01-01", "2024-01-01T00:00"}}},
                   Error{Error::CellConversion{"T", "noon", ColumnType::DateTime}}});
  // In one record, the earlier column comes first.
  cases.push_back({ParsedCsv{{"I", "D", "T"},
                             {{"1", "2024-01-01", "2024-01-01T00:00"},
                              {"2", "2024-13-01", "noon"},
                              {"x", "bad", "bad"}}},
                   Error{Error::CellConversion{"D", "2024-13-01", ColumnType::Date}}});
  // An out-of-range integer carries its own text, not its canonical form.
  cases.push_back(
      {ParsedCsv{{"T", "I", "D"}, {{"2024-01-01T00:00", "+00099999999999999999999", "2024-01-01"}}},
       Error{Error::CellConversion{"I", "+00099999999999999999999", ColumnType::Int}}});
  for (Case& c : cases) {
    auto table = decode_typed_csv_table(columns, std::move(c.csv));
    ASSERT_FALSE(table.has_value());
    // The std::get is valid because every case expects a CellConversion.
    EXPECT_EQ(table.error(), c.expected) << std::get<Error::CellConversion>(c.expected.detail).text;
  }
}

}  // namespace
}  // namespace quelt

#include <bit>
#include <charconv>
#include <cstdio>

#include "core/column_table/columns.h"

namespace quelt {
namespace {

// The converted value of a Float text, as bits, or none when it does not
// convert.
std::optional<std::uint64_t> converted_float_bits(const std::string& text) {
  TableColumn column(ColumnKind::Float);
  // There are two ways to end with no bits: the text is refused here, or it is taken but row 0
  // then reads as missing.
  if (!push_converted_csv_text(column, text, ColumnType::Float)) return std::nullopt;
  const std::optional<double> value = value_cell_at(column.floats(), 0);
  if (!value) return std::nullopt;
  // Comparing bits tells -0.0 from 0.0, which compare equal as doubles.
  return std::bit_cast<std::uint64_t>(*value);
}

TEST(TypedCsvTest, PlainDecimalsConvertToTheCorrectlyRoundedDouble) {
  // Some of these lie halfway between two doubles and go to the even one. 4503599627370497.5 is
  // 2^52 + 1.5, where doubles are 1 apart, and gives 4503599627370498. 9999999999999999 lies above
  // 2^53, where they are 2 apart, and gives 10000000000000000.
  std::vector<std::string> texts = {"0",       "-0.00",  "007.50",         "51.23",
                                    "0.1",     "-12.345", "999999999999999", "9999999999999999",
                                    "1.000000000000001", "0.30000000000000004", "1e3", "-2.5E-3",
                                    "123456.789012345",  "4503599627370497.5"};
  // Values as a generator of fixed-decimal texts writes them.
  for (int i = -2000; i <= 2000; i += 7) {
    // The values stay between about -1412 and 1510, so 32 characters are ample for the sign, the
    // digits and the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", i * 0.731 + 50.0);
    texts.emplace_back(text);
    std::snprintf(text, sizeof text, "%.6f", i / 3.0);
    texts.emplace_back(text);
  }
  for (const std::string& text : texts) {
    double expected = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), expected);
    // The reference must parse too. A text it refused would leave expected at 0 and prove nothing.
    ASSERT_EQ(ec, std::errc()) << text;
    EXPECT_EQ(converted_float_bits(text), std::bit_cast<std::uint64_t>(expected)) << text;
  }
  // These are checked without the reference, since std::from_chars would stop after 1.2 and report
  // success for the first one.
  EXPECT_EQ(converted_float_bits("1.2.3"), std::nullopt);
  EXPECT_EQ(converted_float_bits("abc"), std::nullopt);
}

}  // namespace
}  // namespace quelt
