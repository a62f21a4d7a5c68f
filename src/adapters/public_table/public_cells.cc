#include "adapters/public_table/public_cells.h"

#include <algorithm>
#include <bit>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/internal_error.h"
#include "core/stop_poll/stop_poll.h"
#include "core/value/epoch.h"

namespace quelt {
namespace {

PublicColumn empty_public_column_for(ColumnType type, std::uint64_t rows) {
  switch (type) {
    case ColumnType::Str: {
      Text text;
      text.offsets.reserve(rows + 1);
      return PublicColumn::str(std::move(text));
    }
    case ColumnType::Int: {
      IntValues values;
      values.values.reserve(rows);
      return PublicColumn::int64(std::move(values));
    }
    case ColumnType::Float: {
      FloatValues values;
      values.values.reserve(rows);
      return PublicColumn::float64(std::move(values));
    }
    case ColumnType::Date: {
      DayValues values;
      values.values.reserve(rows);
      return PublicColumn::date(std::move(values));
    }
    case ColumnType::DateTime: {
      IntValues values;
      values.values.reserve(rows);
      return PublicColumn::datetime(std::move(values));
    }
  }
  internal_error("a declared column type is one of five");
}

// Appends one cell to a column of the declared type; false when the cell is
// present and of another kind.
bool push_public_cell(PublicColumn& column, const CellRef& cell) {
  const bool present = cell_kind(cell) != CellKind::Missing;
  switch (column.kind()) {
    case PublicColumn::Kind::Str: {
      const auto* text = std::get_if<std::string_view>(&cell);
      if (present && text == nullptr) return false;
      push_text_cell(column.text(),
                     present ? std::optional<std::string_view>(*text) : std::nullopt);
      return true;
    }
    case PublicColumn::Kind::Int: {
      const auto* value = std::get_if<std::int64_t>(&cell);
      if (present && value == nullptr) return false;
      push_wide_cell(column.int64_values(),
                     present ? std::optional<std::int64_t>(*value) : std::nullopt);
      return true;
    }
    case PublicColumn::Kind::Float: {
      const auto* value = std::get_if<double>(&cell);
      if (present && value == nullptr) return false;
      push_float_cell(column.float64_values(),
                      present ? std::optional<double>(*value) : std::nullopt);
      return true;
    }
    case PublicColumn::Kind::Date: {
      const auto* value = std::get_if<CalendarDate>(&cell);
      if (present && value == nullptr) return false;
      push_date_days_cell(column.days(), present
                                             ? std::optional<std::int32_t>(public_date_days(*value))
                                             : std::nullopt);
      return true;
    }
    case PublicColumn::Kind::DateTime: {
      const auto* value = std::get_if<DateTime>(&cell);
      if (present && value == nullptr) return false;
      push_wide_cell(
          column.int64_values(),
          present ? std::optional<std::int64_t>(unix_seconds_from_datetime(*value)) : std::nullopt);
      return true;
    }
    case PublicColumn::Kind::List:
      break;
  }
  internal_error("a filled public column has a scalar type");
}

template <class ReadCell>
std::expected<PublicColumn, UnfillableCell> fill_cell_by_cell(ColumnType type, std::uint64_t column,
                                                              std::uint64_t start,
                                                              std::uint64_t end,
                                                              const ReadCell& read) {
  PublicColumn filled = empty_public_column_for(type, end > start ? end - start : 0);
  // A column read a cell at a time is a long pass of its own: a stop asked
  // within it is a refusal the caller drops.
  StopPollCountdown stop_poll;
  for (std::uint64_t row = start; row < end; ++row) {
    if (stop_poll.tick()) return std::unexpected(UnfillableCell{row, column});
    const std::optional<CellRef> cell = read(row);
    if (!cell || !push_public_cell(filled, *cell)) {
      return std::unexpected(UnfillableCell{row, column});
    }
  }
  return filled;
}

// Calls `absent(k)` for each row start + k of [start, end) whose presence
// bit is clear, a presence word at a time: the words of rows all present
// cost one comparison.
template <class Absent>
void for_each_absent_row(std::span<const std::uint64_t> words, std::uint64_t start,
                         std::uint64_t end, const Absent& absent) {
  for (std::uint64_t word = start / 64; word * 64 < end; ++word) {
    std::uint64_t clear = ~words[word];
    const std::uint64_t first = word * 64;
    if (first < start) clear &= ~std::uint64_t{0} << (start - first);
    if (end - first < 64) clear &= (std::uint64_t{1} << (end - first)) - 1;
    while (clear != 0) {
      absent(first + static_cast<std::uint64_t>(std::countr_zero(clear)) - start);
      clear &= clear - 1;
    }
  }
}

// Appends rows [start, end) of a typed buffer: the presence words spliced
// in, each present value converted, each absent slot holding the filler
// T{}. Values of the column's own type are copied in bulk.
template <class Stored, class T, class Convert>
void append_buffer_values(Values<Stored>& out, const column_storage::Values<T>& in,
                          std::uint64_t start, std::uint64_t end, Convert convert) {
  const std::uint64_t count = end - start;
  out.validity.append_bits(in.validity.words(), start, end);
  const std::span<const std::uint64_t> words = in.validity.words();
  const T* source = in.values.data() + start;
  const std::size_t base = out.values.size();
  if constexpr (std::is_same_v<Stored, T>) {
    out.values.insert(out.values.end(), source, source + count);
    if (out.validity.has_words()) {
      Stored* values = out.values.data() + base;
      for_each_absent_row(words, start, end, [values](std::uint64_t k) { values[k] = Stored{}; });
    }
    return;
  } else {
    out.values.reserve(base + count);
    for (std::uint64_t k = 0; k < count; ++k) {
      out.values.push_back(word_bit(words, start + k) ? static_cast<Stored>(convert(source[k]))
                                                      : Stored{});
    }
  }
}

// Appends rows [start, end) of a text buffer. The offsets come from one pass over
// the ranges; the bytes are then copied in one piece when the present texts
// lie back to back in the store (as a column written in row order has
// them), else run by run, each run of adjacent ranges in one copy.
void append_buffer_texts(Text& out, const column_storage::Text& in, std::uint64_t start,
                         std::uint64_t end) {
  const std::uint64_t count = end - start;
  out.validity.append_bits(in.validity.words(), start, end);
  const std::span<const std::uint64_t> words = in.validity.words();
  const std::uint64_t base = out.bytes.size();
  const std::size_t first_offset = out.offsets.size();
  out.offsets.resize(first_offset + count);
  std::uint64_t* offsets = out.offsets.data() + first_offset;
  std::uint64_t total = 0;
  std::uint64_t first_byte = 0;
  std::uint64_t next_byte = 0;
  bool adjacent = true;
  bool any = false;
  for (std::uint64_t k = 0; k < count; ++k) {
    if (word_bit(words, start + k)) {
      const column_storage::TextRange range = in.offsets[start + k];
      const std::uint64_t length = range.end - range.start;
      if (length != 0) {
        if (!any) {
          first_byte = range.start;
          any = true;
        } else if (range.start != next_byte) {
          adjacent = false;
        }
        next_byte = range.end;
        total += length;
      }
    }
    offsets[k] = base + total;
  }
  QUELT_CHECK(!any || next_byte <= in.bytes.size(), "a text range lies within its bytes");
  if (adjacent) {
    out.bytes.append(in.bytes, first_byte, total);
    return;
  }
  out.bytes.reserve(base + total);
  std::uint64_t run_start = 0;
  std::uint64_t run_end = 0;
  for (std::uint64_t row = start; row < end; ++row) {
    if (!word_bit(words, row)) continue;
    const column_storage::TextRange range = in.offsets[row];
    if (range.start == range.end) continue;
    if (range.start != run_end) {
      out.bytes.append(in.bytes, run_start, run_end - run_start);
      run_start = range.start;
    }
    run_end = range.end;
  }
  out.bytes.append(in.bytes, run_start, run_end - run_start);
}

// Room for the bytes of the present texts of rows [start, end), so that a
// column appended block by block is not regrown and copied on the way. No
// two rows share bytes, so a buffer's whole byte store bounds the texts of
// all its rows; a part of its rows has them summed.
void reserve_text_bytes(Text& out, const ColumnBuffer& buffer, std::uint64_t start,
                        std::uint64_t end) {
  const auto* texts = buffer.get_if<column_storage::Text>();
  if (texts == nullptr) return;
  if (start == 0 && end == texts->offsets.size()) {
    out.bytes.reserve(out.bytes.size() + texts->bytes.size());
    return;
  }
  const std::span<const std::uint64_t> words = texts->validity.words();
  std::uint64_t total = 0;
  for (std::uint64_t row = start; row < end; ++row) {
    const column_storage::TextRange range = texts->offsets[row];
    if (word_bit(words, row)) total += range.end - range.start;
  }
  out.bytes.reserve(out.bytes.size() + total);
}

// Every row of [start, end) absent.
void append_absent_rows(PublicColumn& column, std::uint64_t count) {
  switch (column.kind()) {
    case PublicColumn::Kind::Str: {
      Text& text = column.text();
      text.validity.append_run(count, false);
      text.offsets.resize(text.offsets.size() + count, text.bytes.size());
      return;
    }
    case PublicColumn::Kind::Int:
    case PublicColumn::Kind::DateTime: {
      IntValues& values = column.int64_values();
      values.validity.append_run(count, false);
      values.values.resize(values.values.size() + count, 0);
      return;
    }
    case PublicColumn::Kind::Float: {
      FloatValues& values = column.float64_values();
      values.validity.append_run(count, false);
      values.values.resize(values.values.size() + count, 0.0);
      return;
    }
    case PublicColumn::Kind::Date: {
      DayValues& values = column.days();
      values.validity.append_run(count, false);
      values.values.resize(values.values.size() + count, 0);
      return;
    }
    case PublicColumn::Kind::List:
      break;
  }
  internal_error("a filled public column has a scalar type");
}

// Appends rows [start, end) of a buffer whose variant is the column's own
// kind, or holds no kind, in bulk; false, appending nothing, for the other
// variants, which are read cell by cell.
bool append_from_buffer(PublicColumn& filled, const ColumnBuffer& buffer, ColumnType type,
                        std::uint64_t start, std::uint64_t end) {
  const ColumnBuffer::Storage& storage = buffer.storage();
  if (std::holds_alternative<column_storage::AllMissing>(storage)) {
    append_absent_rows(filled, end - start);
    return true;
  }
  const auto same = [](auto value) { return value; };
  switch (type) {
    case ColumnType::Str:
      if (const auto* texts = std::get_if<column_storage::Text>(&storage)) {
        append_buffer_texts(filled.text(), *texts, start, end);
        return true;
      }
      return false;
    case ColumnType::Int:
      if (const auto* ints = std::get_if<column_storage::IntValues>(&storage)) {
        append_buffer_values(filled.int64_values(), *ints, start, end, same);
        return true;
      }
      return false;
    case ColumnType::Float:
      if (const auto* floats = std::get_if<column_storage::FloatValues>(&storage)) {
        append_buffer_values(filled.float64_values(), *floats, start, end, same);
        return true;
      }
      return false;
    case ColumnType::Date:
      if (const auto* dates = std::get_if<column_storage::DateValues>(&storage)) {
        // Dates repeat down a column (a subject's visits, a sorted table):
        // the last conversion is kept.
        append_buffer_values(filled.days(), *dates, start, end,
                             [last = CalendarDate{1970, 1, 1},
                              days = std::int32_t{0}](const CalendarDate& date) mutable {
                               if (!(date == last)) {
                                 days = public_date_days(date);
                                 last = date;
                               }
                               return days;
                             });
        return true;
      }
      return false;
    case ColumnType::DateTime:
      if (const auto* datetimes = std::get_if<column_storage::DateTimeValues>(&storage)) {
        append_buffer_values(filled.int64_values(), *datetimes, start, end,
                             [last = CalendarDate{1970, 1, 1},
                              days = std::int64_t{0}](const DateTime& datetime) mutable {
                               if (!(datetime.date == last)) {
                                 days = unix_days_from_date(datetime.date);
                                 last = datetime.date;
                               }
                               return days * kSecondsPerDay + std::int64_t{datetime.hour} * 3'600 +
                                      std::int64_t{datetime.minute} * 60 +
                                      std::int64_t{datetime.second};
                             });
        return true;
      }
      return false;
  }
  internal_error("a declared column type is one of five");
}

template <class Source>
std::expected<std::vector<NamedPublicColumn>, UnfillableCell> fill_columns_of(
    const Source& source, std::vector<PublicColumnDescription> descriptions,
    std::span<const std::uint64_t> positions, std::uint64_t start, std::uint64_t end) {
  const std::size_t steps = std::min(descriptions.size(), positions.size());
  std::vector<NamedPublicColumn> columns;
  columns.reserve(steps);
  for (std::size_t step = 0; step < steps; ++step) {
    // Each column is a pass over the rows: a place to stop, with a refusal
    // the caller drops.
    if (stop_polled()) return std::unexpected(UnfillableCell{start, positions[step]});
    std::expected<PublicColumn, UnfillableCell> column =
        fill_column_from_cells(source, positions[step], start, end, descriptions[step].type);
    if (!column) return std::unexpected(column.error());
    columns.emplace_back(std::move(descriptions[step].name), std::move(*column));
  }
  return columns;
}

}  // namespace

std::int32_t public_date_days(const CalendarDate& date) {
  return static_cast<std::int32_t>(unix_days_from_date(date));
}

std::expected<PublicColumn, UnfillableCell> fill_column_from_cells(const FrameCells& source,
                                                                   std::uint64_t column,
                                                                   std::uint64_t start,
                                                                   std::uint64_t end,
                                                                   ColumnType type) {
  if (start >= end) return empty_public_column_for(type, 0);
  const ColumnBuffer* buffer = column < source.buffers.size() ? &source.buffers[column] : nullptr;
  const bool holds_rows = buffer != nullptr && end <= source.rows &&
                          (buffer->variant() == BufferVariant::AllMissing || end <= buffer->rows());
  if (holds_rows) {
    PublicColumn filled = empty_public_column_for(type, end - start);
    if (type == ColumnType::Str) reserve_text_bytes(filled.text(), *buffer, start, end);
    // A long column is copied in blocks, a place to stop between each two
    // with a refusal the caller drops.
    for (std::uint64_t block = start; block < end; block += kStopPollBulkRows) {
      if (block > start && stop_polled()) return std::unexpected(UnfillableCell{block, column});
      if (!append_from_buffer(filled, *buffer, type, block, std::min(end, block + kStopPollBulkRows))) {
        break;
      }
      if (block + kStopPollBulkRows >= end) return filled;
    }
  }
  return fill_cell_by_cell(
      type, column, start, end, [&](std::uint64_t row) -> std::optional<CellRef> {
        if (buffer == nullptr || row >= source.rows) return std::nullopt;
        if (buffer->variant() != BufferVariant::AllMissing && row >= buffer->rows()) {
          return std::nullopt;
        }
        return read_column_cell(*buffer, row);
      });
}

std::expected<PublicColumn, UnfillableCell> fill_column_from_cells(const RowCells& source,
                                                                   std::uint64_t column,
                                                                   std::uint64_t start,
                                                                   std::uint64_t end,
                                                                   ColumnType type) {
  return fill_cell_by_cell(type, column, start, end,
                           [&](std::uint64_t row) -> std::optional<CellRef> {
                             if (row >= source.rows.size() || column >= source.rows[row].size()) {
                               return std::nullopt;
                             }
                             return borrow_cell(source.rows[row][column]);
                           });
}

std::expected<std::vector<NamedPublicColumn>, UnfillableCell> fill_table_columns(
    const FrameCells& source, std::vector<PublicColumnDescription> descriptions,
    std::span<const std::uint64_t> positions, std::uint64_t start, std::uint64_t end) {
  return fill_columns_of(source, std::move(descriptions), positions, start, end);
}

std::expected<std::vector<NamedPublicColumn>, UnfillableCell> fill_table_columns(
    const RowCells& source, std::vector<PublicColumnDescription> descriptions,
    std::span<const std::uint64_t> positions, std::uint64_t start, std::uint64_t end) {
  return fill_columns_of(source, std::move(descriptions), positions, start, end);
}

}  // namespace quelt
