/*
 * Reads a whole CSV text in one pass, filling a shared scan state with the header cells, the byte
 * offsets where partitions begin and, on request, the rows. The scan must run before header
 * admission, which takes the column names out of that state. A record of the wrong width doesn't
 * end the scan: its fault is held back, so grammar, limit and header name faults are reported
 * ahead of it.
 */
#include "adapters/csv_source/csv_record_scan.h"

#include <algorithm>

#include "adapters/csv_source/csv_record_grammar.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt {

namespace {

std::optional<CsvReadError> accept_csv_record(CsvScanState& state, std::string_view text,
                                              std::uint64_t record,
                                              const std::vector<CsvFieldView>& fields,
                                              std::uint64_t next_offset) {
  if (record == 1) {
    state.header = csv_record_cells(text, fields);
    state.offsets.push_back(next_offset);
    return std::nullopt;
  }
  // Both limits apply per partition, so the count restarts at each boundary; partition_rows must
  // not be zero.
  const std::uint64_t in_partition = state.rows_counted % state.partition_rows;
  const std::uint64_t width = state.header.size();
  if (in_partition >= kTableRowsLimit) {
    return csv_limit(kTableRowsResource, kTableRowsLimit, in_partition + 1);
  }
  // The width is at most 1,024 and the rows within a partition at most
  // 10,000,000, so the product cannot overflow.
  if ((in_partition + 1) * width > kTableCellsLimit) {
    return csv_limit(kTableCellsResource, kTableCellsLimit, (in_partition + 1) * width);
  }
  ++state.rows_counted;
  if (fields.size() != width) {
    if (!state.deferred) {
      // Names the first missing or surplus field: with width 3, a record of 2 fields gives 3 and
      // one of 5 gives 4.
      const std::uint64_t field = std::min<std::uint64_t>(width, fields.size()) + 1;
      state.deferred = CsvFault{CsvErrorKind::RecordWidth, false, CsvPosition{record, field}};
    }
  } else if (state.keep_rows && !state.deferred) {
    state.rows.push_back(csv_record_cells(text, fields));
  }
  // When the last partition is exactly full, this last offset is the end of the text.
  if (state.rows_counted % state.partition_rows == 0) state.offsets.push_back(next_offset);
  return std::nullopt;
}

}  // namespace

std::optional<CsvReadError> scan_csv_records(CsvScanState& state, std::string_view text) {
  CsvRecordScanner scanner(text, 1);
  std::vector<CsvFieldView> fields;
  StopPollCountdown stop_poll;
  // Runs once even for empty text, which yields a header of one empty cell that admission refuses.
  do {
    // A stop returns the same value as success, with the state only partly filled.
    if (stop_poll.tick()) return std::nullopt;
    const std::uint64_t record = scanner.record();
    if (auto failure = scanner.next_record(fields)) return failure;
    if (auto failure = accept_csv_record(state, text, record, fields, scanner.position())) {
      return failure;
    }
  } while (!scanner.at_end());
  return std::nullopt;
}

std::expected<std::vector<std::string>, CsvReadError> admit_csv_header(CsvScanState& state) {
  std::vector<std::string> names;
  names.reserve(state.header.size());
  for (std::size_t i = 0; i < state.header.size(); ++i) {
    CsvCell& cell = state.header[i];
    if (!cell) return std::unexpected(csv_fault(CsvErrorKind::FieldNameEmpty, 1, i + 1));
    for (const std::string& earlier : names) {
      if (earlier == *cell) {
        return std::unexpected(
            CsvFault{CsvErrorKind::FieldNameDuplicate, false, CsvPosition{1, *cell}});
      }
    }
    // Moves the text out of the header, so admit a state only once.
    names.push_back(std::move(*cell));
  }
  if (state.deferred) return std::unexpected(*state.deferred);
  return names;
}

}  // namespace quelt
