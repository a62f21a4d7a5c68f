/*
 * Checks that scanning a source in partitions gives the same table as decoding it whole.
 * scan_source_partitions hands partition tables to a sink and returns a variant: a SourceScan, or
 * the reason there is none. The SourceScan then goes to decode_source_partition with a row range,
 * and the cells that come back are compared with the whole decode or with known values. Ranges are
 * half-open and count rows from zero, while ordinals count from one. CSV and Parquet inputs are
 * covered, along with inputs that must be refused.
 */
#include "adapters/source_decoding/partition_scan.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/column_table/column_table_build.h"
#include "support/fake_format_readers.h"

namespace quelt {
namespace {

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The default ordinal SEQ adds a third column after ID and N. Pass std::nullopt to get the two
// file columns alone, or "ID" to make the ordinal collide with a column of the file. Only N has a
// declared type, so ID stays text.
SourceDeclaration scanned_input(FileFormat format, std::optional<std::string> ordinal = "SEQ") {
  SourceDeclaration d;
  d.name = "LB";
  d.path = "lb";
  d.format = format;
  d.types = {{"N", ColumnType::Int}};
  d.ordinal = std::move(ordinal);
  return d;
}

// Row i holds r{i} and i, so a cell tells which row it came from: zero-based row 7 reads "r7,7".
// With no rows only the header line is left.
std::string csv_of_rows(int rows) {
  std::string text = "ID,N\n";
  for (int i = 0; i < rows; ++i) text += fmt::format("r{},{}\n", i, i);
  return text;
}

// Keeps what the sink receives in call order. An empty partition adds to first_rows but not to
// first_ordinals, so the two vectors can differ in length.
struct SinkLog {
  std::vector<std::uint64_t> first_rows;
  std::vector<std::int64_t> first_ordinals;
  // The callable captures this, so the log must stay alive and in place until the scan has
  // returned.
  PartitionTableSink sink() {
    return [this](const ColumnTable& table, std::uint64_t first_row) {
      first_rows.push_back(first_row);
      if (table.rows() > 0) {
        // Column 2 is the ordinal, behind ID and N. std::get throws on another kind of cell, so
        // this sink fits only inputs whose ordinal stands there.
        first_ordinals.push_back(std::get<std::int64_t>(read_table_cell(table, 0, 2).value()));
      }
    };
  }
};

TEST(PartitionScanTest, CutsCsvIntoPartitionsWithRunningOrdinals) {
  testing::FakeFormatReaders readers;
  // Cases around a partition size of 100: an input without rows still has one partition {0, 0},
  // 200 rows fill two with no empty one behind them, and the 201st row opens a third.
  const std::vector<std::pair<int, Ranges>> cases = {
      {0, {{0, 0}}},
      {200, {{0, 100}, {100, 200}}},
      {201, {{0, 100}, {100, 200}, {200, 201}}},
  };
  for (const auto& [rows, ranges] : cases) {
    SinkLog log;
    const std::string bytes = csv_of_rows(rows);
    const ScanOutcome outcome = scan_source_partitions(scanned_input(FileFormat::Csv), bytes, false,
                                                       nullptr, 100, log.sink(), readers);
    ASSERT_TRUE(std::holds_alternative<SourceScan>(outcome)) << rows;
    const SourceScan& scan = std::get<SourceScan>(outcome);
    EXPECT_EQ(scan.partitions, ranges) << rows;
    EXPECT_EQ(scan.row_count, std::uint64_t(rows));
    // ID, N and SEQ, also when the input has no rows.
    EXPECT_EQ(scan.columns.size(), 3u);
    EXPECT_EQ(log.first_rows.size(), ranges.size());
    // The second partition starts at row 100, so its first ordinal is 100 + 1 = 101 and the count
    // does not restart. The guard is needed because the empty input has no second entry to index.
    if (rows > 100) {
      EXPECT_EQ(log.first_ordinals[1], 101);
    }
  }
}

TEST(PartitionScanTest, DecodesAnyRangeAsTheWholeDecodeWould) {
  testing::FakeFormatReaders readers;
  const std::string bytes = csv_of_rows(25);
  SinkLog log;
  const ScanOutcome outcome = scan_source_partitions(scanned_input(FileFormat::Csv), bytes, false,
                                                     nullptr, 10, log.sink(), readers);
  const SourceScan& scan = std::get<SourceScan>(outcome);
  const auto whole =
      decode_tabular_source(scanned_input(FileFormat::Csv), bytes, false, nullptr, readers);
  ASSERT_TRUE(whole.has_value());
  // The partitions are {0, 10}, {10, 20} and {20, 25}. The ranges take the whole input, a piece
  // across the first two partitions, exactly one partition, the last row alone, and no rows, which
  // must succeed with an empty table.
  for (const auto& [first, end] : Ranges{{0, 25}, {3, 17}, {10, 20}, {24, 25}, {5, 5}}) {
    const auto part = decode_source_partition(scan, bytes, first, end, readers);
    ASSERT_TRUE(part.has_value()) << first;
    ASSERT_EQ(part->rows(), end - first);
    for (std::uint64_t row = first; row < end; ++row) {
      for (std::uint64_t column = 0; column < 3; ++column) {
        // A part numbers its rows from zero: input row 12 is row 9 of the range that starts at 3.
        // Column 2 is compared too, so ordinals must keep their position in the whole input.
        EXPECT_EQ(read_table_cell(*part, row - first, column).value(),
                  read_table_cell(*whole, row, column).value());
      }
    }
  }
}

// Columns the caller does not read are left out of every partition, kept or
// read again, and come back as the whole decode has them once one is read;
// a cell of a column left out still fails the scan where it does not convert.
TEST(PartitionScanTest, LeavesUnreadColumnsOutAndReadsThemAgainWhenRead) {
  testing::FakeFormatReaders readers;
  const SourceDeclaration input = scanned_input(FileFormat::Csv, std::nullopt);
  const std::string bytes = csv_of_rows(25);
  // One entry per column in table order: ID is not read, N is.
  const std::vector<bool> read_n_only = {false, true};
  std::vector<std::uint64_t> released_in_sink;
  const PartitionTableSink sink = [&](const ColumnTable& table, std::uint64_t) {
    // Counted while the sink runs, so it shows that the column is already released when a
    // partition is handed over.
    released_in_sink.push_back(table.released_columns());
  };
  const ScanOutcome outcome =
      scan_source_partitions(input, bytes, false, nullptr, 10, sink, readers, &read_n_only);
  ASSERT_TRUE(std::holds_alternative<SourceScan>(outcome));
  const SourceScan& scan = std::get<SourceScan>(outcome);
  // 25 rows in tens make three partitions, each with ID alone released.
  EXPECT_EQ(released_in_sink, (std::vector<std::uint64_t>{1, 1, 1}));
  const auto whole = decode_tabular_source(input, bytes, false, nullptr, readers);
  ASSERT_TRUE(whole.has_value());
  for (const auto& [first, end] : Ranges{{0, 10}, {3, 7}, {5, 17}, {20, 25}}) {
    const auto part = decode_source_partition(scan, bytes, first, end, readers);
    ASSERT_TRUE(part.has_value()) << first;
    // This holds for every range, although the ranges before it have read ID: each part starts
    // with the column released again.
    EXPECT_EQ(part->released_columns(), 1u) << first;
    for (std::uint64_t row = first; row < end; ++row) {
      EXPECT_EQ(read_table_cell(*part, row - first, 1).value(),
                read_table_cell(*whole, row, 1).value());
      // Reading the released column brings it back, which is why the count is 1 before the loop
      // and 0 after it. A read of ID placed above the first count check would make that check
      // fail.
      EXPECT_EQ(read_table_cell(*part, row - first, 0).value(),
                read_table_cell(*whole, row, 0).value());
    }
    EXPECT_EQ(part->released_columns(), 0u) << first;
  }

  // N is now the column left out, and its second value x is no Int.
  const std::vector<bool> read_id_only = {true, false};
  const ScanOutcome bad = scan_source_partitions(input, "ID,N\na,1\nb,x\n", false, nullptr, 10,
                                                 sink, readers, &read_id_only);
  ASSERT_TRUE(std::holds_alternative<scan_outcome::Failed>(bad));
  EXPECT_TRUE(std::holds_alternative<source_decode_failure::Types>(
      std::get<scan_outcome::Failed>(bad).failure));
}

// Every kind of column with missing entries: texts, integers, floats,
// dates and date-times, one row in three or four missing.
std::string csv_of_kinds(int rows) {
  std::string text = "ID,N,F,D,T\n";
  for (int i = 0; i < rows; ++i) {
    // The gaps fall on different rows for different columns. Row 0 becomes "r0,0,0.5,," and row 5
    // becomes ",,5.5,2024-03-06,2024-03-01T10:05:00". The day wraps within 1 to 9, but the minute
    // is i itself, so more than 60 rows would give times that do not exist.
    text += fmt::format("{},{},{},{},{}\n", i % 4 == 1 ? "" : fmt::format("r{}", i),
                        i % 3 == 2 ? "" : fmt::format("{}", i * 7),
                        i % 4 == 3 ? "" : fmt::format("{}.5", i),
                        i % 3 == 0 ? "" : fmt::format("2024-03-0{}", 1 + i % 9),
                        i % 4 == 0 ? "" : fmt::format("2024-03-01T10:{:02}:00", i));
  }
  return text;
}

// A range over held partitions is put together from their decoded columns,
// two, three or more of them, and one within a partition is sliced out of
// it: the bytes, blanked once the scan is done, are never read again. With
// an ordinal, its running positions come along; with a column left out, the
// range keeps it released.
TEST(PartitionScanTest, PutsRangesTogetherFromHeldPartitionsWithoutReadingTheBytesAgain) {
  testing::FakeFormatReaders readers;
  SourceDeclaration input = scanned_input(FileFormat::Csv);
  input.types = {{"N", ColumnType::Int},
                 {"F", ColumnType::Float},
                 {"D", ColumnType::Date},
                 {"T", ColumnType::DateTime}};
  SourceDeclaration no_ordinal = input;
  no_ordinal.ordinal.reset();
  // Covers the five file columns and no ordinal, so it is paired only with no_ordinal.
  const std::vector<bool> all_but_id = {false, true, true, true, true};
  // Points at the locals above, which outlive the loop. A null kept means that no column is left
  // out.
  struct Case {
    const char* name;
    const SourceDeclaration* input;
    const std::vector<bool>* kept;
  };
  for (const Case& c : {Case{"ordinal", &input, nullptr}, Case{"no ordinal", &no_ordinal, nullptr},
                        Case{"ID left out", &no_ordinal, &all_but_id}}) {
    // Built anew for each case, because the loop body overwrites it. The whole decode has to come
    // before that too, as it is the reference for the comparison.
    std::string bytes = csv_of_kinds(23);
    const auto whole = decode_tabular_source(*c.input, bytes, false, nullptr, readers);
    ASSERT_TRUE(whole.has_value()) << c.name;
    const ScanOutcome outcome = scan_source_partitions(*c.input, bytes, false, nullptr, 5,
                                                       PartitionTableSink([](auto&&, auto) {}),
                                                       readers, c.kept);
    ASSERT_TRUE(std::holds_alternative<SourceScan>(outcome)) << c.name;
    const SourceScan& scan = std::get<SourceScan>(outcome);
    // The length stays the same, so a range that went back to the text would find # signs in place
    // of values and differ from the reference.
    std::fill(bytes.begin(), bytes.end(), '#');
    // 23 rows in fives make five partitions, the last with three rows. {1, 4} lies within one, {3,
    // 8} touches two, {4, 11} three, {2, 18} four and {0, 23} all five.
    for (const auto& [first, end] :
         Ranges{{0, 5}, {1, 4}, {3, 8}, {4, 11}, {2, 18}, {8, 23}, {20, 23}, {0, 23}}) {
      const auto part = decode_source_partition(scan, bytes, first, end, readers);
      ASSERT_TRUE(part.has_value()) << c.name << " " << first << "-" << end;
      ASSERT_EQ(part->rows(), end - first);
      ASSERT_EQ(part->fields(), whole->fields());
      EXPECT_EQ(part->released_columns(), c.kept != nullptr ? 1u : 0u);
      // With ID left out the comparison starts at column 1, since ID is not held and the text it
      // came from is gone.
      for (std::uint64_t column = c.kept != nullptr ? 1 : 0; column < whole->fields().size();
           ++column) {
        for (std::uint64_t row = first; row < end; ++row) {
          EXPECT_EQ(read_table_cell(*part, row - first, column).value(),
                    read_table_cell(*whole, row, column).value())
              << c.name << " " << first << "-" << end << " row " << row << " column " << column;
        }
      }
    }
  }
}

TEST(PartitionScanTest, HoldsAdmissionFailuresAndFeedsNoFurtherPartition) {
  testing::FakeFormatReaders readers;
  SinkLog log;
  // The ordinal wants the name of a column in the file. That is found before the sink is called
  // even once, though 30 rows would fill three partitions.
  const ScanOutcome collision =
      scan_source_partitions(scanned_input(FileFormat::Csv, "ID"), csv_of_rows(30), false, nullptr,
                             10, log.sink(), readers);
  ASSERT_TRUE(std::holds_alternative<scan_outcome::Failed>(collision));
  EXPECT_TRUE(std::holds_alternative<source_decode_failure::Ordinal>(
      std::get<scan_outcome::Failed>(collision).failure));
  EXPECT_TRUE(log.first_rows.empty());

  const ScanOutcome syntax = scan_source_partitions(scanned_input(FileFormat::Csv), "ID,N\n1,x\n",
                                                    false, nullptr, 10, log.sink(), readers);
  ASSERT_TRUE(std::holds_alternative<scan_outcome::Failed>(syntax));
  // NotScannable is a variant apart from Failed, so a caller can tell an input that cannot be
  // scanned from one that was refused.
  EXPECT_TRUE(std::holds_alternative<scan_outcome::NotScannable>(scan_source_partitions(
      scanned_input(FileFormat::Xpt), "", false, nullptr, 10, log.sink(), readers)));
}

TEST(PartitionScanTest, ScansParquetThroughTheReader) {
  testing::FakeFormatReaders readers;
  // The writer's row groups hold 1,024 rows; partitions are whole row groups.
  std::vector<std::vector<OwnedCell>> rows;
  // N equals the zero-based row, so a value shows its position in the file.
  for (int i = 0; i < 2'500; ++i) rows.push_back({std::string("r"), std::int64_t{i}});
  const std::string file = testing::parquet_file_of(
      *build_column_table({{"ID", ColumnKind::Str}, {"N", ColumnKind::Int}}, rows));
  SinkLog log;
  const ScanOutcome outcome = scan_source_partitions(scanned_input(FileFormat::Parquet), file,
                                                     false, nullptr, 1'024, log.sink(), readers);
  ASSERT_TRUE(std::holds_alternative<SourceScan>(outcome));
  const SourceScan& scan = std::get<SourceScan>(outcome);
  // Two full row groups and the remaining 2,500 - 2,048 = 452 rows.
  EXPECT_EQ(scan.partitions, (Ranges{{0, 1'024}, {1'024, 2'048}, {2'048, 2'500}}));
  EXPECT_EQ(scan.row_count, 2'500u);
  EXPECT_EQ(log.first_ordinals, (std::vector<std::int64_t>{1, 1'025, 2'049}));
  const auto empty = decode_source_partition(scan, file, 5, 5, readers);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->rows(), 0u);
  const auto across = decode_source_partition(scan, file, 1'000, 1'100, readers);
  ASSERT_TRUE(across.has_value());
  EXPECT_EQ(across->rows(), 100u);
  // Row 30 of the range is file row 1,000 + 30 = 1,030. It lies past the boundary at 1,024, so the
  // value comes from the second row group.
  EXPECT_EQ(*read_table_cell(*across, 30, 1), CellRef{std::int64_t{1'030}});

  // Now the long ODM layout is asked for, and a file with only ID and N lacks its columns.
  const ScanOutcome layout = scan_source_partitions(scanned_input(FileFormat::Parquet), file, true,
                                                    nullptr, 10, log.sink(), readers);
  ASSERT_TRUE(std::holds_alternative<scan_outcome::Failed>(layout));
  // The pointer refers into layout and is null for another alternative, so it is checked before
  // its faults are read.
  const auto* faults = std::get_if<source_decode_failure::OdmLayout>(
      &std::get<scan_outcome::Failed>(layout).failure);
  ASSERT_NE(faults, nullptr);
  EXPECT_FALSE(faults->faults.empty());
}

}  // namespace
}  // namespace quelt
