/*
 * Turns tables into one compact JSON text through a single row loop that takes the cell reader as
 * a parameter, so an output table and a column table come out in the same form. The state that
 * lasts between calls is the RowsTextBuffer, whose row count tells whether the next row opens the
 * outer array or continues it. Rows are appended first; close_rows_text then ends the array,
 * checks the encoding and hands out the text as a shared immutable string.
 */
#include "adapters/table_rows/rows_text.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <utility>

#include "core/column_table/column_table.h"
#include "core/text_escape/text_escape.h"
#include "core/value/iso_date.h"
#include "core/value/number_text.h"
#include "core/value/utf8_code_point.h"

namespace quelt {
namespace {

// Missing appends a complete object and returns; the other kinds leave theirs open for the one
// closing brace after the switch.
void write_typed_cell(std::string& out, const CellRef& cell) {
  switch (cell_kind(cell)) {
    case CellKind::Missing:
      out.append(R"({"type":"missing","value":null})");
      return;
    case CellKind::Str:
      out.append(R"({"type":"str","value":)");
      // Reports are ASCII text: every other character is escaped.
      append_quoted_text(out, std::get<std::string_view>(cell), EscapeGrammar::JsonAscii);
      break;
    case CellKind::Int: {
      out.append(R"({"type":"int","value":)");
      // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
      // out of room and its error code needs no check.
      char digits[24];
      const auto result = std::to_chars(digits, digits + sizeof(digits), std::get<std::int64_t>(cell));
      out.append(digits, result.ptr);
      break;
    }
    case CellKind::Float:
      out.append(R"({"type":"float","value":")");
      append_float_bits_hex(std::get<double>(cell), out);
      out.push_back('"');
      break;
    case CellKind::Bool:
      out.append(R"({"type":"bool","value":)");
      out.append(std::get<bool>(cell) ? "true" : "false");
      break;
    case CellKind::Date:
      out.append(R"({"type":"date","value":")");
      append_iso_date(std::get<CalendarDate>(cell), out);
      out.push_back('"');
      break;
    case CellKind::DateTime:
      out.append(R"({"type":"datetime","value":")");
      append_iso_datetime(std::get<DateTime>(cell), out);
      out.push_back('"');
      break;
  }
  out.push_back('}');
}

// Rows written before the text's final size is estimated from them.
constexpr std::uint64_t kSampleRows = 1'024;

// Room for the rows still to come, at the sampled bytes per row and a
// sixteenth more, within the output byte budget: the text then grows
// without copying itself over and over.
void reserve_for_rows(std::string& text, std::uint64_t sampled_bytes, std::uint64_t rows_left) {
  // The added one also keeps the divisor below from being zero. With 102,400 sampled bytes a row
  // counts as 101, so 10,000 rows left ask for 1,010,000 bytes plus 63,125.
  const std::uint64_t per_row = sampled_bytes / kSampleRows + 1;
  const std::uint64_t room = kOutputBytesLimit - std::min(kOutputBytesLimit, text.size());
  // Comparing against a quotient first keeps a huge row count from overflowing the product.
  const std::uint64_t wanted =
      rows_left > room / per_row ? room : rows_left * per_row + rows_left * per_row / 16;
  try {
    text.reserve(text.size() + std::min(wanted, room));
  } catch (const std::bad_alloc&) {
    // Only a hint: the text still grows as it is written.
  }
}

// After an error the buffer may end in half a row, so its text must not be closed and used.
template <class ReadCell>
std::expected<void, TableRowsError> append_rows(RowsTextBuffer& buffer, std::uint64_t rows,
                                                std::uint64_t columns, const ReadCell& read) {
  // Text left by earlier tables stays out of the sample.
  const std::uint64_t sample_from = buffer.text.size();
  for (std::uint64_t row = 0; row < rows; ++row) {
    // Reached once at most, and only when more rows remain than were sampled: 2,048 rows go
    // without the reservation, 2,049 get it.
    if (row == kSampleRows && rows > 2 * kSampleRows) {
      reserve_for_rows(buffer.text, buffer.text.size() - sample_from, rows - row);
    }
    // The count covers the whole buffer, not this table, so the first row of a second table gets a
    // comma and joins the same array.
    buffer.text.push_back(buffer.rows_written == 0 ? '[' : ',');
    buffer.text.push_back('[');
    for (std::uint64_t column = 0; column < columns; ++column) {
      if (column > 0) buffer.text.push_back(',');
      const std::expected<CellRef, OutOfBounds> cell = read(row, column);
      if (!cell) return std::unexpected(table_rows_error::Refused{});
      write_typed_cell(buffer.text, *cell);
    }
    buffer.text.push_back(']');
    ++buffer.rows_written;
    // A rows text is spliced whole into its report, which may not pass the
    // output byte budget either: stop before building more than it could hold.
    if (buffer.text.size() > kOutputBytesLimit) {
      return std::unexpected(
          LimitExceeded{kOutputBytesResource, kOutputBytesLimit, buffer.text.size()});
    }
  }
  return {};
}

}  // namespace

std::string_view table_rows_representation_text() { return "Arrow Utf8 signed 32-bit offsets"; }

std::expected<std::shared_ptr<const std::string>, TableRowsError> write_table_rows_json(
    const OutputTable& table, std::span<const std::uint64_t> chunk_lengths) {
  const std::uint64_t columns = table.columns.size();
  // The lengths serve these checks alone: the text below holds all the table's rows in one array,
  // not cut by chunk.
  if (!chunk_lengths.empty()) {
    if (columns > kColumnsLimit) {
      return std::unexpected(LimitExceeded{kColumnsResource, kColumnsLimit, columns});
    }
    for (const std::uint64_t length : chunk_lengths) {
      if (std::optional<LimitExceeded> limit = check_table_budgets(columns, length)) {
        return std::unexpected(std::move(*limit));
      }
    }
  }
  RowsTextBuffer buffer;
  const auto read = [&table](std::uint64_t row, std::uint64_t column) {
    return read_output_cell(table, row, column);
  };
  if (auto appended = append_rows(buffer, table.rows, columns, read); !appended) {
    return std::unexpected(std::move(appended).error());
  }
  return close_rows_text(std::move(buffer));
}

std::expected<void, TableRowsError> append_table_rows_json(RowsTextBuffer& buffer,
                                                           const ColumnTable& table) {
  const auto read = [&table](std::uint64_t row, std::uint64_t column) {
    return read_table_cell(table, row, column);
  };
  return append_rows(buffer, table.rows(), table.fields().size(), read);
}

std::expected<std::shared_ptr<const std::string>, TableRowsError> close_rows_text(
    RowsTextBuffer buffer) {
  // The opening bracket comes with the first row, so a buffer without rows needs both brackets
  // here.
  buffer.text.append(buffer.rows_written > 0 ? "]" : "[]");
  if (first_non_utf8_byte(buffer.text)) return std::unexpected(table_rows_error::Refused{});
  return std::make_shared<const std::string>(std::move(buffer.text));
}

}  // namespace quelt
