// The records of an artifact as byte-stable text lines: a header line of
// the selected names, then one line per row, each a JSON array whose
// elements are separated by ", ". Strings are ASCII-only JSON strings and
// floats take their canonical text, which always shows a point or an
// exponent, so two renderings of equal tables are equal byte for byte.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/output_table/output_table.h"
#include "core/limit_exceeded.h"

namespace quelt {

using RecordLinesError = std::variant<LimitExceeded, InvalidSelection, OutOfBounds, UnsupportedCell>;

// `range_rows` is the row count of one range of the artifact (0: the whole
// table): the row and cell budgets apply to a range, yet every row of the
// table is rendered. A repeated selected position is rendered twice.
std::expected<std::vector<std::string>, RecordLinesError> table_record_lines(
    const OutputTable& table, std::span<const std::uint64_t> selection, std::uint64_t range_rows);
std::expected<std::vector<std::string>, RecordLinesError> row_record_lines(
    const RowTable& table, std::span<const std::uint64_t> selection, std::uint64_t range_rows);

}  // namespace quelt
