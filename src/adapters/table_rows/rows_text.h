// A table's rows as one JSON text of ASCII bytes: an array of rows, each an
// array of typed cells {"type":...,"value":...} in column order, with no
// whitespace.
// A float's value is the 16 lower-case hex digits of its IEEE 754 bits, so
// every double, NaN included, survives exactly; dates and date-times are
// ISO texts. A text that grows past the output byte budget is refused with
// that budget: it goes whole into a report, which could not hold it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "adapters/output_table/output_table.h"
#include "core/limit_exceeded.h"

namespace quelt {

class ColumnTable;

namespace table_rows_error {
// A text column batch beyond the Arrow Utf8 signed 32-bit offsets.
struct Representation {
  friend bool operator==(const Representation&, const Representation&) = default;
};
// A selected position outside the columns, or an empty or repeated name.
struct InvalidNames {
  friend bool operator==(const InvalidNames&, const InvalidNames&) = default;
};
// A cell read outside the table, a partition that does not decode, or a
// text that is not UTF-8.
struct Refused {
  friend bool operator==(const Refused&, const Refused&) = default;
};
}  // namespace table_rows_error

using TableRowsError = std::variant<LimitExceeded, table_rows_error::Representation,
                                    table_rows_error::InvalidNames, table_rows_error::Refused>;

// A rows text being written, possibly over several tables in turn.
struct RowsTextBuffer {
  std::string text;
  std::uint64_t rows_written = 0;
};

// "Arrow Utf8 signed 32-bit offsets"
std::string_view table_rows_representation_text();

// The rows of an output table. With chunk lengths, the table is first held
// to the budgets per chunk (columns, then each chunk's rows and cells);
// without any, no budget applies.
std::expected<std::shared_ptr<const std::string>, TableRowsError> write_table_rows_json(
    const OutputTable& table, std::span<const std::uint64_t> chunk_lengths);

// Appends every row of a column table, continuing the rows already written.
std::expected<void, TableRowsError> append_table_rows_json(RowsTextBuffer& buffer,
                                                           const ColumnTable& table);

// The finished text: "[]" when no row was written.
std::expected<std::shared_ptr<const std::string>, TableRowsError> close_rows_text(
    RowsTextBuffer buffer);

}  // namespace quelt
