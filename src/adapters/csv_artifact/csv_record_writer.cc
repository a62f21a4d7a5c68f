// The records of a CSV file: a row table's cell by cell, an output table's
// straight from its typed storage, batch by batch while the bytes allow.
#include "adapters/csv_artifact/csv_record_writer_internal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "adapters/csv_artifact/csv_artifact_internal.h"
#include "core/numeric/decimal_rounding.h"
#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/result.h"
#include "core/stop_poll/stop_poll.h"
#include "core/value/decimal_digits.h"
#include "core/value/iso_date.h"
#include "core/value/number_text.h"

namespace quelt {
namespace {

constexpr std::array<bool, 256> kCsvSpecialBytes = [] {
  std::array<bool, 256> table{};
  table[static_cast<unsigned char>(',')] = true;
  table[static_cast<unsigned char>('"')] = true;
  table[static_cast<unsigned char>('\r')] = true;
  table[static_cast<unsigned char>('\n')] = true;
  return table;
}();

// Texts are scanned for the bytes that need quotes eight at a time. Each
// test sets exactly the high bit of each byte it finds (no carry crosses
// bytes), so a word holding bytes past a text can be masked to the text.
constexpr std::uint64_t kCsvEveryByte = 0x0101010101010101;
constexpr std::uint64_t kCsvLowBits = 0x7F7F7F7F7F7F7F7F;

std::uint64_t csv_zero_bytes(std::uint64_t word) {
  return ~(((word & kCsvLowBits) + kCsvLowBits) | word | kCsvLowBits);
}

std::uint64_t csv_special_bytes(std::uint64_t word) {
  return csv_zero_bytes(word ^ (kCsvEveryByte * ',')) |
         csv_zero_bytes(word ^ (kCsvEveryByte * '"')) |
         csv_zero_bytes(word ^ (kCsvEveryByte * '\r')) |
         csv_zero_bytes(word ^ (kCsvEveryByte * '\n'));
}

std::uint64_t csv_field_word(const char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

}  // namespace

bool csv_needs_quotes(std::string_view text) {
  if (text.empty()) return true;
  const char* at = text.data();
  std::size_t left = text.size();
  for (; left >= 8; at += 8, left -= 8) {
    if (csv_special_bytes(csv_field_word(at)) != 0) return true;
  }
  for (; left > 0; ++at, --left) {
    if (kCsvSpecialBytes[static_cast<unsigned char>(*at)]) return true;
  }
  return false;
}

namespace {

#if !defined(__SSE2__)
// The bits of the first `count` (1 to 7) bytes of a word read from memory.
std::uint64_t csv_first_bytes_mask(std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    return (std::uint64_t{1} << (8 * count)) - 1;
  } else {
    return ~std::uint64_t{0} << (8 * (8 - count));
  }
}
#endif

// As csv_needs_quotes, for a text of at most 32 bytes followed in its store
// by enough bytes that 32 can be read from its start: the 32 bytes are
// tested at once and the hits past the text masked off. It runs at every
// short text, and is kept inline.
[[gnu::always_inline]] inline bool csv_short_needs_quotes(const char* text, std::size_t size) {
  if (size == 0) return true;
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  const __m128i line_feed = _mm_set1_epi8('\n');
  const auto hits = [&](const char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i found = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, comma), _mm_cmpeq_epi8(bytes, quote)),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, carriage_return), _mm_cmpeq_epi8(bytes, line_feed)));
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(found)));
  };
  const std::uint64_t keep = (std::uint64_t{1} << size) - 1;
  return ((hits(text) | hits(text + 16) << 16) & keep) != 0;
#else
  std::uint64_t found = 0;
  for (; size >= 8; text += 8, size -= 8) found |= csv_special_bytes(csv_field_word(text));
  if (size > 0) found |= csv_special_bytes(csv_field_word(text)) & csv_first_bytes_mask(size);
  return found != 0;
#endif
}

bool csv_row_present(const std::uint64_t* validity, std::uint64_t row) {
  return word_bit(validity, row);
}

// The bytes appended since `before` must fit the output budget.
std::expected<void, LimitExceeded> check_csv_appended(const std::string& out,
                                                      std::uint64_t before) {
  if (out.size() <= kOutputBytesLimit) return {};
  return std::unexpected(csv_output_refusal(before, out.size() - before));
}

// Writes into the output string through a cursor: the string is grown in
// large steps without initialising the new bytes, and cut back to what was
// written when the cursor settles (at the latest when it is dropped). The
// output budget is checked before every piece, as the appending writers do.
class CsvOutputCursor {
 public:
  explicit CsvOutputCursor(std::string& out) : out_(out), length_(out.size()) {}
  CsvOutputCursor(const CsvOutputCursor&) = delete;
  CsvOutputCursor& operator=(const CsvOutputCursor&) = delete;
  ~CsvOutputCursor() { settle(); }

  // The string holding exactly the bytes written, for appending writers;
  // adopt() takes up what they appended.
  std::string& settle() {
    out_.resize(length_);
    return out_;
  }
  void adopt() { length_ = out_.size(); }

  std::expected<void, LimitExceeded> append(std::string_view bytes) {
    QUELT_RETURN_IF_ERROR(check_room(bytes.size()));
    std::memcpy(reserve(bytes.size()), bytes.data(), bytes.size());
    length_ += bytes.size();
    return {};
  }
  std::expected<void, LimitExceeded> append_byte(char byte) {
    QUELT_RETURN_IF_ERROR(check_room(1));
    *reserve(1) = byte;
    ++length_;
    return {};
  }

  // A short text that lies within `store` at least kShortFieldBytes before
  // its end is copied as one fixed-size block: a call to copy a handful of
  // bytes costs more than the copy. The bytes past the text are scratch.
  static constexpr std::size_t kShortFieldBytes = 32;
  std::expected<void, LimitExceeded> append_short(const char* text, std::size_t n) {
    QUELT_RETURN_IF_ERROR(check_room(n));
    std::memcpy(reserve(kShortFieldBytes), text, kShortFieldBytes);
    length_ += n;
    return {};
  }

  // A text field, quoted where it must be.
  std::expected<void, LimitExceeded> append_field(std::string_view text) {
    if (!csv_needs_quotes(text)) return append(text);
    QUELT_RETURN_IF_ERROR(append_byte('"'));
    std::size_t start = 0;
    while (true) {
      const std::size_t quote = text.find('"', start);
      QUELT_RETURN_IF_ERROR(append(text.substr(
          start, quote == std::string_view::npos ? std::string_view::npos : quote - start)));
      if (quote == std::string_view::npos) break;
      QUELT_RETURN_IF_ERROR(append("\"\""));
      start = quote + 1;
    }
    return append_byte('"');
  }

  // Whether `n` more bytes stay within the budget.
  bool fits(std::uint64_t n) const { return check_room(n).has_value(); }
  // Takes up what the caller wrote at reserve(), up to `end`, within room
  // it checked with fits().
  void commit(const char* end) { length_ = static_cast<std::size_t>(end - out_.data()); }

  // Room for `n` bytes written by the caller, who then calls advance().
  char* reserve(std::size_t n) {
    if (out_.size() - length_ < n) grow(n);
    return out_.data() + length_;
  }
  // Takes up `n` bytes written at reserve(), refusing them when they pass
  // the budget.
  std::expected<void, LimitExceeded> advance(std::size_t n) {
    QUELT_RETURN_IF_ERROR(check_room(n));
    length_ += n;
    return {};
  }

 private:
  std::expected<void, LimitExceeded> check_room(std::uint64_t n) const {
    const std::uint64_t room = length_ >= kOutputBytesLimit ? 0 : kOutputBytesLimit - length_;
    if (n > room) return std::unexpected(csv_output_refusal(length_, n));
    return {};
  }

  void grow(std::size_t n) {
    out_.resize(length_);
    // A cursor starts over a string cut to its written length: room the
    // string already has (reserved for the whole file) is taken up as it
    // is, and only a string that is really full moves to a larger buffer.
    if (out_.capacity() - length_ < n) {
      grow_output_buffer(out_, std::max({length_ + n, 2 * length_, std::size_t{4096}}));
    }
    // The bytes past the written length are scratch: they are written
    // before they are read, and cut off when the cursor settles.
    out_.resize_and_overwrite(out_.capacity(), [](char*, std::size_t size) { return size; });
  }

  std::string& out_;
  std::size_t length_;
};

// A present text cell of a text column, and whether it is short enough to be
// copied in one fixed-size block: its store holds that many bytes from the
// cell's start.
struct CsvTextCell {
  std::string_view field;
  bool short_copy = false;
};

CsvTextCell csv_text_cell(const CsvColumnSource& source, std::uint64_t row) {
  const column_storage::TextRange range = source.text->offsets[row];
  const std::string_view store = source.text_store;
  const std::uint64_t size = range.end - range.start;
  return CsvTextCell{store.substr(range.start, size),
                     size <= CsvOutputCursor::kShortFieldBytes &&
                         store.size() - range.start >= CsvOutputCursor::kShortFieldBytes};
}

// Records written between two questions to the thread's stop poll.
constexpr std::uint32_t kCsvStopPollRows = 2'048;
// Cells gathered into one batch of records: a batch's scratch (a slot of
// kCsvCellSlotBytes per cell) stays within the faster caches.
constexpr std::uint64_t kCsvBatchCells = 2'048;
constexpr std::size_t kCsvCellSlotBytes = 64;
// The most records of a batch: narrow tables take this many.
constexpr std::uint64_t kCsvBatchRows = 256;

constexpr std::uint64_t kCsvSlowCell = std::uint64_t{1} << 63;
constexpr std::uint64_t kCsvQuotedCell = std::uint64_t{1} << 62;
// What a missing cell copies: nothing, read as a whole short field.
constexpr char kCsvNoBytes[32] = {};

}  // namespace

class CsvRecordWriter::Records {
  // A cell of a gathered batch: `length` bytes at `data`, readable for a
  // whole short field. A text that is long or must be quoted has the slow
  // bit set in its length, and the quoted bit when it must be quoted.
  struct CsvGatheredCell {
    const char* data;
    std::uint64_t length;
  };

 public:
  Records(std::string& out, std::span<const std::uint64_t> selection,
          std::vector<bool> float_columns, CsvFloatForm& form)
      : out_(out), selection_(selection), float_columns_(std::move(float_columns)), form_(form) {}

  template <class ReadCell>
  std::expected<void, CsvArtifactError> write_rows(const ReadCell& read, std::uint64_t start,
                                                   std::uint64_t end) {
    for (std::uint64_t row = start; row < end; ++row) {
      if (stop_poll_.tick()) return std::unexpected(CsvStopped{});
      for (std::size_t column_idx = 0; column_idx < selection_.size(); ++column_idx) {
        if (column_idx > 0) QUELT_RETURN_IF_ERROR(append_csv_bytes(out_, ","));
        const std::expected<CellRef, OutOfBounds> cell = read(row, selection_[column_idx]);
        if (!cell) return std::unexpected(cell.error());
        if (auto written = write_cell(*cell, float_columns_[column_idx]); !written) {
          return std::unexpected(std::move(written).error());
        }
      }
      QUELT_RETURN_IF_ERROR(append_csv_bytes(out_, "\n"));
    }
    return {};
  }

  // Rows [start, end) of an output table, one typed read per cell. Cells
  // are visited in the same order as write_rows, so the first refusal is the
  // same. While every column can be written unchecked, records are written
  // in batches: each column's cells of the batch are gathered by one typed
  // loop, the room of the whole batch is checked once, and the records are
  // assembled from the gathered cells. A batch whose room cannot be had,
  // and a record holding a float the gathering hands back, are written
  // record by record.
  std::expected<void, CsvArtifactError> write_table_rows(
      const std::vector<CsvColumnSource>& sources, std::uint64_t table_rows, std::uint64_t start,
      std::uint64_t end) {
    CsvOutputCursor cursor(out_);
    const std::optional<std::uint64_t> fixed_bytes =
        unchecked_record_bytes(sources, table_rows, end);
    const std::uint64_t batch_rows =
        std::clamp<std::uint64_t>(kCsvBatchCells / sources.size(), 1, kCsvBatchRows);
    std::uint64_t row = start;
    while (row < end) {
      std::uint64_t count = std::min(end - row, batch_rows);
      if (fixed_bytes) {
        const std::uint64_t gathered = gather_cells(sources, row, count);
        if (gathered > 0 && cursor.fits(batch_bytes_)) {
          for (std::uint64_t k = 0; k < gathered; ++k) {
            if (stop_poll_.tick()) return std::unexpected(CsvStopped{});
          }
          assemble_cells(cursor, sources.size(), gathered);
          row += gathered;
          continue;
        }
        count = std::max<std::uint64_t>(gathered, 1);
      }
      for (const std::uint64_t batch_end = row + count; row < batch_end; ++row) {
        if (stop_poll_.tick()) return std::unexpected(CsvStopped{});
        QUELT_RETURN_IF_ERROR(write_record(cursor, sources, table_rows, fixed_bytes, row));
      }
    }
    return {};
  }

 private:
  std::expected<void, CsvArtifactError> write_cell(const CellRef& cell, bool float_column) {
    if (float_column && form_.digits && form_.narrowest > csv_room_left(out_)) {
      return std::unexpected(csv_decimals_refusal());
    }
    switch (cell_kind(cell)) {
      case CellKind::Missing:
        return {};
      case CellKind::Str:
        QUELT_RETURN_IF_ERROR(push_csv_field(out_, std::get<std::string_view>(cell)));
        return {};
      case CellKind::Int: {
        std::array<char, 24> digits{};
        const auto result = std::to_chars(digits.data(), digits.data() + digits.size(),
                                          std::get<std::int64_t>(cell));
        QUELT_RETURN_IF_ERROR(append_csv_bytes(
            out_,
            std::string_view(digits.data(), static_cast<std::size_t>(result.ptr - digits.data()))));
        return {};
      }
      case CellKind::Float: {
        const double value = std::get<double>(cell);
        if (form_.digits) {
          std::optional<std::string> text =
              format_float_fixed_digits(value, *form_.digits, csv_room_left(out_));
          if (!text) return std::unexpected(csv_decimals_refusal());
          QUELT_RETURN_IF_ERROR(append_csv_bytes(out_, *text));
        } else {
          QUELT_RETURN_IF_ERROR(append_csv_bytes(out_, format_float_shortest(value)));
        }
        return {};
      }
      case CellKind::Bool:
        return std::unexpected(UnsupportedCell{});
      case CellKind::Date:
        scratch_.clear();
        append_iso_date(std::get<CalendarDate>(cell), scratch_);
        QUELT_RETURN_IF_ERROR(append_csv_bytes(out_, scratch_));
        return {};
      case CellKind::DateTime:
        scratch_.clear();
        append_iso_datetime(std::get<DateTime>(cell), scratch_);
        QUELT_RETURN_IF_ERROR(append_csv_bytes(out_, scratch_));
        return {};
    }
    return {};
  }

  // A present cell written in a fixed number of bytes (a date, a
  // date-time) straight into the cursor's room.
  template <typename Write>
  static std::expected<void, CsvArtifactError> write_fixed_width_cell(CsvOutputCursor& cursor,
                                                                      const CsvColumnSource& source,
                                                                      std::uint64_t row,
                                                                      std::size_t width, Write write) {
    if (!csv_row_present(source.validity, row)) return {};
    write(cursor.reserve(width));
    QUELT_RETURN_IF_ERROR(cursor.advance(width));
    return {};
  }

  std::expected<void, CsvArtifactError> write_typed_cell(CsvOutputCursor& cursor,
                                                         const CsvColumnSource& source,
                                                         std::uint64_t row, bool float_column) {
    if (float_column && form_.digits) {
      // Fixed digits are written by the appending writer.
      cursor.settle();
      auto written = write_cell(read_column_cell(*source.buffer, row), float_column);
      cursor.adopt();
      return written;
    }
    switch (source.variant) {
      case BufferVariant::AllMissing:
        return {};
      case BufferVariant::Text:
        if (csv_row_present(source.validity, row)) {
          const CsvTextCell text = csv_text_cell(source, row);
          const std::string_view field = text.field;
          if (text.short_copy && !csv_needs_quotes(field)) {
            QUELT_RETURN_IF_ERROR(cursor.append_short(field.data(), field.size()));
          } else {
            QUELT_RETURN_IF_ERROR(cursor.append_field(field));
          }
        }
        return {};
      case BufferVariant::Int:
        if (csv_row_present(source.validity, row)) {
          char* digits = cursor.reserve(24);
          const auto result = std::to_chars(digits, digits + 24, source.ints[row]);
          QUELT_RETURN_IF_ERROR(cursor.advance(static_cast<std::size_t>(result.ptr - digits)));
        }
        return {};
      case BufferVariant::Float:
        if (csv_row_present(source.validity, row)) {
          const double value = source.floats[row];
          char* text = cursor.reserve(64);
          if (const std::size_t length = write_float_shortest_positional(value, text)) {
            QUELT_RETURN_IF_ERROR(cursor.advance(length));
            return {};
          }
          std::string& out = cursor.settle();
          const std::uint64_t before = out.size();
          append_float_shortest(value, out);
          cursor.adopt();
          QUELT_RETURN_IF_ERROR(check_csv_appended(out, before));
        }
        return {};
      case BufferVariant::Date:
        return write_fixed_width_cell(cursor, source, row, kIsoDateBytes,
                                      [&](char* text) { write_iso_date(source.dates[row], text); });
      case BufferVariant::DateTime:
        return write_fixed_width_cell(
            cursor, source, row, kIsoDateTimeBytes,
            [&](char* text) { write_iso_datetime(source.datetimes[row], text); });
      case BufferVariant::Bool:
      case BufferVariant::Owned:
        break;
    }
    cursor.settle();
    auto written = write_cell(read_column_cell(*source.buffer, row), float_column);
    cursor.adopt();
    return written;
  }

  // Gathers the cells of rows [first, first + count) column by column into
  // cells_ (row by row, a record's cells side by side), numbers and dates
  // written into their slots of slots_, texts found in their stores; sets
  // batch_bytes_ to the records' bytes (more when the batch is cut short:
  // the cells gathered past its end count). Answers the rows
  // gathered: fewer than `count` when a float has no short positional form
  // (the rows before it).
  std::uint64_t gather_cells(const std::vector<CsvColumnSource>& sources, std::uint64_t first,
                             std::uint64_t count) {
    const std::size_t columns = sources.size();
    const std::size_t cell_count = static_cast<std::size_t>(count) * columns;
    if (cells_.size() < cell_count) {
      cells_.resize(cell_count);
      slots_.resize(cell_count * kCsvCellSlotBytes);
    }
    std::uint64_t rows = count;
    std::uint64_t bytes = rows * columns;  // the separators and the line end
    for (std::size_t column_idx = 0; column_idx < columns; ++column_idx) {
      const CsvColumnSource& source = sources[column_idx];
      CsvGatheredCell* cells = cells_.data() + column_idx;
      char* slots = slots_.data() + column_idx * kCsvCellSlotBytes;
      const std::size_t stride = columns;
      const std::size_t slot_stride = columns * kCsvCellSlotBytes;
      const auto missing = [&](std::uint64_t k) {
        cells[k * stride] = CsvGatheredCell{kCsvNoBytes, 0};
      };
      // Values written in a fixed number of bytes (dates, date-times), each
      // into its row's slot.
      const auto gather_fixed_width = [&](const auto& values, std::uint64_t width, auto write) {
        for (std::uint64_t k = 0; k < rows; ++k) {
          if (!csv_row_present(source.validity, first + k)) {
            missing(k);
            continue;
          }
          char* slot = slots + k * slot_stride;
          write(values[first + k], slot);
          cells[k * stride] = CsvGatheredCell{slot, width};
          bytes += width;
        }
      };
      switch (source.variant) {
        case BufferVariant::AllMissing:
          for (std::uint64_t k = 0; k < rows; ++k) missing(k);
          break;
        case BufferVariant::Text: {
          for (std::uint64_t k = 0; k < rows; ++k) {
            if (!csv_row_present(source.validity, first + k)) {
              missing(k);
              continue;
            }
            const CsvTextCell text = csv_text_cell(source, first + k);
            const std::string_view field = text.field;
            if (text.short_copy && !csv_short_needs_quotes(field.data(), field.size())) {
              cells[k * stride] = CsvGatheredCell{field.data(), field.size()};
              bytes += field.size();
            } else if (csv_needs_quotes(field)) {
              cells[k * stride] =
                  CsvGatheredCell{field.data(), field.size() | kCsvSlowCell | kCsvQuotedCell};
              bytes += field.size() + 2 + static_cast<std::uint64_t>(std::count(
                                              field.begin(), field.end(), '"'));
            } else {
              cells[k * stride] = CsvGatheredCell{field.data(), field.size() | kCsvSlowCell};
              bytes += field.size();
            }
          }
          break;
        }
        case BufferVariant::Int:
          for (std::uint64_t k = 0; k < rows; ++k) {
            if (!csv_row_present(source.validity, first + k)) {
              missing(k);
              continue;
            }
            char* slot = slots + k * slot_stride;
            const auto length =
                static_cast<std::uint64_t>(write_decimal(source.ints[first + k], slot) - slot);
            cells[k * stride] = CsvGatheredCell{slot, length};
            bytes += length;
          }
          break;
        case BufferVariant::Float: {
          // Columns often repeat a value (a reference range, a limit): a
          // float of the same bits as the last one written points at its
          // text.
          std::uint64_t last_bits = 0;
          CsvGatheredCell last{nullptr, 0};
          for (std::uint64_t k = 0; k < rows; ++k) {
            if (!csv_row_present(source.validity, first + k)) {
              missing(k);
              continue;
            }
            const double value = source.floats[first + k];
            const auto bits = std::bit_cast<std::uint64_t>(value);
            if (last.data != nullptr && bits == last_bits) {
              cells[k * stride] = last;
              bytes += last.length;
              continue;
            }
            char* slot = slots + k * slot_stride;
            const std::size_t length = write_float_shortest_positional(value, slot);
            if (length == 0) {
              rows = k;
              break;
            }
            last = CsvGatheredCell{slot, length};
            last_bits = bits;
            cells[k * stride] = last;
            bytes += length;
          }
          break;
        }
        case BufferVariant::Date:
          gather_fixed_width(source.dates, kIsoDateBytes,
                             [](const auto& value, char* slot) { write_iso_date(value, slot); });
          break;
        case BufferVariant::DateTime:
          gather_fixed_width(source.datetimes, kIsoDateTimeBytes,
                             [](const auto& value, char* slot) { write_iso_datetime(value, slot); });
          break;
        case BufferVariant::Bool:
        case BufferVariant::Owned:
          // Never gathered: such a column is written by the checked writer.
          rows = 0;
          break;
      }
    }
    batch_bytes_ = bytes;
    return rows;
  }

  // The records of the first `rows` gathered rows, within room the caller
  // checked for batch_bytes_. A short cell is copied as one block, the
  // bytes past it being overwritten by what follows (the room reserved
  // holds one block more than the records).
  void assemble_cells(CsvOutputCursor& cursor, std::size_t columns, std::uint64_t rows) {
    char* at =
        cursor.reserve(static_cast<std::size_t>(batch_bytes_) + CsvOutputCursor::kShortFieldBytes);
    const CsvGatheredCell* cell = cells_.data();
    for (std::uint64_t k = 0; k < rows; ++k) {
      for (std::size_t column_idx = 0; column_idx < columns; ++column_idx, ++cell) {
        if (cell->length <= CsvOutputCursor::kShortFieldBytes) {
          std::memcpy(at, cell->data, CsvOutputCursor::kShortFieldBytes);
          at += cell->length;
        } else {
          const std::string_view field(cell->data,
                                       cell->length & ~(kCsvSlowCell | kCsvQuotedCell));
          if ((cell->length & kCsvQuotedCell) != 0) {
            at = write_quoted_text(at, field);
          } else {
            std::memcpy(at, field.data(), field.size());
            at += field.size();
          }
        }
        *at++ = ',';
      }
      at[-1] = '\n';
    }
    cursor.commit(at);
  }

  // A text that is long or must be quoted, quoted where it must be.
  static char* write_slow_text(char* at, std::string_view field) {
    if (!csv_needs_quotes(field)) {
      std::memcpy(at, field.data(), field.size());
      return at + field.size();
    }
    return write_quoted_text(at, field);
  }

  static char* write_quoted_text(char* at, std::string_view field) {
    *at++ = '"';
    for (const char c : field) {
      if (c == '"') *at++ = '"';
      *at++ = c;
    }
    *at++ = '"';
    return at;
  }

  // One record: unchecked when its bound fits, else piece by piece.
  std::expected<void, CsvArtifactError> write_record(
      CsvOutputCursor& cursor, const std::vector<CsvColumnSource>& sources,
      std::uint64_t table_rows, std::optional<std::uint64_t> fixed_bytes, std::uint64_t row) {
    if (fixed_bytes) {
      const std::uint64_t bound = *fixed_bytes + text_bytes_bound(sources, row);
      if (cursor.fits(bound)) {
        const UncheckedEnd written =
            write_unchecked_record(cursor.reserve(static_cast<std::size_t>(bound)), sources, row);
        cursor.commit(written.at);
        if (written.cells == sources.size()) return {};
        return finish_record(cursor, sources, table_rows, row, written.cells);
      }
    }
    return write_checked_cells(cursor, sources, table_rows, row, 0);
  }

  // Where an unchecked record stopped: after its line end with every cell
  // written, or after the separator of a float it hands back.
  struct UncheckedEnd {
    char* at;
    std::size_t cells;
  };

  // Writes the record's cells and its line end at `at` while the unchecked
  // writer takes them. The end is answered, not kept in a variable of the
  // caller: the bytes written could alias that variable, and it would be
  // read again after every byte.
  static UncheckedEnd write_unchecked_record(char* at, const std::vector<CsvColumnSource>& sources,
                                             std::uint64_t row) {
    for (std::size_t column_idx = 0; column_idx < sources.size(); ++column_idx) {
      if (column_idx > 0) *at++ = ',';
      char* written = write_unchecked_cell(at, sources[column_idx], row);
      if (written == nullptr) return UncheckedEnd{at, column_idx};
      at = written;
    }
    *at++ = '\n';
    return UncheckedEnd{at, sources.size()};
  }

  // A float without a short positional form goes to the appending writer,
  // and the rest of its record to the checked writer.
  std::expected<void, CsvArtifactError> finish_record(CsvOutputCursor& cursor,
                                                      const std::vector<CsvColumnSource>& sources,
                                                      std::uint64_t table_rows, std::uint64_t row,
                                                      std::size_t column_idx) {
    QUELT_RETURN_IF_ERROR(
        write_typed_cell(cursor, sources[column_idx], row, float_columns_[column_idx]));
    return write_checked_cells(cursor, sources, table_rows, row, column_idx + 1);
  }

  // The record's cells from `column_idx` on, then its line end, each piece
  // checked.
  std::expected<void, CsvArtifactError> write_checked_cells(
      CsvOutputCursor& cursor, const std::vector<CsvColumnSource>& sources,
      std::uint64_t table_rows, std::uint64_t row, std::size_t column_idx) {
    for (; column_idx < sources.size(); ++column_idx) {
      if (column_idx > 0) QUELT_RETURN_IF_ERROR(cursor.append_byte(','));
      const CsvColumnSource& source = sources[column_idx];
      if (row >= table_rows || source.buffer == nullptr ||
          (source.variant != BufferVariant::AllMissing && row >= source.rows)) {
        return std::unexpected(OutOfBounds{row, selection_[column_idx]});
      }
      QUELT_RETURN_IF_ERROR(
          write_typed_cell(cursor, source, row, float_columns_[column_idx]));
    }
    QUELT_RETURN_IF_ERROR(cursor.append_byte('\n'));
    return {};
  }

  // Per record, the bytes of every cell but texts at their longest (with
  // the separators and the line end), when rows [0, end) can all be written
  // by the unchecked writer: every column read directly from its storage
  // and no float written with declared decimals.
  std::optional<std::uint64_t> unchecked_record_bytes(const std::vector<CsvColumnSource>& sources,
                                                      std::uint64_t table_rows,
                                                      std::uint64_t end) const {
    if (end > table_rows) return std::nullopt;
    std::uint64_t bytes = 0;
    for (std::size_t column_idx = 0; column_idx < sources.size(); ++column_idx) {
      const CsvColumnSource& source = sources[column_idx];
      if (source.buffer == nullptr) return std::nullopt;
      if (source.variant != BufferVariant::AllMissing && end > source.rows) return std::nullopt;
      bytes += 1;
      switch (source.variant) {
        case BufferVariant::AllMissing:
        case BufferVariant::Text:
          break;
        case BufferVariant::Int:
          bytes += kIntegerBytes;
          break;
        case BufferVariant::Float:
          if (float_columns_[column_idx] && form_.digits) return std::nullopt;
          bytes += kFloatBytes;
          break;
        case BufferVariant::Date:
        case BufferVariant::DateTime:
          bytes += iso_text_bytes(source.variant);
          break;
        case BufferVariant::Bool:
        case BufferVariant::Owned:
          return std::nullopt;
      }
    }
    return bytes;
  }

  // The most bytes the row's texts can take, quoted, and at least the block
  // a short text is copied as.
  static std::uint64_t text_bytes_bound(const std::vector<CsvColumnSource>& sources,
                                        std::uint64_t row) {
    std::uint64_t bytes = 0;
    for (const CsvColumnSource& source : sources) {
      if (source.variant != BufferVariant::Text || !csv_row_present(source.validity, row)) {
        continue;
      }
      const column_storage::TextRange range = source.text->offsets[row];
      bytes += std::max<std::uint64_t>(2 * (range.end - range.start) + 2,
                                       CsvOutputCursor::kShortFieldBytes);
    }
    return bytes;
  }

  // Writes the cell at `at`, within room the caller reserved for the
  // record, and answers where it ends; none for a float the appending
  // writer must take (nothing is written then).
  static char* write_unchecked_cell(char* at, const CsvColumnSource& source, std::uint64_t row) {
    switch (source.variant) {
      case BufferVariant::Text:
        if (csv_row_present(source.validity, row)) {
          const CsvTextCell text = csv_text_cell(source, row);
          const std::string_view field = text.field;
          if (text.short_copy && !csv_short_needs_quotes(field.data(), field.size())) {
            std::memcpy(at, field.data(), CsvOutputCursor::kShortFieldBytes);
            return at + field.size();
          }
          return write_slow_text(at, field);
        }
        return at;
      case BufferVariant::Int:
        if (csv_row_present(source.validity, row)) return write_decimal(source.ints[row], at);
        return at;
      case BufferVariant::Float:
        if (csv_row_present(source.validity, row)) {
          const std::size_t length = write_float_shortest_positional(source.floats[row], at);
          return length == 0 ? nullptr : at + length;
        }
        return at;
      case BufferVariant::Date:
        if (csv_row_present(source.validity, row)) {
          write_iso_date(source.dates[row], at);
          return at + kIsoDateBytes;
        }
        return at;
      case BufferVariant::DateTime:
        if (csv_row_present(source.validity, row)) {
          write_iso_datetime(source.datetimes[row], at);
          return at + kIsoDateTimeBytes;
        }
        return at;
      default:
        return at;
    }
  }

  // The longest integer text, and the room a float's short positional form
  // is written into.
  static constexpr std::uint64_t kIntegerBytes = 24;
  static constexpr std::uint64_t kFloatBytes = 64;

  std::string& out_;
  std::span<const std::uint64_t> selection_;
  // A record costs microseconds: the poll is asked every few thousand, a
  // few milliseconds apart, across all the writer's ranges.
  StopPollCountdown stop_poll_{kCsvStopPollRows};
  std::vector<bool> float_columns_;
  CsvFloatForm& form_;
  std::string scratch_;
  // The batch being gathered and the bound of its bytes.
  std::vector<CsvGatheredCell> cells_;
  std::vector<char> slots_;
  std::uint64_t batch_bytes_ = 0;
};

CsvRecordWriter::CsvRecordWriter(std::string& out, std::span<const std::uint64_t> selection,
                                 std::vector<bool> float_columns, CsvFloatForm& form)
    : records_(std::make_unique<Records>(out, selection, std::move(float_columns), form)) {}

CsvRecordWriter::~CsvRecordWriter() = default;

std::expected<void, CsvArtifactError> CsvRecordWriter::write_row_table_rows(
    const RowTable& table, std::uint64_t start, std::uint64_t end) {
  const auto read = [&table](std::uint64_t row, std::uint64_t column) {
    return read_row_table_cell(table, row, column);
  };
  return records_->write_rows(read, start, end);
}

std::expected<void, CsvArtifactError> CsvRecordWriter::write_table_rows(
    const std::vector<CsvColumnSource>& sources, std::uint64_t table_rows, std::uint64_t start,
    std::uint64_t end) {
  return records_->write_table_rows(sources, table_rows, start, end);
}

}  // namespace quelt
