/*
 * Checks the Parquet writer from its smallest encoders up to whole files. The level and Thrift
 * encoders are compared with bytes worked out by hand, and one small file with a stored fixture.
 * Larger tables are read back and compared with text derived from the same table. The writer has
 * two entry points, one over column buffers with row ranges and one over rows, and several tests
 * require the same bytes or the same refusal from both. The remaining tests pin which error is
 * reported when input is bad.
 */
#include "adapters/parquet_artifact/parquet_artifact.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/parquet_artifact/encode/definition_levels.h"
#include "adapters/parquet_artifact/encode/thrift_compact.h"
#include "support/column_cells.h"
#include "support/output_tables.h"
#include "support/parquet_read_back.h"

namespace quelt {
namespace {

using testing::output_table_of;
using testing::row_table_of;
using testing::TestColumn;

// Takes ints because a braced list of char would reject values such as 0x80 as narrowing where
// char is signed.
std::string bytes_of(std::initializer_list<int> values) {
  std::string bytes;
  for (const int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// Gives the positions 0 to count - 1, which selects the columns in table order.
std::vector<std::uint64_t> every_column(std::size_t count) {
  std::vector<std::uint64_t> selection(count);
  std::iota(selection.begin(), selection.end(), 0);
  return selection;
}

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(QUELT_FIXTURES) + "/parquet_artifact/" + name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Each input byte is one level. A run header is a varint whose lowest bit tells the kind: set for
// bit-packed, with the number of groups of eight above it, clear for RLE, with the repeat count
// above it. So 1, 0, 1 gives header 1 * 2 + 1 = 0x03 and, lowest bit first, 0x05. A run of 1,024
// gives 2,048, which takes the two bytes 0x80 0x10.
TEST(ParquetDefinitionLevels, RunSplitting) {
  struct Case {
    const char* name;
    std::string levels;
    std::string expected;
  };
  std::string alternating_512;
  for (int level_idx = 0; level_idx < 512; ++level_idx) alternating_512.push_back(level_idx % 2 == 0);
  // 63 * 2 + 1 = 127 is the largest header that fits one varint byte. 512 levels make 64 groups,
  // so the last group needs a header of its own.
  std::string closed_run = bytes_of({0x7F});  // 63 groups
  closed_run += std::string(63, '\x55');
  closed_run += bytes_of({0x03, 0x55});  // the last 8 levels in a new run
  const std::vector<Case> cases = {
      {"1, 0, 1 form one bit-packed group", bytes_of({1, 0, 1}), bytes_of({0x03, 0x05})},
      {"1,024 present levels form one RLE run", std::string(1024, '\x01'),
       bytes_of({0x80, 0x10, 0x01})},
      {"ten present then one missing: two RLE runs", std::string(10, '\x01') + bytes_of({0}),
       bytes_of({0x14, 0x01, 0x02, 0x00})},
      {"a mixed group then a long repeat", bytes_of({0, 1, 0, 1, 0, 1, 0, 1}) + std::string(20, '\x01'),
       bytes_of({0x03, 0xAA, 0x28, 0x01})},
      {"a bit-packed run closes at 63 groups", alternating_512, closed_run},
      {"no levels, no bytes", "", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::string out;
    encode_definition_levels(test.levels, out);
    EXPECT_EQ(out, test.expected);
  }
}

TEST(ParquetThrift, CompactForms) {
  std::string out;
  ThriftCompactWriter thrift(out);
  // A short field header holds the id's distance from the previous field in its upper four bits
  // and the type in its lower four, so it reaches distances 1 to 15. Field 1 as i32 is 0x15.
  // Writing the fields in another order would change the headers, because each depends on the one
  // before.
  thrift.begin_struct();
  thrift.write_i32_field(1, -1);      // short header, zigzag 1
  thrift.write_i64_field(17, 64);     // delta 16: long header, id as zigzag
  thrift.write_bool_field(18, true);  // value in the header
  // A list of up to 14 elements keeps its size in the header byte; at 15 the upper bits become F
  // and the size follows as a varint, hence 0xF5 0x0F.
  thrift.write_thrift_list_field(19, ThriftType::I32, 15);  // long list header
  for (int value = 0; value < 15; ++value) thrift.write_i32(value);
  thrift.write_binary_field(2, "ab");  // id going down: long header
  thrift.end_struct();
  std::string expected = bytes_of({0x15, 0x01, 0x06, 0x22, 0x80, 0x01, 0x11, 0x19, 0xF5, 0x0F});
  // Zigzag maps a non-negative value to its double.
  for (int value = 0; value < 15; ++value) expected.push_back(static_cast<char>(value * 2));
  expected += bytes_of({0x08, 0x04, 0x02, 'a', 'b', 0x00});
  EXPECT_EQ(out, expected);
}

TEST(ParquetArtifact, SmallTableGolden) {
  const OutputTable table =
      output_table_of({{"n", ColumnType::Int, {std::int64_t{1}, Missing{}, std::int64_t{3}}}});
  const std::vector<std::uint64_t> selection = {0};
  const std::vector<RowRange> ranges = {{0, 3}};
  const auto artifact = write_parquet_artifact(table, selection, ranges);
  ASSERT_TRUE(artifact.has_value());
  const std::string& bytes = artifact->bytes;
  // The one column chunk: its page header, then the level length 2, the
  // levels 1, 0, 1 as one bit-packed group, and the two values.
  std::string page = bytes_of({0x15, 0x00, 0x15, 0x2C, 0x15, 0x2C, 0x2C, 0x15, 0x06, 0x15, 0x00,
                               0x15, 0x06, 0x15, 0x06, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x05});
  // Values are eight bytes each, little-endian, and the missing row stores none. The page body is
  // 4 + 2 + 16 = 22 bytes, which both size fields in the header carry as zigzag 0x2C, while the
  // value count of 3 (0x06) includes the missing row.
  page += bytes_of({1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(bytes.substr(0, 4), "PAR1");
  EXPECT_EQ(bytes.substr(4, page.size()), page);
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "PAR1");
  // There is one end per range, and the last one takes in the footer.
  EXPECT_EQ(artifact->chunk_ends, std::vector<std::uint64_t>{bytes.size()});
  // The whole file, footer included, is pinned byte for byte.
  EXPECT_EQ(bytes, read_fixture("int_1_missing_3.parquet"));
  QUELT_EXPECT_PARQUET_READS_BACK(
      bytes, testing::expected_parquet_read_back(table, selection, kParquetCreatedBy, 1024));
}

TEST(ParquetArtifact, ReadBackCellByCell) {
  // Every column type, missing cells, empty and non-ASCII texts, calendar
  // edges, 2,500 rows over uneven ranges: three row groups.
  std::mt19937_64 random(42);
  // `columns` and `kinds` run in parallel: the kind at each index must fit the column type there,
  // or the writer refuses the cell.
  std::vector<TestColumn> columns = {
      {"s", ColumnType::Str, {}},      {"i", ColumnType::Int, {}},
      {"f", ColumnType::Float, {}},    {"d", ColumnType::Date, {}},
      {"t", ColumnType::DateTime, {}}, {"é 名", ColumnType::Str, {}},
  };
  const std::vector<CellKind> kinds = {CellKind::Str,  CellKind::Int,      CellKind::Float,
                                       CellKind::Date, CellKind::DateTime, CellKind::Str};
  for (std::size_t column_idx = 0; column_idx < columns.size(); ++column_idx) {
    for (int row_idx = 0; row_idx < 2'500; ++row_idx) {
      columns[column_idx].cells.push_back(testing::random_cell(random, kinds[column_idx], 0));
    }
  }
  // Fixed cells replace random ones in the first three rows. One day and one second after 1970
  // encode as small nonzero numbers, and the years 1 and 9999 lie far to either side of that
  // start.
  columns[0].cells[0] = std::string("");
  columns[5].cells[0] = std::string("h\xC3\xA9llo \xF0\x9F\x98\x80");
  columns[1].cells[1] = std::int64_t{INT64_MIN};
  columns[2].cells[1] = -0.0;
  columns[3].cells[1] = CalendarDate{1970, 1, 2};
  columns[4].cells[1] = DateTime{CalendarDate{1970, 1, 1}, 0, 0, 1};
  columns[3].cells[2] = CalendarDate{1, 1, 1};
  columns[4].cells[2] = DateTime{CalendarDate{9999, 12, 31}, 23, 59, 59};
  const OutputTable table = output_table_of(columns);
  // The selection order is the order of columns in the file, so the column with the non-ASCII name
  // comes first.
  const std::vector<std::uint64_t> selection = {5, 0, 1, 2, 3, 4};
  const std::vector<RowRange> ranges = {{0, 1'000}, {1'000, 1'000}, {1'000, 2'500}};
  const auto artifact = write_parquet_artifact(table, selection, ranges);
  ASSERT_TRUE(artifact.has_value());
  // No group is flushed inside the first range; the last entry is the file.
  ASSERT_EQ(artifact->chunk_ends.size(), 3u);
  // The first range brings 1,000 rows, fewer than the 1,024 of a row group, so only the four bytes
  // "PAR1" are out. The empty range repeats that end.
  EXPECT_EQ(artifact->chunk_ends[0], 4u);
  EXPECT_EQ(artifact->chunk_ends[1], 4u);
  EXPECT_EQ(artifact->chunk_ends[2], artifact->bytes.size());
  // The row-by-row entry point writes the same file.
  const auto rows = write_parquet_rows(row_table_of(columns), selection);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, artifact->bytes);
  QUELT_EXPECT_PARQUET_READS_BACK(
      artifact->bytes, testing::expected_parquet_read_back(table, selection, kParquetCreatedBy, 1024));
}

TEST(ParquetArtifact, RowGroupsOfExactly1024Rows) {
  std::vector<OwnedCell> cells;
  // 1,025 rows are one more than a full group, so a second group with a single row must follow.
  for (std::int64_t value = 0; value < 1'025; ++value) cells.push_back(value);
  const OutputTable table = output_table_of({{"n", ColumnType::Int, cells}});
  const std::vector<std::uint64_t> selection = {0};
  const std::vector<RowRange> ranges = {{0, 1'025}};
  const auto artifact = write_parquet_artifact(table, selection, ranges);
  ASSERT_TRUE(artifact.has_value());
  QUELT_EXPECT_PARQUET_READS_BACK(
      artifact->bytes, testing::expected_parquet_read_back(table, selection, kParquetCreatedBy, 1024));

  // A table without rows: the schema, no row groups, a row count of 0.
  const OutputTable empty = output_table_of({{"n", ColumnType::Int, {}}});
  const std::vector<RowRange> one_empty = {{0, 0}};
  const auto header_only = write_parquet_artifact(empty, selection, one_empty);
  ASSERT_TRUE(header_only.has_value());
  QUELT_EXPECT_PARQUET_READS_BACK(header_only->bytes,
                                  "num_rows 0\ncreated_by quelt-core version 55.2.0\n"
                                  "column n INT64 - -\n");
}

// One refused call. `selection` holds column positions in the table, `ranges` are half-open row
// ranges, and `expected` is compared whole, including the numbers an error carries.
struct ParquetRefusalCase {
  const char* name;
  std::vector<std::uint64_t> selection;
  std::vector<RowRange> ranges;
  ParquetArtifactError expected;
};

TEST(ParquetArtifact, Refusals) {
  // Each wrongly typed cell sits in row 1, after a good or missing one, so the refusal has to come
  // from reading the cells and not just the first row.
  const OutputTable table = output_table_of({
      {"i", ColumnType::Int, {std::int64_t{1}, 2.5}},
      {"b", ColumnType::Str, {Missing{}, true}},
      {"d", ColumnType::Date, {Missing{}, DateTime{}}},
      {"s", ColumnType::Str, {std::string("a"), Missing{}}},
  });
  // OutOfBounds carries row and column: {2, 3} is the first row past the two present, in table
  // column 3, although that column is at position 0 of the selection. The range of 10,000,001 rows
  // also runs past the table, yet the row limit is reported, so that check comes before the cells
  // are read.
  const std::vector<ParquetRefusalCase> cases = {
      {"an empty selection", {}, {{0, 2}}, InvalidSelection{}},
      {"a repeated position", {3, 3}, {{0, 2}}, InvalidSelection{}},
      {"a position outside the columns", {4}, {{0, 2}}, InvalidSelection{}},
      {"a float in an int column", {0}, {{0, 2}}, CellTypeMismatch{}},
      {"a Bool cell", {1}, {{0, 2}}, CellTypeMismatch{}},
      {"a date-time in a date column", {2}, {{0, 2}}, CellTypeMismatch{}},
      {"missing cells are always accepted; a read past the rows", {3}, {{0, 3}}, OutOfBounds{2, 3}},
      {"a range of 10,000,001 rows", {3}, {{0, 10'000'001}},
       LimitExceeded{"table_rows", 10'000'000, 10'000'001}},
  };
  for (const ParquetRefusalCase& test : cases) {
    SCOPED_TRACE(test.name);
    const auto artifact = write_parquet_artifact(table, test.selection, test.ranges);
    ASSERT_FALSE(artifact.has_value());
    EXPECT_EQ(artifact.error(), test.expected);
  }
  // One column over the limit of 1,024, without any rows; both entry points must give the same
  // error.
  std::vector<TestColumn> wide(1'025, TestColumn{"c", ColumnType::Int, {}});
  const std::vector<RowRange> one_empty = {{0, 0}};
  EXPECT_EQ(write_parquet_artifact(output_table_of(wide), every_column(1'025), one_empty).error(),
            ParquetArtifactError(LimitExceeded{"columns", 1'024, 1'025}));
  EXPECT_EQ(write_parquet_rows(row_table_of(wide), every_column(1'025)).error(),
            ParquetArtifactError(LimitExceeded{"columns", 1'024, 1'025}));
}

TEST(ParquetArtifact, PagesBeyondTheirSizeFieldsAreRefused) {
  // The page header holds sizes as signed 32-bit fields: a larger page is
  // refused before it is encoded rather than written as a corrupt file.
  EXPECT_EQ(parquet_page_size_refusal(2'147'483'647), std::nullopt);
  // The bound is 2^31 - 1. The check takes only a size, so neither side of it needs a page of 2
  // GiB in memory.
  EXPECT_EQ(parquet_page_size_refusal(2'147'483'648),
            (LimitExceeded{"output_bytes", 2'147'483'647, 2'147'483'648}));
}

TEST(ParquetArtifact, ColumnsReadWholeWriteTheBytesOfTheCellReader) {
  // 2,600 rows fill two groups of 1,024 and leave 552. The range ending at 700 stops inside the
  // first group, so the writer must carry a partly filled group into a later range.
  const std::vector<TestColumn> columns = testing::varied_output_columns(2'600, 11);
  const OutputTable table = output_table_of(columns);
  const RowTable rows = row_table_of(columns);
  // Ranges that end inside row groups, one of them empty.
  const std::vector<RowRange> ranges = {{0, 700}, {700, 700}, {700, 2'600}};
  // The second selection leaves columns out and changes their order, so positions in the selection
  // and in the table differ.
  for (const std::vector<std::uint64_t>& selection :
       {every_column(columns.size()), std::vector<std::uint64_t>{4, 0, 2}}) {
    auto whole = write_parquet_artifact(table, selection, ranges);
    auto by_cell = write_parquet_rows(rows, selection);
    ASSERT_TRUE(whole.has_value());
    ASSERT_TRUE(by_cell.has_value());
    EXPECT_EQ(whole->bytes, *by_cell);
  }
}

TEST(ParquetArtifact, ColumnsReadWholeRefuseTheFirstBadCellInRowOrder) {
  // The second column's buffer ends at row 1,100; the third holds a float
  // at row `bad`.
  for (const std::uint64_t bad : {std::uint64_t{1'050}, std::uint64_t{1'500}}) {
    std::vector<TestColumn> columns = {
        {"i", ColumnType::Int, {}}, {"s", ColumnType::Str, {}}, {"j", ColumnType::Int, {}}};
    for (std::uint64_t row = 0; row < 2'000; ++row) {
      columns[0].cells.push_back(static_cast<std::int64_t>(row));
      columns[1].cells.push_back(std::string("x"));
      columns[2].cells.push_back(row == bad ? OwnedCell(0.5) : OwnedCell(std::int64_t{1}));
    }
    OutputTable table = output_table_of(columns);
    truncate_column(table.buffers[1], 1'100);
    const std::vector<RowRange> ranges = {{0, 2'000}};
    const auto artifact = write_parquet_artifact(table, every_column(3), ranges);
    ASSERT_FALSE(artifact.has_value());
    // At 1,050 the float comes before row 1,100, so it wins although its column stands later. At
    // 1,500 the short buffer comes first and is reported as row 1,100, column 1.
    if (bad < 1'100) {
      EXPECT_EQ(artifact.error(), ParquetArtifactError(CellTypeMismatch{}));
    } else {
      EXPECT_EQ(artifact.error(), ParquetArtifactError(OutOfBounds{1'100, 1}));
    }
  }
}

}  // namespace
}  // namespace quelt
