// What the CSV writer's record writer and the rest of the writer share: the
// quoting test, the budgeted append, and the record writer itself.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/csv_artifact/csv_artifact.h"
#include "adapters/csv_artifact/csv_artifact_internal.h"
#include "core/limit_exceeded.h"

namespace quelt {

// Whether a field must be quoted: it is empty, or holds a comma, a double
// quote, a carriage return or a line feed.
bool csv_needs_quotes(std::string_view text);

// The refusal of `added` more bytes after `length` bytes of output.
LimitExceeded csv_output_refusal(std::uint64_t length, std::uint64_t added);

// Appends the bytes under the output budget.
std::expected<void, LimitExceeded> append_csv_bytes(std::string& out, std::string_view bytes);

// Writes the records of one CSV file after its header. One writer serves all
// the row ranges of a file: its stop poll keeps one pace across them, and
// the scratch of its batches is kept.
class CsvRecordWriter {
 public:
  CsvRecordWriter(std::string& out, std::span<const std::uint64_t> selection,
                  std::vector<bool> float_columns, CsvFloatForm& form);
  CsvRecordWriter(const CsvRecordWriter&) = delete;
  CsvRecordWriter& operator=(const CsvRecordWriter&) = delete;
  ~CsvRecordWriter();

  // Rows [start, end) of a table held row by row, cell by cell.
  std::expected<void, CsvArtifactError> write_row_table_rows(const RowTable& table,
                                                             std::uint64_t start,
                                                             std::uint64_t end);

  // Rows [start, end) of an output table, read from the columns' typed
  // storage.
  std::expected<void, CsvArtifactError> write_table_rows(
      const std::vector<CsvColumnSource>& sources, std::uint64_t table_rows, std::uint64_t start,
      std::uint64_t end);

 private:
  class Records;
  std::unique_ptr<Records> records_;
};

}  // namespace quelt
