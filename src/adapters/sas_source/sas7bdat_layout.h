// The layout of a SAS7BDAT file read from its bytes before the parser runs:
// the total record count, the records deleted in place and which of the
// rows the parser delivers are deleted. ReadStat delivers deleted records
// as if they were live; the reader passes over the ones this scan marks.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/limit_exceeded.h"

namespace quelt {

struct Sas7bdatLayout {
  std::uint64_t total_rows = 0;
  // The count of records deleted in place the row-size subheader declares.
  std::uint64_t deleted_declared = 0;
  std::uint64_t row_length = 0;
  // The column count of the column-size subheader, when the file has one.
  std::optional<std::uint64_t> columns;
  // Rows are stored compressed.
  bool compressed = false;
  // Per row in the order the parser delivers them, whether it is deleted;
  // empty when no row is.
  std::vector<bool> deleted;

  std::uint64_t live_rows() const noexcept { return total_rows - deleted_declared; }
};

enum class Sas7bdatLayoutFault : std::uint8_t {
  // The deletion accounting does not add up, or deleted records are stored
  // in a form the parser cannot pass over.
  DeletedRecords,
  // A subheader pointer of a compression code the parser does not read.
  Compression,
};

// A fault of the layout, or the table_rows budget the declared live rows
// exceed.
using Sas7bdatLayoutError = std::variant<Sas7bdatLayoutFault, LimitExceeded>;

// Nothing when the header, pages or row-size subheader cannot be found:
// the parser then judges the file on its own. The declared live rows meet
// the row budget as soon as the row-size subheader is read, and a page
// yields no more rows than its bytes hold, so the work and the memory of
// the scan follow the bytes present, never the counts the file declares.
std::expected<std::optional<Sas7bdatLayout>, Sas7bdatLayoutError> scan_sas7bdat_layout(
    std::string_view source);

}  // namespace quelt
