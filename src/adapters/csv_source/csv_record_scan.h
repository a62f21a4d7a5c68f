// The checking scan of a whole CSV record text: every record cut by the
// grammar and counted against the table budgets, the header kept, the rows
// kept when asked, and where each partition of the text begins.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/csv_source/csv_source.h"

namespace quelt {

// What one scan of a whole record text collects.
struct CsvScanState {
  std::vector<CsvCell> header;
  std::vector<std::vector<CsvCell>> rows;
  std::vector<std::uint64_t> offsets;
  std::optional<CsvFault> deferred;
  std::uint64_t partition_rows = 1;
  std::uint64_t rows_counted = 0;
  bool keep_rows = false;
};

// Scans `text` into `state`. A scan the stop poll ends early answers as if
// the text ended there.
std::optional<CsvReadError> scan_csv_records(CsvScanState& state, std::string_view text);

// The header's names, each present and none twice; then the first record of
// another width than the header's, if the scan met one.
std::expected<std::vector<std::string>, CsvReadError> admit_csv_header(CsvScanState& state);

}  // namespace quelt
