// The CSV record grammar every road of the reader shares: what a byte means
// outside quotes, the scans for the end of a bare field and of a quoted run,
// one record's fields, and a scanner over a record text. Inline: the readers
// call these once per field.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "adapters/csv_source/csv_source.h"

namespace quelt {

inline constexpr char kCsvQuote = '"';
inline constexpr char kCsvComma = ',';
inline constexpr char kCsvLineFeed = '\n';
inline constexpr char kCsvReturn = '\r';
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
inline constexpr std::uint64_t kCsvFieldLimit = 1'024;

inline CsvReadError csv_fault(CsvErrorKind kind, std::uint64_t record, std::uint64_t field,
                              bool declared = false) {
  return CsvFault{kind, declared, CsvPosition{record, field}};
}

inline LimitExceeded csv_limit(const char* resource, std::uint64_t limit, std::uint64_t actual) {
  return LimitExceeded{resource, limit, actual};
}

// What a byte means to the record grammar outside quotes.
enum class CsvByteClass : std::uint8_t { Plain, Comma, LineFeed, Return, Quote };

inline constexpr std::array<CsvByteClass, 256> kCsvByteClasses = [] {
  std::array<CsvByteClass, 256> classes{};
  classes[static_cast<unsigned char>(kCsvComma)] = CsvByteClass::Comma;
  classes[static_cast<unsigned char>(kCsvLineFeed)] = CsvByteClass::LineFeed;
  classes[static_cast<unsigned char>(kCsvReturn)] = CsvByteClass::Return;
  classes[static_cast<unsigned char>(kCsvQuote)] = CsvByteClass::Quote;
  return classes;
}();

inline CsvByteClass csv_byte_class(char byte) {
  return kCsvByteClasses[static_cast<unsigned char>(byte)];
}

// The first byte at or after `p` that ends a bare field (a comma, a line
// feed, a carriage return or a quote), or `size`. Most fields are short, so
// sixteen bytes are compared at once and the first hit taken from the mask.
inline std::size_t csv_bare_field_end(const char* data, std::size_t p, std::size_t size) {
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(kCsvComma);
  const __m128i line_feed = _mm_set1_epi8(kCsvLineFeed);
  const __m128i carriage_return = _mm_set1_epi8(kCsvReturn);
  const __m128i quote = _mm_set1_epi8(kCsvQuote);
  while (p + 16 <= size) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, comma), _mm_cmpeq_epi8(bytes, line_feed)),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, carriage_return), _mm_cmpeq_epi8(bytes, quote)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return p + static_cast<std::size_t>(__builtin_ctz(mask));
    p += 16;
  }
#endif
  while (p < size && csv_byte_class(data[p]) == CsvByteClass::Plain) ++p;
  return p;
}

#if defined(__SSE2__)
// Where the 64 bytes at `at` hold a separator (a comma or a line feed), a
// line feed, and a byte that a bare record cannot hold (a quote or a
// carriage return): bit i for byte i.
struct CsvBlockMasks {
  std::uint64_t separators = 0;
  std::uint64_t line_feeds = 0;
  std::uint64_t stops = 0;
};

inline CsvBlockMasks csv_block_masks(const char* at) {
  const __m128i comma = _mm_set1_epi8(kCsvComma);
  const __m128i line_feed = _mm_set1_epi8(kCsvLineFeed);
  const __m128i carriage_return = _mm_set1_epi8(kCsvReturn);
  const __m128i quote = _mm_set1_epi8(kCsvQuote);
  CsvBlockMasks masks;
  for (int lane = 0; lane < 4; ++lane) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * lane));
    const __m128i feeds = _mm_cmpeq_epi8(bytes, line_feed);
    const __m128i separators = _mm_or_si128(feeds, _mm_cmpeq_epi8(bytes, comma));
    const __m128i stops =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, carriage_return));
    const int shift = 16 * lane;
    masks.separators |=
        static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(separators)))
        << shift;
    masks.line_feeds |=
        static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(feeds))) << shift;
    masks.stops |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(stops)))
                   << shift;
  }
  return masks;
}
#endif

// The first quote at or after `p` inside a quoted field, or `size`. Every
// other byte, a carriage return or a line feed too, is the field's data.
inline std::size_t csv_quoted_run_end(const char* data, std::size_t p, std::size_t size) {
  if (p >= size) return size;
  const void* quote = std::memchr(data + p, kCsvQuote, size - p);
  return quote == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(quote) - data);
}

// The record grammar, shared by every road: reads the record numbered
// `record` that begins at `p`, handing each field to `on_field(index, start,
// end, escaped)` (index from 0; [start, end) the content without its quotes;
// `escaped` when it holds doubled quotes to be made single). On success `p`
// is where the next record begins and `fields` counts the record's fields.
template <typename OnField>
inline std::optional<CsvReadError> read_csv_record(const char* data, std::size_t size,
                                                   std::size_t& p, std::uint64_t record,
                                                   std::uint64_t& fields, OnField&& on_field) {
  std::uint64_t field = 1;
  while (true) {
    std::size_t start = p;
    std::size_t end = p;
    bool escaped = false;
    if (p < size && data[p] == kCsvQuote) {
      start = ++p;
      while (true) {
        p = csv_quoted_run_end(data, p, size);
        if (p >= size) return csv_fault(CsvErrorKind::QuoteUnterminated, record, field);
        if (p + 1 < size && data[p + 1] == kCsvQuote) {
          escaped = true;
          p += 2;
          continue;
        }
        break;
      }
      end = p++;  // past the closing quote
      if (p < size) {
        const CsvByteClass after = csv_byte_class(data[p]);
        if (after == CsvByteClass::Plain || after == CsvByteClass::Quote) {
          return csv_fault(CsvErrorKind::TextAfterQuote, record, field);
        }
      }
    } else {
      p = csv_bare_field_end(data, p, size);
      if (p < size && data[p] == kCsvQuote) {
        return csv_fault(CsvErrorKind::QuoteInBareField, record, field);
      }
      end = p;
    }
    on_field(field - 1, start, end, escaped);
    if (p >= size) break;
    const char separator = data[p];
    if (separator == kCsvComma) {
      if (field == kCsvFieldLimit) {
        return csv_limit(kColumnsResource, kColumnsLimit, kCsvFieldLimit + 1);
      }
      ++field;
      ++p;
      continue;
    }
    if (separator == kCsvReturn) {
      if (p + 1 >= size || data[p + 1] != kCsvLineFeed) {
        return csv_fault(CsvErrorKind::CarriageReturn, record, field);
      }
      ++p;
    }
    ++p;
    break;
  }
  fields = field;
  return std::nullopt;
}

// One field as a view into the record text.
struct CsvFieldView {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  // The content holds doubled quotes to be made single.
  bool escaped = false;
};

// The record grammar over a record text, one record per call, keeping each
// record's fields as views.
class CsvRecordScanner {
 public:
  CsvRecordScanner(std::string_view text, std::uint64_t first_record)
      : text_(text), record_(first_record) {}

  bool at_end() const noexcept { return position_ >= text_.size(); }
  std::uint64_t position() const noexcept { return position_; }
  // The number of the record the next call reads.
  std::uint64_t record() const noexcept { return record_; }

  // Reads the record at the current position into `fields`; afterwards the
  // position is where the next record begins.
  std::optional<CsvReadError> next_record(std::vector<CsvFieldView>& fields) {
    fields.clear();
    std::size_t p = position_;
    std::uint64_t count = 0;
    if (auto failure =
            read_csv_record(text_.data(), text_.size(), p, record_, count,
                            [&](std::uint64_t, std::size_t start, std::size_t end, bool escaped) {
                              fields.push_back(CsvFieldView{start, end - start, escaped});
                            })) {
      return failure;
    }
    position_ = p;
    ++record_;
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::uint64_t record_;
  std::size_t position_ = 0;
};

inline CsvCell csv_field_text(std::string_view text, const CsvFieldView& view) {
  if (view.length == 0) return std::nullopt;
  const std::string_view content = text.substr(view.start, view.length);
  if (!view.escaped) return std::string(content);
  std::string out;
  out.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    out.push_back(content[i]);
    if (content[i] == kCsvQuote) ++i;  // the second quote of a pair
  }
  return out;
}

inline std::vector<CsvCell> csv_record_cells(std::string_view text,
                                             const std::vector<CsvFieldView>& fields) {
  std::vector<CsvCell> cells;
  cells.reserve(fields.size());
  for (const CsvFieldView& view : fields) cells.push_back(csv_field_text(text, view));
  return cells;
}

}  // namespace quelt
