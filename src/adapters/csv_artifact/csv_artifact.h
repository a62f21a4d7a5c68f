// CSV output files: a header of the selected column names, then one record
// per row, fields separated by commas, every record ending in a line feed.
//
// The whole file is built in memory under the output byte budget and the
// table geometry budgets; nothing here touches the file system. A field is
// quoted only when it is empty or holds a comma, a double quote, a carriage
// return or a line feed, so an empty text ("") stays distinct from a missing
// cell (nothing).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "adapters/output_table/output_table.h"
#include "core/dataset/row_cut.h"
#include "core/limit_exceeded.h"

namespace quelt {

// A budget refusal. `at_decimals` tells the caller to report it at the
// output's decimals setting rather than at its path.
struct CsvLimit {
  CsvLimit(LimitExceeded limit_exceeded, bool decimals = false)  // NOLINT: implicit by design
      : limit(std::move(limit_exceeded)), at_decimals(decimals) {}
  LimitExceeded limit;
  bool at_decimals = false;
  friend bool operator==(const CsvLimit&, const CsvLimit&) = default;
};

// The thread's stop poll asked the writer to stop; what it wrote is not a
// file.
struct CsvStopped {
  friend bool operator==(const CsvStopped&, const CsvStopped&) = default;
};

using CsvArtifactError =
    std::variant<CsvLimit, InvalidSelection, OutOfBounds, UnsupportedCell, CsvStopped>;

// `chunk_ends` holds, per range given, the output length once that range's
// records are written; the first includes the header, the last is the file's
// length. Staging writes the file chunk by chunk at these ends.
struct CsvArtifact {
  std::string bytes;
  std::vector<std::uint64_t> chunk_ends;
};

// The selected columns of a run's output table, range by range. `decimals`
// is the declared number of fraction digits of float cells as text; absent,
// floats take their shortest positional form.
std::expected<CsvArtifact, CsvArtifactError> write_csv_artifact(
    const OutputTable& table, std::span<const std::uint64_t> selection,
    const std::optional<std::string>& decimals, std::span<const RowRange> ranges);

// A table held row by row, written whole.
std::expected<std::string, CsvArtifactError> write_csv_rows(
    const RowTable& table, std::span<const std::uint64_t> selection,
    const std::optional<std::string>& decimals);

// Appends one field under the output budget, quoting it where needed.
std::expected<void, LimitExceeded> push_csv_field(std::string& out, std::string_view text);

}  // namespace quelt
