/*
 * Checks the CSV reader by putting one source through several reading functions and demanding the
 * same cells, fault or failed conversion from them. The row read is often the reference:
 * csv_column_texts turns text columns back into rows to compare with it, and csv_row_road_columns
 * pushes its cells through the scalar conversion for expect_same_csv_column to compare column by
 * column. Grammar faults count records and fields from one, the header being record 1, while
 * failed conversions count data rows and columns from zero. The tests share no changing state, so
 * their order does not matter, and random texts come from fixed seeds.
 */
#include "adapters/csv_source/csv_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <string>
#include <vector>

#include "adapters/csv_artifact/csv_artifact.h"
#include "core/column_table/column_table.h"
#include "core/conversion/scalar_conversion.h"
#include "core/csv/typed_csv.h"
#include "core/stop_poll/stop_poll.h"
#include "support/counting_stop_poll.h"

namespace quelt {
namespace {

using Rows = std::vector<std::vector<CsvCell>>;

// Builds the expected error for a fault whose field may be given by name, as for a repeated header
// name. `declared` matters to the byte order mark cases, where it repeats whether the caller
// declared a mark.
CsvReadError fault(CsvErrorKind kind, std::uint64_t record, FieldRef field, bool declared = false) {
  return CsvFault{kind, declared, CsvPosition{record, std::move(field)}};
}
// Takes the field by number. Without it a literal such as 2 would have to be wrapped in a FieldRef
// at each call; the wrapping here also makes the inner call pick the other overload instead of
// this one again.
CsvReadError fault(CsvErrorKind kind, std::uint64_t record, std::uint64_t field,
                   bool declared = false) {
  return fault(kind, record, FieldRef{field}, declared);
}

// One refused source: `mark` is handed to the readers as their second argument, and `expected` is
// compared whole, so kind, declared flag and position must all match.
struct FaultCase {
  const char* what;
  std::string source;
  bool mark;
  CsvReadError expected;
};

// Several sources hold two faults, and the expected one fixes which wins. In
// "A,B\n1,2\n1\n1,2\n1,2\n\"x\n" record 3 is too narrow, yet the open quote in record 6 is
// reported, so a reader cannot return at the first width fault it meets.
TEST(CsvSourceTest, RefusesTextThatBreaksTheGrammarWhereItBreaks) {
  using K = CsvErrorKind;
  // A width fault names the first field that is absent or surplus: under a two-field header, "1"
  // gives field 2 and "1,2,3" gives field 3. A line feed inside quotes does not end a record and a
  // quoted comma does not end a field, which is why the invalid byte after "x\ny" lies in record
  // 3. The mark stands in a literal of its own because a hex escape takes in all hex digits after
  // it, and the A of the header is one.
  const std::vector<FaultCase> cases = {
      {"empty source", "", false, fault(K::HeaderAbsent, 1, 1)},
      {"only the declared mark", "\xEF\xBB\xBF", true, fault(K::HeaderAbsent, 1, 1)},
      {"declared mark absent", "", true, fault(K::ByteOrderMark, 1, 1, true)},
      {"two bytes under a declared mark", "AB", true, fault(K::ByteOrderMark, 1, 1, true)},
      {"mark not declared",
       "\xEF\xBB\xBF"
       "A\n",
       false, fault(K::ByteOrderMark, 1, 1, false)},
      {"second mark",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "A\n",
       true, fault(K::ByteOrderMark, 1, 1, true)},
      {"two-field header, empty record", "A,B\n\n", false, fault(K::RecordWidth, 2, 2)},
      {"record too narrow", "A,B\n1\n", false, fault(K::RecordWidth, 2, 2)},
      {"record too wide", "A,B\n1,2,3\n", false, fault(K::RecordWidth, 2, 3)},
      {"syntax fault after a width fault", "A,B\n1,2\n1\n1,2\n1,2\n\"x\n", false,
       fault(K::QuoteUnterminated, 6, 1)},
      {"header names before widths", "A,A\n1\n", false,
       fault(K::FieldNameDuplicate, 1, FieldRef{std::string("A")})},
      {"text after a closing quote", "A\n\"x\"y\n", false, fault(K::TextAfterQuote, 2, 1)},
      {"quote inside a bare field", "A,B\n1,x\"y\n", false, fault(K::QuoteInBareField, 2, 2)},
      {"lone carriage return at the end", "A\n1\r", false, fault(K::CarriageReturn, 2, 1)},
      {"lone carriage return mid-text", "A,B\r1\n", false, fault(K::CarriageReturn, 1, 2)},
      {"empty header name", "A,,C\n", false, fault(K::FieldNameEmpty, 1, 2)},
      {"invalid byte after a quoted line feed", "A,B\n\"x\ny\",1\n1,\xFF\n", false,
       fault(K::InvalidText, 3, 2)},
      {"invalid byte in a quoted run counts the run as one field", "A,B\n\"a,\"\"\xC3", false,
       fault(K::InvalidText, 2, 1)},
  };
  for (const FaultCase& c : cases) {
    const auto table = read_csv_table(c.source, c.mark);
    // ASSERT rather than EXPECT, since the next line asks for the error, which a successful read
    // does not have.
    ASSERT_FALSE(table.has_value()) << c.what;
    EXPECT_EQ(table.error(), c.expected) << c.what;
    // The column road cuts records on its own and must refuse alike.
    const auto columns = read_csv_columns(c.source, c.mark);
    ASSERT_FALSE(columns.has_value()) << c.what;
    EXPECT_EQ(columns.error(), c.expected) << c.what;
  }
}

// One accepted source. `rows` leaves the header out, and std::nullopt in it stands for a missing
// cell.
struct RowsCase {
  const char* what;
  std::string source;
  std::vector<std::string> names;
  Rows rows;
};

// The rows of text columns, for comparing with a row read.
Rows csv_column_texts(const CsvColumns& columns) {
  // Sized from the reported row count before any column is looked at, so a row comes out even when
  // there are no columns. The columns are then walked in header order, each adding one cell to
  // every row.
  Rows rows(columns.rows);
  for (const Text& column : columns.columns) {
    for (std::uint64_t r = 0; r < columns.rows; ++r) {
      const auto cell = text_cell_at(column, r);
      // The view is copied into a string of its own, so the result does not depend on the columns
      // staying alive.
      rows[r].push_back(cell ? CsvCell(std::string(*cell)) : std::nullopt);
    }
  }
  return rows;
}

// Fixes how empty fields read: bare or quoted, they give a missing cell, never an empty string.
// Under the one-field header "A\n" an empty line is a row with one missing cell, while the refusal
// test shows the same line failing under two fields.
TEST(CsvSourceTest, ReadsRecordsIntoCells) {
  // In the carriage return case the quoted field "\r\"\"\r" keeps both returns and folds the
  // doubled quote into one, giving three bytes. A return is dropped just where it stands outside
  // quotes before a line feed.
  const std::vector<RowsCase> cases = {
      {"final line feed", "A,B\n1,2\n", {"A", "B"}, {{"1", "2"}}},
      {"no final line ending", "A,B\n1,2", {"A", "B"}, {{"1", "2"}}},
      {"carriage return line endings", "A,B\r\n1,2\r\n", {"A", "B"}, {{"1", "2"}}},
      {"carriage returns inside quotes are data",
       "A,B\n\"x\r\ny\",\"\r\"\r\n\"\r\"\"\r\",2",
       {"A", "B"},
       {{"x\r\ny", "\r"}, {"\r\"\r", "2"}}},
      {"one field, empty record", "A\n\n", {"A"}, {{std::nullopt}}},
      {"quoted cells",
       "A,B,C\n\"a\"\"b\",\"\",\"x\ny\"\n2,,3",
       {"A", "B", "C"},
       {{"a\"b", std::nullopt, "x\ny"}, {"2", std::nullopt, "3"}}},
      {"trailing comma adds an empty field", "A,B\n1,", {"A", "B"}, {{"1", std::nullopt}}},
      {"names differ by case", "a,A\n", {"a", "A"}, {}},
  };
  for (const RowsCase& c : cases) {
    const auto table = read_csv_table(c.source, false);
    ASSERT_TRUE(table.has_value()) << c.what;
    EXPECT_EQ(table->names, c.names) << c.what;
    EXPECT_EQ(table->rows, c.rows) << c.what;
    const auto columns = read_csv_columns(c.source, false);
    ASSERT_TRUE(columns.has_value()) << c.what;
    EXPECT_EQ(columns->names, c.names) << c.what;
    EXPECT_EQ(csv_column_texts(*columns), c.rows) << c.what;
  }
  // The declared mark must be taken off before the header is cut; otherwise the first name would
  // be three bytes longer than "A".
  const auto marked = read_csv_table(
      "\xEF\xBB\xBF"
      "A\n1\n",
      true);
  ASSERT_TRUE(marked.has_value());
  EXPECT_EQ(marked->names, std::vector<std::string>{"A"});
}

// A header with distinct names, so that the field budget is tested without a duplicate name
// getting in the way: header_of(3) gives "C0,C1,C2\n".
std::string header_of(int fields) {
  std::string text;
  for (int i = 0; i < fields; ++i) text += (i ? ",C" : "C") + std::to_string(i);
  return text + "\n";
}

// Conversion follows the header's order, not the order of the declarations: S is undeclared and
// stays text, N is found at column 1 and X at column 2.
TEST(CsvSourceTest, ConvertsDeclaredColumnsWhileReading) {
  // N is declared twice with different types, so the Int kind checked below shows which
  // declaration counts.
  const std::vector<DeclaredColumn> declared = {
      {"N", ColumnType::Int}, {"X", ColumnType::Float}, {"N", ColumnType::Str}};
  const auto typed = read_csv_typed_columns("S,N,X\na,1,2.5\n\"b\"\"\",,-3e1\n", false, declared);
  ASSERT_TRUE(typed.has_value());
  EXPECT_FALSE(typed->conversion.has_value());
  ASSERT_EQ(typed->columns.size(), 3u);
  EXPECT_EQ(typed->columns[0].kind(), ColumnKind::Str);
  EXPECT_EQ(text_cell_at(typed->columns[0].text(), 1), std::optional<std::string_view>("b\""));
  EXPECT_EQ(typed->columns[1].kind(), ColumnKind::Int);  // the first declaration of N
  EXPECT_EQ(value_cell_at(typed->columns[1].ints(), 0), std::optional<std::int64_t>(1));
  // An empty field in a number column is a missing value and not a failed conversion, which is why
  // `conversion` is empty above.
  EXPECT_EQ(value_cell_at(typed->columns[1].ints(), 1), std::nullopt);
  EXPECT_EQ(value_cell_at(typed->columns[2].floats(), 1), std::optional<double>(-30.0));

  // A case with `fault` set expects the read to be refused; otherwise the read succeeds and
  // `failure`, when present, names the first cell that did not convert.
  struct ConversionCase {
    const char* what;
    std::string source;
    std::optional<CsvCellFailure> failure;
    std::optional<CsvReadError> fault;
  };
  // In "a,1,x" and "b,y,z" the cell reported is x at row 0, column 2, although y stands in an
  // earlier column: rows are compared before columns. In the last two cases x fails in record 2,
  // but a grammar fault in record 3 refuses the read, so the reader must go on checking records
  // after a failed conversion.
  const std::vector<ConversionCase> cases = {
      {"first failure in record order, then header order", "S,N,X\na,1,x\nb,y,z\n",
       CsvCellFailure{0, 2, "x"}, std::nullopt},
      {"an escaped text is reported unescaped", "N,X\n\"1\"\"\",1\n",
       CsvCellFailure{0, 0, "1\""}, std::nullopt},
      {"a width fault after the failure wins", "N,X\nx,1\n1\n", std::nullopt,
       fault(CsvErrorKind::RecordWidth, 3, 2)},
      {"a syntax fault after the failure wins", "N,X\nx,1\n1,\"\n", std::nullopt,
       fault(CsvErrorKind::QuoteUnterminated, 3, 2)},
  };
  for (const ConversionCase& c : cases) {
    const auto read = read_csv_typed_columns(c.source, false, declared);
    // A refused read has no columns or failure to look at, so these cases end here.
    if (c.fault) {
      ASSERT_FALSE(read.has_value()) << c.what;
      EXPECT_EQ(read.error(), *c.fault) << c.what;
      continue;
    }
    ASSERT_TRUE(read.has_value()) << c.what;
    EXPECT_EQ(read->conversion, c.failure) << c.what;
  }
}

// Columns left out of a read are never built, yet the read fails exactly as
// the whole read does: every record is cut and every declared column
// converted.
TEST(CsvSourceTest, ColumnsLeftOutOfTheReadStayEmptyAndFailAsTheWholeRead) {
  // T is undeclared and S is too, while N and X are numbers; the flags below then leave out one
  // declared and one undeclared column.
  const std::vector<DeclaredColumn> declared = {{"N", ColumnType::Int}, {"X", ColumnType::Float}};
  // Flags go by header position: S and X are built, N and T are not.
  const std::vector<bool> kept = {true, false, true, false};
  const auto read =
      read_csv_typed_columns("S,N,X,T\na,1,2.5,p\n\"b\"\"\",,-3e1,\"q\"\"\"\n", false, declared, &kept);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->conversion.has_value());
  // The row count comes from the records and not from a column's size, so it stays 2 although two
  // of the columns are empty.
  EXPECT_EQ(read->rows, 2u);
  ASSERT_EQ(read->columns.size(), 4u);
  EXPECT_EQ(text_cell_at(read->columns[0].text(), 1), std::optional<std::string_view>("b\""));
  // A column left out keeps its place and its declared kind, so the positions of the columns after
  // it do not shift.
  EXPECT_EQ(read->columns[1].kind(), ColumnKind::Int);
  EXPECT_EQ(read->columns[1].size(), 0u);
  EXPECT_EQ(value_cell_at(read->columns[2].floats(), 1), std::optional<double>(-30.0));
  EXPECT_EQ(read->columns[3].size(), 0u);

  // A flag list of another width than the header builds every column.
  const std::vector<bool> narrow = {false};
  // One flag against two header fields. The flag is false, yet both columns come back with their
  // row, so the list is set aside as a whole instead of being applied to the first column.
  const auto whole = read_csv_typed_columns("S,N\na,1\n", false, declared, &narrow);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->columns[0].size(), 1u);
  EXPECT_EQ(whole->columns[1].size(), 1u);

  // Each source has N and X as numbers, and the read below leaves out both, so every failure here
  // lies in a column that is not built. That shows whether such cells are still converted and
  // still reported by row, column and text.
  const std::vector<std::string> sources = {
      "S,N,X\na,1,x\nb,y,z\n",              // the failure lies in a column left out
      "S,N,X\na,\"1\"\"\",1\n",             // escaped, reported unescaped
      "S,N,X\na,99999999999999999999,1\n",  // beyond the short integers
      "S,N,X\na,1,1e400\nb,x,1\n",          // beyond the short decimals, then a failure
      "S,N,X\na,x,1\nb,1\n",                // a width fault after the failure
      "S,N,X\na,1,2\n\"b,1,2\n",            // a syntax fault
      "S,N,X\na,-12,0.5\n,,\n",             // nothing fails
  };
  // Keeps S alone; both declared columns are left out.
  const std::vector<bool> none = {true, false, false};
  for (const std::string& source : sources) {
    const auto left_out = read_csv_typed_columns(source, false, declared, &none);
    const auto full = read_csv_typed_columns(source, false, declared);
    // Must hold before either error is read: afterwards a missing `full` means that `left_out` is
    // refused too.
    ASSERT_EQ(left_out.has_value(), full.has_value()) << source;
    if (!full) {
      EXPECT_EQ(left_out.error(), full.error()) << source;
      continue;
    }
    EXPECT_EQ(left_out->conversion, full->conversion) << source;
    // Compared also when a cell failed, so both reads must report the same count of rows in that
    // case.
    EXPECT_EQ(left_out->rows, full->rows) << source;
  }
}

// Separators are searched many bytes at a time: fields and faults of every
// length around that width must be cut where the byte-at-a-time grammar
// cuts them.
TEST(CsvSourceTest, CutsFieldsOfEveryLengthAroundTheSearchWidth) {
  // Starts at zero so that empty fields meet the same checks as long ones.
  for (std::size_t length = 0; length <= 40; ++length) {
    const std::string x(length, 'x');
    const std::string y(length + 1, 'y');
    // A bare field of no bytes is a missing cell, so the expected value cannot be an empty string.
    // `y` is one byte longer and so never empty.
    const CsvCell x_cell = length == 0 ? CsvCell() : CsvCell(x);
    // At length 0 the first record is `,y,""""`: a missing cell, "y", and a quoted field whose
    // doubled quote gives a single quote character. The first record ends in a carriage return and
    // line feed and the second ends with the text, so the search is also tried against the very
    // end of the source.
    const std::string source = "A,B,C\n" + x + "," + y + ",\"" + x + "\"\"" + x + "\"\r\n" + y +
                               ",\"" + y + "\r" + x + "\"," + x;
    const Rows expected = {{x_cell, y, x + "\"" + x}, {y, y + "\r" + x, x_cell}};
    const auto table = read_csv_table(source, false);
    ASSERT_TRUE(table.has_value()) << length;
    EXPECT_EQ(table->rows, expected) << length;
    const auto columns = read_csv_columns(source, false);
    ASSERT_TRUE(columns.has_value()) << length;
    EXPECT_EQ(csv_column_texts(*columns), expected) << length;

    using K = CsvErrorKind;
    // The growing run stands before the faulty byte, so that byte moves through every position of
    // a search step while the reported field stays 2. In the last case the run fills field 1 and
    // the fault lies in the field after it.
    const std::vector<FaultCase> faults = {
        {"quote after a long bare run", "A,B\n1,z" + x + "\"\n", false,
         fault(K::QuoteInBareField, 2, 2)},
        {"unterminated long quoted run", "A,B\n1,\"" + x + "\"\"" + x, false,
         fault(K::QuoteUnterminated, 2, 2)},
        {"lone carriage return after a long run", "A,B\n" + x + "1,2\r3\n", false,
         fault(K::CarriageReturn, 2, 2)},
    };
    for (const FaultCase& c : faults) {
      const auto refused = read_csv_columns(c.source, c.mark);
      ASSERT_FALSE(refused.has_value()) << c.what << " " << length;
      EXPECT_EQ(refused.error(), c.expected) << c.what << " " << length;
    }
  }
}

// Short plain numbers are converted in place; every other text goes through
// the scalar conversion. Both must give that conversion's answer.
TEST(CsvSourceTest, NumbersReadInPlaceAgreeWithTheScalarConversion) {
  // The lengths straddle the points where a shortcut could go wrong: 18 and 19 digits, and
  // 9223372036854775807 next to 9223372036854775808, the largest signed 64-bit value and one past
  // it. The signed zeros, lone signs and doubled points test where a shortcut must hand over or
  // fail.
  const std::vector<std::string> texts = {
      "0", "-0", "007", "42", "-42", "123456789012345678", "-123456789012345678",
      "1234567890123456789", "9223372036854775807", "9223372036854775808",
      "-9223372036854775808", "1.5", "-0.0", "0.1", "2.675", "123456789012345",
      "1234567890123456", "0.000000000000001", "99999999999999.95", "1.", ".5", "-", "1e3",
      "-3E-2", "+1", " 1", "1 ", "0x10", "1.2.3", "12a", "NaN", "inf", "--1", "1.-2"};
  for (const ColumnType type : {ColumnType::Int, ColumnType::Float}) {
    const std::vector<DeclaredColumn> declared = {{"V", type}};
    for (const std::string& text : texts) {
      const std::string what = text + (type == ColumnType::Int ? " as int" : " as float");
      const auto read = read_csv_typed_columns("V\n" + text + "\n", false, declared);
      ASSERT_TRUE(read.has_value()) << what;
      const ScalarConversion reference = convert_scalar(OwnedCell{text}, type);
      if (!reference.converted()) {
        EXPECT_EQ(read->conversion, (CsvCellFailure{0, 0, text})) << what;
        // After a failure the column holds no value for this text, so there is nothing further to
        // compare.
        continue;
      }
      ASSERT_FALSE(read->conversion.has_value()) << what;
      const TableColumn& column = read->columns[0];
      if (type == ColumnType::Int) {
        EXPECT_EQ(value_cell_at(column.ints(), 0), std::get<std::int64_t>(reference.cell())) << what;
      } else {
        const std::optional<double> value = value_cell_at(column.floats(), 0);
        ASSERT_TRUE(value.has_value()) << what;
        // Compared as bits because == takes -0.0 and 0.0 for equal and NaN for unequal to itself.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*value),
                  std::bit_cast<std::uint64_t>(std::get<double>(reference.cell())))
            << what;
      }
    }
  }
}

// The columns the general grammar and the scalar conversion give for a
// source, the first failing cell ending them, for comparing with the
// column read, which takes plain records a faster road.
struct CsvRowRoadColumns {
  std::vector<TableColumn> columns;
  std::optional<CsvCellFailure> conversion;
};

// `types` must follow the header's order and have no more entries than a row has cells, since rows
// are indexed by it directly.
CsvRowRoadColumns csv_row_road_columns(const CsvTable& table,
                                       const std::vector<ColumnType>& types) {
  CsvRowRoadColumns out;
  for (const ColumnType type : types) {
    // The cast relies on ColumnType and ColumnKind giving the same number to the same kind; a new
    // type must keep that pairing or the reference columns get the wrong kind.
    out.columns.push_back(new_table_column(static_cast<ColumnKind>(type)));
  }
  // Rows outside, columns inside: this gives the order in which the column read reports its first
  // failure. Swapping the loops would report a later row whenever an earlier column also fails.
  for (std::uint64_t r = 0; r < table.rows.size(); ++r) {
    for (std::size_t c = 0; c < types.size(); ++c) {
      const CsvCell& cell = table.rows[r][c];
      TableColumn& column = out.columns[c];
      if (types[c] == ColumnType::Str) {
        push_text_cell(column.text(), cell ? std::optional<std::string_view>(*cell) : std::nullopt);
      } else if (!cell) {
        // A missing cell takes a slot in a number column as well, which keeps row r of one column
        // beside row r of the next.
        push_table_cell(column, CellRef{Missing{}});
      } else if (!push_converted_csv_text(column, *cell, types[c])) {
        // Returns in the middle of row r, so columns before c already have a cell for that row and
        // the ones after c do not.
        out.conversion = CsvCellFailure{r, c, *cell};
        return out;
      }
    }
  }
  return out;
}

// Compares what is stored and not just the cells as read. An ASSERT leaves this helper alone, so
// the caller still goes on to its next column.
void expect_same_csv_column(const TableColumn& read, const TableColumn& expected,
                            const std::string& what) {
  ASSERT_EQ(read.kind(), expected.kind()) << what;
  ASSERT_EQ(read.size(), expected.size()) << what;
  // Knows integers, floats and text; any other kind falls through to text(), so date columns must
  // not be passed. The return type is spelled out so that a reference comes back and not a copy.
  const auto validity = [](const TableColumn& column) -> const Validity& {
    if (column.kind() == ColumnKind::Int) return column.ints().validity;
    if (column.kind() == ColumnKind::Float) return column.floats().validity;
    return column.text().validity;
  };
  // Checked before the bits are read, so a presence record that is shorter than the column's size
  // shows up as a length mismatch.
  ASSERT_EQ(validity(read).len(), validity(expected).len()) << what;
  for (std::uint64_t r = 0; r < read.size(); ++r) {
    EXPECT_EQ(is_present(validity(read), r), is_present(validity(expected), r)) << what << " " << r;
  }
  if (read.kind() == ColumnKind::Str) {
    EXPECT_EQ(read.text().offsets, expected.text().offsets) << what;
    EXPECT_EQ(read.text().bytes, expected.text().bytes) << what;
  } else if (read.kind() == ColumnKind::Int) {
    // The whole value arrays are compared, so the slots of missing cells count too: both ways of
    // reading must leave the same filler there.
    EXPECT_EQ(read.ints().values, expected.ints().values) << what;
  } else {
    ASSERT_EQ(read.floats().values.size(), expected.floats().values.size()) << what;
    for (std::size_t r = 0; r < read.floats().values.size(); ++r) {
      // Bits again, so the sign of a zero is kept apart here as well.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(read.floats().values[r]),
                std::bit_cast<std::uint64_t>(expected.floats().values[r]))
          << what << " " << r;
    }
  }
}

// Records are cut from masks of whole blocks of bytes when they are plain
// and by the grammar otherwise: wherever a record lies against the blocks,
// the column read must hold what the row road and the scalar conversion
// give, and fail where they fail.
TEST(CsvSourceTest, ColumnReadAgreesWithTheRowRoadAtEveryBlockOffset) {
  struct RecordsCase {
    const char* what;
    std::string records;  // between filler records; `last` ends the source
    bool last = false;
  };
  // Longer than the 64 bytes through which the shift below moves a record, so such a field crosses
  // a block boundary at every shift.
  const std::string long_text(70, 'L');
  // `records` mostly lacks its last line feed because the loop adds it: "c,3,4,d\r" thus ends in a
  // proper carriage return and line feed. The unterminated quote needs `last`, since any filler
  // after it would fall inside the quotes.
  const std::vector<RecordsCase> cases = {
      {"plain texts and numbers", "abc,12,3.25,xyz\nd,-7,-0.5,e"},
      {"fields across blocks", long_text + ",123456789012345678,123456789.012345," + long_text},
      {"quoted fields with separators, quotes and line feeds",
       "\"a,b\",1,2,\"x\ny\"\"z\"\n\"\",\"3\",\"4.5\",\"\""},
      {"carriage return line endings", "a,1,2,b\r\nc,3,4,d\r"},
      {"missing cells", ",,,\na,,,\n,5,,"},
      {"numbers at rounding edges",
       "a,-0,-0.0,b\nc,007,0.1,d\ne,9223372036854775807,2.675,f\n"
       "g,-9223372036854775808,99999999999999.95,h\ni,1,1234567890123456,j\n"
       "k,2,0.000000000000001,l\nm,3,1e3,n\no,4,123456789012345.6,p\nq,5,9007199254740993,r"},
      {"UTF-8 texts",
       "\xC3\xA9,1,2,\xE6\x97\xA5\xE6\x9C\xAC\n\xF0\x9F\x98\x80" + long_text + ",3,4,x"},
      {"record too narrow", "a,1,2"},
      {"record too wide", "a,1,2,b,c"},
      {"an integer that does not convert", "a,x,1,b"},
      {"a decimal that does not convert", "a,1,1.2.3,b"},
      {"a lone carriage return", "a,1,2,b\rc"},
      {"a quote inside a bare field", "a,1,2,b\"c"},
      {"an unterminated quote", "a,1,2,\"b", true},
      {"no final line feed", "a,1,2,b", true},
      {"a final line feed", "a,1,2,b\n", true},
  };
  const std::vector<DeclaredColumn> declared = {{"I", ColumnType::Int}, {"F", ColumnType::Float}};
  const std::vector<ColumnType> types = {ColumnType::Str, ColumnType::Int, ColumnType::Float,
                                         ColumnType::Str};
  for (const RecordsCase& c : cases) {
    for (std::size_t shift = 0; shift <= 64; ++shift) {
      const std::string what = std::string(c.what) + " at " + std::to_string(shift);
      const std::string filler = "filler,1,2.5,a tail long enough for a whole block of bytes\n";
      // The shift lengthens the first cell of the filler record by up to 64 bytes and adds no
      // record, so the case's records slide one byte at a time while their record numbers stay the
      // same.
      std::string source = "S,I,F,T\n" + std::string(shift, 'p') + filler + c.records;
      // The filler behind keeps the tested records away from the end of the text, where too few
      // bytes may remain for a whole block. Cases marked `last` are meant to lie at that end.
      if (!c.last) source += "\n" + filler + filler;
      const auto rows = read_csv_table(source, false);
      const auto read = read_csv_typed_columns(source, false, declared);
      // Both or neither may be refused; this lets the single test of `rows` below stand for both.
      ASSERT_EQ(read.has_value(), rows.has_value()) << what;
      if (!rows) {
        EXPECT_EQ(read.error(), rows.error()) << what;
        continue;
      }
      const CsvRowRoadColumns expected = csv_row_road_columns(*rows, types);
      EXPECT_EQ(read->conversion, expected.conversion) << what;
      // With a failed cell the reference columns end in the middle of a row, so the failure itself
      // is all that is compared.
      if (expected.conversion) continue;
      ASSERT_EQ(read->rows, rows->rows.size()) << what;
      for (std::size_t col = 0; col < types.size(); ++col) {
        expect_same_csv_column(read->columns[col], expected.columns[col],
                               what + " column " + std::to_string(col));
      }
    }
  }
}

// The column read gathers the presence bits of its columns a word at a
// time: over many rows, with missing cells, numbers only the scalar
// conversion reads, records only the grammar cuts, and a cell that fails,
// the columns must hold what the row road gives.
TEST(CsvSourceTest, PresenceGatheredOverManyRowsAgreesWithTheRowRoad) {
  struct PresenceCase {
    const char* what;
    int missing_every;  // 0: no cell is missing
    int general_every;  // 0: every number is read in place
    int quoted_every;   // 0: every record is plain
    int failing_row;    // -1: every cell converts
  };
  // A period counts rows: 7 leaves a cell missing in every seventh row of a column. Row 130 is 2 ×
  // 64 + 2, so with 64 presence bits to a word the failure falls shortly after a third word has
  // begun.
  const std::vector<PresenceCase> cases = {
      {"every cell present", 0, 0, 0, -1},
      {"missing cells", 7, 0, 0, -1},
      {"missing cells among general numbers and quoted records", 5, 11, 13, -1},
      {"a missing cell in every row", 1, 0, 0, -1},
      {"a cell failing past two words of rows", 3, 17, 0, 130},
  };
  const std::vector<DeclaredColumn> declared = {{"I", ColumnType::Int}, {"F", ColumnType::Float}};
  const std::vector<ColumnType> types = {ColumnType::Str, ColumnType::Int, ColumnType::Float,
                                         ColumnType::Str};
  // The zero test comes first, which keeps a switched-off period from being used as a divisor. Row
  // 0 meets every period that is on.
  const auto every = [](int period, int i) { return period != 0 && i % period == 0; };
  for (const PresenceCase& c : cases) {
    std::string source = "S,I,F,T\n";
    // 300 is no multiple of 64, so the last word of presence bits is partly filled.
    for (int i = 0; i < 300; ++i) {
      const std::string n = std::to_string(i);
      // The four columns test i, i + 1, i + 2 and i + 3, so their gaps fall in different rows:
      // with a period of 7 the first is missing in rows 0 and 7, the next in rows 6 and 13. Bits
      // gathered into the wrong column would therefore show. With a period of 1 each record is
      // just ",,,".
      source += every(c.missing_every, i) ? "" : "s" + n;
      source += ",";
      // The failing cell is tested for before the missing one, so a gap cannot take its place.
      if (i == c.failing_row) {
        source += "x";
      } else if (!every(c.missing_every, i + 1)) {
        // Nineteen digits still fit a signed 64-bit integer, so this cell converts, though not by
        // the short way.
        source += every(c.general_every, i) ? "1234567890123456789" : n;
      }
      source += ",";
      if (!every(c.missing_every, i + 2)) source += every(c.general_every, i) ? "1e3" : n + ".5";
      source += ",";
      if (!every(c.missing_every, i + 3)) {
        // In row 13 the quoted field "q,""13" reads as q,"13: the comma is data and the doubled
        // quote becomes one.
        source += every(c.quoted_every, i) ? "\"q,\"\"" + n + "\"" : "a tail of plain text " + n;
      }
      source += "\n";
    }
    const auto rows = read_csv_table(source, false);
    ASSERT_TRUE(rows.has_value()) << c.what;
    const auto read = read_csv_typed_columns(source, false, declared);
    ASSERT_TRUE(read.has_value()) << c.what;
    const CsvRowRoadColumns expected = csv_row_road_columns(*rows, types);
    EXPECT_EQ(read->conversion, expected.conversion) << c.what;
    if (expected.conversion) continue;
    for (std::size_t col = 0; col < types.size(); ++col) {
      expect_same_csv_column(read->columns[col], expected.columns[col],
                             std::string(c.what) + " column " + std::to_string(col));
    }
  }
}

// The column read admits its text as UTF-8 a slice of a few hundred
// kilobytes at a time, just ahead of the records it stores: a large text is
// admitted or refused exactly as the row road admits or refuses it whole,
// an invalid byte anywhere outranking every other fault, and a record
// reaching past the admitted bytes is not stored before they are admitted.
TEST(CsvSourceTest, LargeTextsAdmittedAsTheRowRoadAdmitsThem) {
  const std::string header = "AB,C\n";
  std::string valid = header;
  // Each record is 16 bytes: 5 for the first field, a comma, 9 for three three-byte characters and
  // a line feed. After the 5-byte header, offset 101 is therefore a record boundary (5 + 6 × 16),
  // and the cases below cut there to put in whole records.
  while (valid.size() < 700'000) {
    valid += "\xC3\xA9t\xC3\xA9,\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\n";
  }
  // A text of the same records cut by carriage returns and line feeds.
  std::string crlf = header;
  while (crlf.size() < 700'000) crlf += "\xC3\xA9t\xC3\xA9,\xE6\x97\xA5\r\n";
  // Over a slice long: line feeds, doubled quotes and two-byte characters.
  std::string long_quoted = "\"";
  while (long_quoted.size() < 300'000) long_quoted += "a\n\"\"\xC3\xA9,";
  // Offset 400'000 falls two bytes into a three-byte character (399'995 is 24'999 × 16 + 11), so
  // this tail begins with a continuation byte. It completes the text only when joined directly to
  // the first 400'000 bytes.
  const std::string late = valid.substr(400'000);
  struct SliceCase {
    const char* what;
    std::string source;
    bool mark = false;
  };
  // valid.substr(5) leaves out the header so that it is not read again as a record, and
  // valid.substr(4, ...) starts at the header's line feed, which lets ",B" stand in for the names.
  // 101 + 399'899 is 400'000, so the inserted fault comes before the same invalid byte as in the
  // other cases.
  const std::vector<SliceCase> cases = {
      {"valid throughout", valid},
      {"a lone continuation byte past the first slice", valid.substr(0, 400'000) + "\x80" + late},
      {"a sequence cut at the very end", valid + "x,\xE6\x97"},
      {"an invalid byte in the first slice", valid.substr(0, 1'000) + "\xFF" + valid.substr(1'000)},
      {"carriage returns and line feeds throughout", crlf},
      {"a quoted field longer than a slice", valid + long_quoted + "\",x\n" + valid.substr(5)},
      {"an invalid byte at the end of a quoted field longer than a slice",
       valid.substr(0, 101) + long_quoted + "\xFF\",x\n" + late},
      {"a grammar fault before an invalid byte of a later slice",
       valid.substr(0, 101) + "x\"y,z\n" + valid.substr(101, 399'899) + "\xFF" + late},
      {"a record too wide before an invalid byte of a later slice",
       valid.substr(0, 101) + "a,b,c\n" + valid.substr(101, 399'899) + "\xFF" + late},
      {"an unterminated quote after an invalid byte", valid + "\xFF,\"open"},
      {"an empty header name before an invalid byte of a later slice",
       ",B" + valid.substr(4, 400'000) + "\xFF" + late},
      {"an undeclared mark before an invalid byte of a later slice",
       "\xEF\xBB\xBF" + valid.substr(0, 400'000) + "\xFF" + late},
      {"a missing declared mark before an invalid byte of a later slice",
       valid.substr(0, 400'000) + "\xFF" + late, true},
      {"a declared mark over an invalid byte of a later slice",
       "\xEF\xBB\xBF" + valid.substr(0, 400'000) + "\xFF" + late, true},
  };
  // C is declared a number that no cell holds: the typed read stops
  // storing at its first record and must still refuse the text alike.
  const std::vector<DeclaredColumn> declared = {{"C", ColumnType::Int}};
  for (const SliceCase& c : cases) {
    const auto rows = read_csv_table(c.source, c.mark);
    const auto columns = read_csv_columns(c.source, c.mark);
    const auto typed = read_csv_typed_columns(c.source, c.mark, declared);
    // The row read decides what is right; the expected fault is not written out for any case.
    ASSERT_EQ(columns.has_value(), rows.has_value()) << c.what;
    ASSERT_EQ(typed.has_value(), rows.has_value()) << c.what;
    if (!rows) {
      EXPECT_EQ(columns.error(), rows.error()) << c.what;
      EXPECT_EQ(typed.error(), rows.error()) << c.what;
      continue;
    }
    EXPECT_EQ(csv_column_texts(*columns), rows->rows) << c.what;
    // Every accepted source has at least one record, and no C cell in it is an integer, so a
    // failure must be reported.
    EXPECT_TRUE(typed->conversion.has_value()) << c.what;
  }
}

// Plain numbers of up to eight bytes are converted a machine word at a
// time: every text, valid or not, must convert to the bit as the scalar
// conversion does or fail as it fails.
TEST(CsvSourceTest, WordConvertedNumbersAgreeWithTheScalarConversion) {
  // The fixed texts stand at the edge of eight bytes: "99999999" fills them, "-99999999" and
  // "123456789" pass them by one, and "/" and ":" are the characters just below 0 and just above
  // 9, where a loose digit test would let them through.
  std::vector<std::string> texts = {
      "0",        "-0",       "0.0",      "-0.0",     "00000000", "99999999", "-99999999",
      "12345678", "1234567.", ".1234567", "1.234567", "9.999999", "0.000001", "2.675",
      "0.1",      "1.",       ".5",       "1..2",     "1.2.3",    "1-2",      "--1",
      "-",        "-.5",      "+1",       "1e3",      "1 ",       " 1",       "123456789",
      "1234567.8", "12345.678", "/",      ":",        "1/2",      "9:",       "\xC3\xA9",
      // A point at each end of a full word, and signed short texts.
      "1234.567", "-1234.56", "12.34567", "0000000.", ".0000000", "7.",       "-7.5",
      "-00.50",   "1.2345.6", "-."};
  // The engine's output is fixed by the standard and the draws use a plain remainder instead of a
  // distribution, whose results may differ between libraries. The same texts thus come up in every
  // run, and a failure can be repeated.
  std::mt19937 random(7);
  // 40 digits against one point, one minus and one e, so most texts look like numbers and a few
  // break the form.
  const std::string alphabet = "0123456789012345678901234567890123456789.-e";
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    // Lengths 1 to 10, so texts below, at and above eight bytes all occur.
    const std::size_t length = 1 + random() % 10;
    for (std::size_t k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  // A point right after the number, and records enough after it that it
  // is read as a plain record.
  const std::string padding = std::string(70, 'p') + "\n";
  // The text is followed by ",." so that a conversion that looks past the end of its field meets a
  // point, which it could mistake for part of the number.
  const std::string after = ",." + padding + "1," + padding + "2," + padding;
  for (const ColumnType type : {ColumnType::Int, ColumnType::Float}) {
    const std::vector<DeclaredColumn> declared = {{"V", type}};
    for (const std::string& text : texts) {
      const std::string what = text + (type == ColumnType::Int ? " as int" : " as float");
      const auto read = read_csv_typed_columns("V,P\n" + text + after, false, declared);
      ASSERT_TRUE(read.has_value()) << what;
      TableColumn reference = new_table_column(static_cast<ColumnKind>(type));
      // A false answer means that the text does not convert, and then the reference column has no
      // value to compare.
      if (!push_converted_csv_text(reference, text, type)) {
        EXPECT_EQ(read->conversion, (CsvCellFailure{0, 0, text})) << what;
        continue;
      }
      ASSERT_FALSE(read->conversion.has_value()) << what;
      if (type == ColumnType::Int) {
        EXPECT_EQ(value_cell_at(read->columns[0].ints(), 0), value_cell_at(reference.ints(), 0))
            << what;
      } else {
        // The value is read straight from slot 0. No text is empty, so the cell cannot be a
        // missing one at this point.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(read->columns[0].floats().values[0]),
                  std::bit_cast<std::uint64_t>(reference.floats().values[0]))
            << what;
      }
    }
  }
}

// Dates are read in place from plain records and from quoted fields alike:
// every text must give the date the scalar conversion gives, or fail as
// it fails, whatever the calendar says of the day.
TEST(CsvSourceTest, DatesReadInPlaceAgreeWithTheScalarConversion) {
  // Pairs on both sides of each limit: month 00 and 13, day 00 and 32, 30 and 31 April, and 29
  // February in 2020, 2021, 1900 and 2000. Of those years 2020 and 2000 are leap years; 1900 is
  // not, being divisible by 100 but not by 400.
  std::vector<std::string> texts = {
      "2020-01-01", "0001-01-01", "9999-12-31", "0000-01-01", "2021-00-10", "2021-13-01",
      "2021-01-00", "2021-01-31", "2021-01-32", "2021-04-30", "2021-04-31", "2020-02-29",
      "2021-02-29", "1900-02-29", "2000-02-29", "2021-02-28", "2021-1-01",  "2021-01-1",
      "202-01-01",  "20210-01-01", "2021/01/01", "2021-01-01T", "2021-01:01", "2021:01-01",
      "2021-0a-01", " 2021-01-01", "2021-01-0/", "2021-01-0:", "2021-01-01 ", "-2021-01-01"};
  std::mt19937 random(11);
  // 0 to 3 occur four times and the other digits three times, which leans months and days a little
  // towards values that exist. The dash lets separators land in wrong places.
  const std::string alphabet = "0123456789012345678901234567890123-";
  for (int i = 0; i < 2000; ++i) {
    std::string text = "20" + std::string(8, '0');
    // All ten characters are drawn anew, so the starting text sets nothing but the length.
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    // Even rounds get both separators in place, which leaves the digits to decide; odd rounds have
    // them there just by chance.
    if (i % 2 == 0) text[4] = text[7] = '-';
    texts.push_back(text);
  }
  const std::string padding = std::string(70, 'p') + "\n";
  // Two further rows with known dates, so the tested field is followed by plenty of text and a
  // slip in the first row would show in the third.
  const std::string after = ",." + padding + "2020-01-01," + padding + "2020-01-02," + padding;
  const std::vector<DeclaredColumn> declared = {{"D", ColumnType::Date}};
  for (const std::string& text : texts) {
    const ScalarConversion reference = convert_scalar(OwnedCell{text}, ColumnType::Date);
    for (const bool quoted : {false, true}) {
      const std::string what = text + (quoted ? " quoted" : " plain");
      const std::string field = quoted ? "\"" + text + "\"" : text;
      const auto read = read_csv_typed_columns("D,P\n" + field + after, false, declared);
      ASSERT_TRUE(read.has_value()) << what;
      if (!reference.converted()) {
        // The reported text has no quotes around it even when the field was quoted.
        EXPECT_EQ(read->conversion, (CsvCellFailure{0, 0, text})) << what;
        continue;
      }
      ASSERT_FALSE(read->conversion.has_value()) << what;
      const DateEntries& dates = read->columns[0].dates();
      ASSERT_EQ(dates.size(), 3u) << what;
      ASSERT_TRUE(dates[0].has_value()) << what;
      const CalendarDate& expected = std::get<CalendarDate>(reference.cell());
      EXPECT_EQ(*dates[0], expected) << what;
      // Precision is compared by itself, so the check does not hang on what == takes into account.
      EXPECT_EQ(dates[0]->precision, expected.precision) << what;
      EXPECT_EQ(dates[2], (CalendarDate{2020, 1, 2})) << what;
    }
  }
}

TEST(CsvSourceTest, ColumnReadOutgrowsItsSampledSizes) {
  // The columns size themselves from the first rows; later rows far longer
  // than those, or far shorter and so far more than expected, must still
  // be read whole.
  struct GrowthCase {
    const char* what;
    std::size_t first_length;
    std::size_t later_length;
    int later_rows;
  };
  // `first_length` applies to the first 1500 rows. In one case they hold a single digit in A and
  // nothing in B before fields of 41 bytes arrive; in the other they hold 201 bytes each, and
  // 60'000 tiny rows follow, so a row count guessed from them falls far short.
  const std::vector<GrowthCase> cases = {
      {"later rows longer", 0, 40, 1500},
      {"later rows shorter", 200, 0, 60'000},
  };
  const std::vector<DeclaredColumn> declared = {{"N", ColumnType::Int}};
  for (const GrowthCase& c : cases) {
    std::string source = "A,B,N\n";
    Rows expected;
    const int rows = 1500 + c.later_rows;
    for (int i = 0; i < rows; ++i) {
      const std::size_t length = i < 1500 ? c.first_length : c.later_length;
      const std::string a = std::string(length, 'a') + std::to_string(i % 10);
      // B is missing when the length is 0 and otherwise holds q,"i, so the quoted column changes
      // along with the plain one.
      const std::string b = length == 0 ? std::string() : "q,\"" + std::to_string(i);
      source += a + "," + (b.empty() ? "" : "\"q,\"\"" + std::to_string(i) + "\"");
      source += "," + std::to_string(i) + "\n";
      expected.push_back({a, b.empty() ? CsvCell() : CsvCell(b), std::to_string(i)});
    }
    const auto columns = read_csv_columns(source, false);
    ASSERT_TRUE(columns.has_value()) << c.what;
    EXPECT_EQ(columns->rows, static_cast<std::uint64_t>(rows)) << c.what;
    EXPECT_EQ(csv_column_texts(*columns), expected) << c.what;
    const auto typed = read_csv_typed_columns(source, false, declared);
    ASSERT_TRUE(typed.has_value()) << c.what;
    ASSERT_FALSE(typed->conversion.has_value()) << c.what;
    const IntValues& numbers = typed->columns[2].ints();
    ASSERT_EQ(numbers.size(), static_cast<std::uint64_t>(rows)) << c.what;
    for (int i = 0; i < rows; ++i) {
      // N holds its own row number, so a lost or repeated row shows at once. ASSERT stops at the
      // first wrong row instead of reporting up to 61'500 of them.
      ASSERT_EQ(numbers.values[static_cast<std::size_t>(i)], i) << c.what << " row " << i;
    }
  }
}

TEST(CsvSourceTest, ShortFieldsCopiedWithTheirNeighboursKeepOnlyTheirOwnBytes) {
  // Fields of every length up to past the copy width, bare and quoted, in
  // columns past their sampled sizes and up to the last byte of the text:
  // the columns must hold exactly the cells the row road reads.
  std::string source = "A,B,C\n";
  // A runs through lengths 0 to 18 and C through 0 to 17, out of step with each other. A's letter
  // changes with the row, so bytes left over from a neighbouring field would differ from the right
  // ones.
  for (int i = 0; i < 2500; ++i) {
    const std::string a(static_cast<std::size_t>(i % 19), static_cast<char>('a' + i % 26));
    // Scatters up to five digits over the rows; the largest product, 2499 × 7919, is below 20
    // million and fits an int.
    const std::string b = std::to_string(i * 7919 % 100000);
    const std::string c(static_cast<std::size_t>((i * 5) % 18), 'c');
    // Every third B is quoted and ends in a doubled quote: "7919""" would read as 7919 and one
    // quote character.
    source += a + "," + (i % 3 == 0 ? "\"" + b + "\"\"\"" : b) + "," + c + "\n";
  }
  // One-byte fields and no line feed, so the last field is also the last byte of the source and
  // nothing may be read beyond it.
  source += "z,y,x";
  const auto rows = read_csv_table(source, false);
  ASSERT_TRUE(rows.has_value());
  const auto columns = read_csv_columns(source, false);
  ASSERT_TRUE(columns.has_value());
  EXPECT_EQ(csv_column_texts(*columns), rows->rows);
}

TEST(CsvSourceTest, RefusesTheFieldBudget) {
  // 1024 commas make 1025 empty names. The budget must be reported and not the empty names, so the
  // count is checked before the names are.
  const auto wide = read_csv_table("A\n" + std::string(1024, ','), false);
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error(), CsvReadError(LimitExceeded{"columns", 1024, 1025}));
  // Exactly 1024 fields are still accepted, so the limit is inclusive.
  EXPECT_TRUE(read_csv_table(header_of(1024), false).has_value());
}

TEST(CsvSourceTest, PartitionsReadBackAnyRowRange) {
  std::string source =
      "\xEF\xBB\xBF"
      "A,B\n";
  for (int i = 0; i < 25; ++i) {
    // Row 7 holds a carriage return and line feed inside quotes, so a scan that looked for line
    // ends alone would count an extra row and shift each range after it.
    source += std::to_string(i) + (i == 7 ? ",\"x\r\ny\r\"\r\n" : ",b\n");
  }
  const auto index = scan_csv_partitions(source, true, 10);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->row_count, 25u);
  // 25 rows in tens give three partitions of 10, 10 and 5 rows, and four offsets: each start and
  // the end of the last.
  ASSERT_EQ(index->offsets.size(), 4u);
  // Offsets are counted from behind the three-byte mark, not from the start of the source.
  EXPECT_EQ(index->offsets.back(), source.size() - 3);

  const auto whole = read_csv_table(source, true);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->rows[7][1], CsvCell("x\r\ny\r"));
  // The ranges include whole partitions, an empty range, one inside a partition and ones that
  // cross a boundary, such as 5 to 17.
  for (const auto& [first, end] : std::vector<std::pair<int, int>>{
           {0, 10}, {10, 20}, {20, 25}, {5, 5}, {5, 17}, {7, 8}, {19, 25}, {0, 25}}) {
    const auto rows = read_csv_partition(*index, source, true, first, end);
    ASSERT_TRUE(rows.has_value()) << first << ".." << end;
    EXPECT_EQ(rows->names, whole->names);
    EXPECT_EQ(rows->rows, Rows(whole->rows.begin() + first, whole->rows.begin() + end))
        << first << ".." << end;
    // The same rows must come from the text kept in the index, without the source being passed
    // again.
    const auto from_text = read_csv_rows(*index, index->text, 0, first, end);
    ASSERT_TRUE(from_text.has_value());
    EXPECT_EQ(from_text->rows, rows->rows);
  }
}

// A stop the thread's poll asks for ends the whole read and the partition
// scan of a large source after a block of rows, with what was read so far;
// without one they read every row.
TEST(CsvSourceTest, AStopEndsALargeReadAfterABlockOfRows) {
  std::string source = "N,T\n";
  // Five blocks of rows leave plenty unread after an early stop, so the short counts cannot be
  // mistaken for the end of the source.
  const std::uint64_t rows = 5 * kStopPollRows;
  for (std::uint64_t i = 0; i < rows; ++i) source += std::to_string(i) + ",t\n";
  const std::vector<DeclaredColumn> declared{{"N", ColumnType::Int}};
  for (const std::uint64_t answers : {std::uint64_t{1}, std::uint64_t{1'000}}) {
    testing::CountingStopPoll poll(answers + 1);
    // The scope is declared after the poll and so ends before it in each round; the poll is not
    // destroyed while the scope still refers to it.
    const StopPollScope scope(&poll);
    const bool stops = answers == 1;
    const auto typed = read_csv_typed_columns(source, false, declared);
    ASSERT_TRUE(typed.has_value());
    // The counts fall one row short of two blocks here and two rows short for the scan below. They
    // follow from where each function asks the poll, so moving that question changes them.
    EXPECT_EQ(typed->rows, stops ? 2 * kStopPollRows - 1 : rows);
    // An early stop must leave the column and the reported row count in step.
    EXPECT_EQ(typed->columns[0].size(), typed->rows);
    // Set back so that the scan starts from the same count as the typed read did.
    poll.asked = 0;
    const auto index = scan_csv_partitions(source, false, 1'000);
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->row_count, stops ? 2 * kStopPollRows - 2 : rows);
  }
}

// Whatever the CSV writer writes, every road of the reader reads back:
// texts holding carriage returns, line feeds, quotes and commas included.
TEST(CsvSourceTest, ReadsBackWhatTheWriterWrites) {
  const std::vector<std::string> texts = {"\r",    "a\rb",  "\r\n", "\n\r",      "x\r\"y\"\r",
                                          "a,\rb", "plain", "\"",   "line\nfeed"};
  RowTable table{{{"T", ColumnType::Str}, {"N", ColumnType::Str}}, {}};
  Rows expected;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Rows 1, 4 and 7 get a missing second cell, so gaps stand between texts that need quoting.
    const bool missing = i % 3 == 1;
    const OwnedCell second = missing ? OwnedCell{Missing{}} : OwnedCell{texts[i]};
    table.rows.push_back({OwnedCell{texts[i]}, second});
    expected.push_back({texts[i], missing ? CsvCell() : CsvCell(texts[i])});
  }
  // Selects both columns in their own order, which keeps the header as T,N.
  const std::vector<std::uint64_t> selection = {0, 1};
  const auto written = write_csv_rows(table, selection, std::nullopt);
  ASSERT_TRUE(written.has_value());

  const auto rows = read_csv_table(*written, false);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->names, (std::vector<std::string>{"T", "N"}));
  EXPECT_EQ(rows->rows, expected);
  const auto columns = read_csv_columns(*written, false);
  ASSERT_TRUE(columns.has_value());
  EXPECT_EQ(csv_column_texts(*columns), expected);
  const auto index = scan_csv_partitions(*written, false, 2);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->row_count, texts.size());
  for (std::size_t first = 0; first < texts.size(); first += 2) {
    // Nine texts in partitions of two leave a last partition of one row, so the end has to be
    // capped.
    const std::size_t end = std::min<std::size_t>(first + 2, texts.size());
    const auto part = read_csv_partition(*index, *written, false, first, end);
    ASSERT_TRUE(part.has_value()) << first;
    EXPECT_EQ(part->rows, Rows(expected.begin() + static_cast<std::ptrdiff_t>(first),
                               expected.begin() + static_cast<std::ptrdiff_t>(end)))
        << first;
  }
}

// The partitioned road reads in one pass what the whole read reads, one
// partition at a time, and any range of rows again from the index.
TEST(CsvSourceTest, TypedPartitionsHoldTheWholeReadsColumns) {
  const std::vector<DeclaredColumn> declared = {{"N", ColumnType::Int}, {"X", ColumnType::Float}};
  std::string source = "S,N,X\n";
  for (int i = 0; i < 23; ++i) {
    // Row 7 reads as a,"b, and N is missing in rows 0, 5, 10, 15 and 20, so the quoted row,
    // missing cells and plain rows are spread over the partitions.
    source += (i == 7 ? std::string("\"a,\"\"b\"") : "s" + std::to_string(i)) + "," +
              (i % 5 == 0 ? "" : std::to_string(i)) + "," + std::to_string(i) + ".5\n";
  }
  const auto whole = read_csv_typed_columns(source, false, declared);
  ASSERT_TRUE(whole.has_value());
  // Row r of a part is held against row first + r of the whole read, so it serves both for the
  // partitions handed to the sink and for the ranges read later.
  const auto same_cells = [&](const std::vector<TableColumn>& columns, std::uint64_t rows,
                              std::uint64_t first) {
    ASSERT_EQ(columns.size(), 3u);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      ASSERT_EQ(columns[c].kind(), whole->columns[c].kind());
      ASSERT_EQ(columns[c].size(), rows) << first;
      for (std::uint64_t r = 0; r < rows; ++r) {
        EXPECT_EQ(read_column_entry(columns[c], r), read_column_entry(whole->columns[c], first + r))
            << first + r << "," << c;
      }
    }
  };
  std::vector<std::uint64_t> firsts;
  // Runs during the scan, once for each partition; answering true asks for the next one.
  const CsvPartitionSink sink = [&](CsvTypedColumns&& part, std::uint64_t first) {
    firsts.push_back(first);
    EXPECT_EQ(part.names, whole->names);
    same_cells(part.columns, part.rows, first);
    return true;
  };
  const auto scan = scan_csv_typed_partitions(source, false, declared, 10, sink);
  ASSERT_TRUE(scan.has_value());
  // 23 rows in tens: the last partition starts at 20 and holds three rows.
  EXPECT_EQ(firsts, (std::vector<std::uint64_t>{0, 10, 20}));
  EXPECT_FALSE(scan->conversion.has_value());
  const auto index = scan_csv_partitions(source, false, 10);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(scan->index.names, index->names);
  // The one-pass scan must build the same index as the plain scan, since the reads below rely on
  // its offsets.
  EXPECT_EQ(scan->index.offsets, index->offsets);
  EXPECT_EQ(scan->index.row_count, 23u);
  for (const auto& [first, end] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {0, 10}, {3, 17}, {20, 23}, {5, 5}, {0, 23}, {9, 10}}) {
    const auto range = read_csv_typed_rows(scan->index, source, false, declared, first, end);
    ASSERT_TRUE(range.has_value()) << first;
    EXPECT_EQ(range->rows, end - first);
    same_cells(range->columns, end - first, first);
  }
}

// What the one pass hands on and reports: the faults of the checking scan
// before any conversion failure, and no partition from the first one that
// fails to convert, nor under a refused header.
TEST(CsvSourceTest, TypedPartitionsStopWhereTheScanAndTheConversionStop) {
  const std::vector<DeclaredColumn> declared = {{"N", ColumnType::Int}};
  // `handed` lists the first row of each partition the sink received, in order; partitions here
  // hold one row.
  struct Case {
    const char* what;
    std::string source;
    std::vector<std::uint64_t> handed;
    std::optional<CsvCellFailure> conversion;
    std::optional<CsvReadError> fault;
  };
  // The failing x is reported at row 1 although it is the first row of its own partition, so rows
  // are counted over the whole source. In the width case partition 0 has already been handed on
  // when record 4 refuses the scan: whoever writes a sink must be ready to drop what it took if
  // the scan fails in the end.
  const std::vector<Case> cases = {
      {"a conversion failure in the second partition", "N,X\n1,a\nx,b\n2,c\n", {0},
       CsvCellFailure{1, 0, "x"}, std::nullopt},
      {"a width fault after it wins", "N,X\n1,a\nx,b\n2\n", {0}, std::nullopt,
       fault(CsvErrorKind::RecordWidth, 4, 2)},
      {"a syntax fault after it wins", "N,X\nx,a\n2,\"\n", {}, std::nullopt,
       fault(CsvErrorKind::QuoteUnterminated, 3, 2)},
      {"a repeated header name", "N,N\n1,2\n", {}, std::nullopt,
       fault(CsvErrorKind::FieldNameDuplicate, 1, FieldRef{std::string("N")})},
      {"no data rows: one empty partition", "N,X\n", {0}, std::nullopt, std::nullopt},
      {"rows up to a partition's end", "N,X\n1,a\n2,b\n", {0, 1}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> handed;
    const CsvPartitionSink sink = [&](CsvTypedColumns&&, std::uint64_t first) {
      handed.push_back(first);
      return true;
    };
    const auto scan = scan_csv_typed_partitions(c.source, false, declared, 1, sink);
    // Checked before the fault is, because it applies to refused scans too.
    EXPECT_EQ(handed, c.handed) << c.what;
    if (c.fault) {
      ASSERT_FALSE(scan.has_value()) << c.what;
      EXPECT_EQ(scan.error(), *c.fault) << c.what;
      continue;
    }
    ASSERT_TRUE(scan.has_value()) << c.what;
    EXPECT_EQ(scan->conversion, c.conversion) << c.what;
  }
  // A sink that answers false gets no further partition; the scan goes on.
  int calls = 0;
  const CsvPartitionSink refusing = [&](CsvTypedColumns&&, std::uint64_t) {
    ++calls;
    return false;
  };
  const auto stopped = scan_csv_typed_partitions("N\n1\n2\n3\n", false, declared, 1, refusing);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(calls, 1);
  // The index still covers all three rows, so the rows the sink did not take can be read later by
  // range.
  EXPECT_EQ(stopped->index.row_count, 3u);
}

TEST(CsvSourceTest, PartitionEdges) {
  const auto header_only = scan_csv_partitions("A,B\n", false, 100);
  ASSERT_TRUE(header_only.has_value());
  EXPECT_EQ(header_only->row_count, 0u);
  // With no rows there is still one partition, which starts and ends at byte 4, just behind the
  // header. Two offsets are therefore the least an index holds here.
  EXPECT_EQ(header_only->offsets, (std::vector<std::uint64_t>{4, 4}));

  std::string exact = "A\n";
  for (int i = 0; i < 200; ++i) exact += "1\n";
  const auto even = scan_csv_partitions(exact, false, 100);
  ASSERT_TRUE(even.has_value());
  // 200 rows fill two partitions exactly: starts at 2 and 202, end at 402. No empty third
  // partition is added.
  EXPECT_EQ(even->offsets.size(), 3u);
  EXPECT_EQ(even->offsets.back(), exact.size());

  // A width fault anywhere refuses the scan, though no rows are kept.
  const auto width = scan_csv_partitions("A,B\n1,2\n3\n", false, 1);
  ASSERT_FALSE(width.has_value());
  EXPECT_EQ(width.error(), fault(CsvErrorKind::RecordWidth, 3, 2));

  // Bytes changed since the scan are checked again as UTF-8, counted from
  // the partition's first byte.
  std::string source = "A,B\n1,2\n3,4\n";
  const auto index = scan_csv_partitions(source, false, 1);
  ASSERT_TRUE(index.has_value());
  // Byte 10 is the 4 in "3,4", the second field of the second row.
  source[10] = '\xFF';
  const auto changed = read_csv_partition(*index, source, false, 1, 2);
  ASSERT_FALSE(changed.has_value());
  // In the whole source this row would be record 3; counted from the partition, which has no
  // header of its own, it is record 1.
  EXPECT_EQ(changed.error(), fault(CsvErrorKind::InvalidText, 1, 2));
}

}  // namespace
}  // namespace quelt
