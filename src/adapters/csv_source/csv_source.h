// The CSV reader of tabular inputs: UTF-8 text, an optional byte-order mark
// that the input declares, one strict record grammar, a header of unique
// non-empty names and records of the header's width, under the table
// budgets. Cells are never typed here: each is absent or a non-empty text.
//
// Large inputs take a second road: one scan checks the whole source and
// records where every partition of `partition_rows` data rows begins, after
// which any range of rows can be parsed again from its own bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/column_table/columns.h"
#include "core/csv/typed_csv.h"
#include "core/limit_exceeded.h"
#include "core/source_declaration/source_decode_error.h"

namespace quelt {

// Absent (an empty field, bare or quoted) or a non-empty text.
using CsvCell = std::optional<std::string>;

// The header's names and the data rows, each with one cell per name.
struct CsvTable {
  std::vector<std::string> names;
  std::vector<std::vector<CsvCell>> rows;
};

// The same read column by column: one text column per name, an absent cell
// as a missing entry.
struct CsvColumns {
  std::vector<std::string> names;
  std::vector<Text> columns;
  std::uint64_t rows = 0;
};

// The first cell whose text does not take its column's declared type: its
// data row (from 0), its column and its text.
struct CsvCellFailure {
  std::uint64_t row = 0;
  std::size_t column = 0;
  std::string text;
  friend bool operator==(const CsvCellFailure&, const CsvCellFailure&) = default;
};

// The same read with the declared columns converted as they are read. A
// cell that does not convert ends the conversion: it is reported in
// `conversion`, and the columns then hold only the rows read before it.
// A column the caller left out of the read holds no entries.
struct CsvTypedColumns {
  std::vector<std::string> names;
  std::vector<TableColumn> columns;
  std::uint64_t rows = 0;
  std::optional<CsvCellFailure> conversion;
};

// Where a fault lies: the record counts from 1 (the header is record 1, and a
// record spanning lines through a quoted line feed counts once); the field
// counts from 1 within the record, or is the name for a repeated header name.
struct CsvPosition {
  std::uint64_t record = 1;
  FieldRef field = std::uint64_t{1};
  friend bool operator==(const CsvPosition&, const CsvPosition&) = default;
};

struct CsvFault {
  CsvErrorKind kind{};
  // Whether the input declares a byte-order mark; read for ByteOrderMark.
  bool declared = false;
  CsvPosition position;
  friend bool operator==(const CsvFault&, const CsvFault&) = default;
};

// A fault of the text, or a budget: "source_bytes", "columns", "table_rows"
// or "table_cells".
using CsvReadError = std::variant<CsvFault, LimitExceeded>;

// The checked layout of a scanned source. `offsets[k]` is the byte offset in
// the record text (the source after any byte-order mark) where data row
// k * partition_rows begins; the last offset is the text's length. `text`
// views the caller's source buffer, which must outlive the index.
struct CsvPartitionIndex {
  std::vector<std::string> names;
  std::vector<std::uint64_t> offsets;
  std::string_view text;
  std::uint64_t partition_rows = 1;
  std::uint64_t row_count = 0;
};

// The whole source as one table.
std::expected<CsvTable, CsvReadError> read_csv_table(std::string_view source, bool byte_order_mark);

// The whole source as text columns, with the faults and budgets of
// read_csv_table.
std::expected<CsvColumns, CsvReadError> read_csv_columns(std::string_view source,
                                                         bool byte_order_mark);

// The whole source as columns of the declared types: the first declaration
// of a header name gives its column's type, an undeclared column stays
// text. Faults and budgets are those of read_csv_table; a conversion
// failure is reported only when the text has none. Declared names the
// header lacks are the caller's to check.
//
// `kept`, when it holds a flag per header column, flags those to build; the others
// stay empty. Every record is still cut by the grammar and every declared
// column still converted, so a source fails exactly as it does read whole.
std::expected<CsvTypedColumns, CsvReadError> read_csv_typed_columns(
    std::string_view source, bool byte_order_mark, std::span<const DeclaredColumn> declared,
    const std::vector<bool>* kept = nullptr);

// Receives a partition's columns and its first data row; false stops the
// read storing further partitions.
using CsvPartitionSink = std::function<bool(CsvTypedColumns&& partition, std::uint64_t first_row)>;

// The partitioned road's checking scan and its decode in one pass over the
// text: the index of scan_csv_partitions, and the columns of every
// partition as read_csv_typed_columns converts them, handed to `sink` in
// row order as each partition's last record is read, one partition held at
// a time. Faults and budgets are those of scan_csv_partitions, reported
// before any conversion failure; the first cell that does not convert is
// `conversion`, and neither its partition nor any later one reaches the
// sink, nor any partition once the header is refused or a record is of
// another width. `kept` flags the columns to build as read_csv_typed_columns
// takes it.
struct CsvTypedScan {
  CsvPartitionIndex index;
  std::optional<CsvCellFailure> conversion;
};
std::expected<CsvTypedScan, CsvReadError> scan_csv_typed_partitions(
    std::string_view source, bool byte_order_mark, std::span<const DeclaredColumn> declared,
    std::uint64_t partition_rows, const CsvPartitionSink& sink,
    const std::vector<bool>* kept = nullptr);

// Data rows [first_row, end_row) of a scanned source as columns of the
// declared types, read from the bytes of the partitions that cover them.
// `conversion` as read_csv_typed_columns reports it, its row counted from
// first_row; `kept` as read_csv_typed_columns takes it.
std::expected<CsvTypedColumns, CsvReadError> read_csv_typed_rows(
    const CsvPartitionIndex& index, std::string_view source, bool byte_order_mark,
    std::span<const DeclaredColumn> declared, std::uint64_t first_row, std::uint64_t end_row,
    const std::vector<bool>* kept = nullptr);

// A row table as text columns.
CsvColumns csv_columns_of_rows(CsvTable&& table);

// The checking scan of the partitioned road; `partition_rows` is above 0.
// The row and cell budgets bind each partition, the byte and column budgets
// the whole source.
std::expected<CsvPartitionIndex, CsvReadError> scan_csv_partitions(std::string_view source,
                                                                   bool byte_order_mark,
                                                                   std::uint64_t partition_rows);

// Data rows [first_row, end_row) out of `text`, a slice of the index's
// record text whose first byte lies at offset `base` of it. Record numbers
// in faults match those of the scan.
std::expected<CsvTable, CsvReadError> read_csv_rows(const CsvPartitionIndex& index,
                                                    std::string_view text, std::uint64_t base,
                                                    std::uint64_t first_row, std::uint64_t end_row);

// The same over the source bytes as the caller holds them again: the byte
// range of the covering partitions is cut out and admitted as UTF-8 first.
std::expected<CsvTable, CsvReadError> read_csv_partition(const CsvPartitionIndex& index,
                                                         std::string_view source,
                                                         bool byte_order_mark,
                                                         std::uint64_t first_row,
                                                         std::uint64_t end_row);

// The [start, end) byte offsets of the record text that hold the whole
// partitions covering rows [first_row, end_row).
std::pair<std::uint64_t, std::uint64_t> csv_partition_byte_range(const CsvPartitionIndex& index,
                                                                 std::uint64_t first_row,
                                                                 std::uint64_t end_row);

}  // namespace quelt
