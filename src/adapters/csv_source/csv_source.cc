#include "adapters/csv_source/csv_source.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "adapters/file_resolver/large_pages.h"
#include "core/internal_error.h"
#include "core/large_blocks.h"
#include "core/result.h"
#include "core/stop_poll/stop_poll.h"
#include "core/value/utf8_code_point.h"

namespace quelt {
namespace {

constexpr char kCsvQuote = '"';
constexpr char kCsvComma = ',';
constexpr char kCsvLineFeed = '\n';
constexpr char kCsvReturn = '\r';
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::uint64_t kCsvFieldLimit = 1'024;

CsvReadError csv_fault(CsvErrorKind kind, std::uint64_t record, std::uint64_t field,
                       bool declared = false) {
  return CsvFault{kind, declared, CsvPosition{record, field}};
}

LimitExceeded csv_limit(const char* resource, std::uint64_t limit, std::uint64_t actual) {
  return LimitExceeded{resource, limit, actual};
}

// The record and field of the byte at `offset`, counted over the bytes
// before it: quoted runs (a doubled quote stays inside) count nothing,
// outside them a line feed starts a record and a comma a field.
CsvReadError encoding_fault_at(std::string_view text, std::size_t offset) {
  std::uint64_t record = 1;
  std::uint64_t field = 1;
  bool quoted = false;
  for (std::size_t i = 0; i < offset; ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == kCsvQuote) {
        if (i + 1 < offset && text[i + 1] == kCsvQuote) {
          ++i;
        } else {
          quoted = false;
        }
      }
    } else if (c == kCsvQuote) {
      quoted = true;
    } else if (c == kCsvLineFeed) {
      ++record;
      field = 1;
    } else if (c == kCsvComma) {
      ++field;
    }
  }
  return csv_fault(CsvErrorKind::InvalidText, record, field);
}

std::optional<CsvReadError> admit_csv_utf8(std::string_view text) {
  if (simdjson::validate_utf8(text.data(), text.size())) return std::nullopt;
  const std::optional<std::size_t> bad = first_non_utf8_byte(text);
  QUELT_CHECK(bad.has_value(), "a text that fails UTF-8 validation has a first invalid byte");
  return encoding_fault_at(text, *bad);
}

// The end of the slice of `text` admitted after the bytes before `start`:
// a few hundred kilobytes on, just past the next line feed, or the text's
// end. No UTF-8 sequence holds a line feed byte, so slices cut there
// validate exactly as the whole text does.
std::size_t csv_admission_slice_end(std::string_view text, std::size_t start) {
  constexpr std::size_t kSlice = std::size_t{1} << 18;
  const std::size_t size = text.size();
  if (size - start <= kSlice) return size;
  const std::size_t from = start + kSlice;
  const void* feed = std::memchr(text.data() + from, kCsvLineFeed, size - from);
  return feed == nullptr ? size
                         : static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1;
}

bool starts_with_mark(std::string_view text) {
  return text.size() >= 3 && text.substr(0, 3) == kByteOrderMark;
}

// Text admission: the byte budget, UTF-8, the declared mark. Gives the
// record text. With `admitted` false the caller admits the text as UTF-8
// itself, as it reads it; a fault of the mark or of an empty text is then
// reported only once the whole source is known to be UTF-8, as it is when
// the source is admitted first.
std::expected<std::string_view, CsvReadError> decode_csv_text(std::string_view source,
                                                              bool byte_order_mark,
                                                              bool admitted = true) {
  if (source.size() > kSourceBytesLimit) {
    return std::unexpected(csv_limit(kSourceBytesResource, kSourceBytesLimit, source.size()));
  }
  if (admitted) {
    if (auto fault = admit_csv_utf8(source)) return std::unexpected(*fault);
  }
  const auto refused = [&](CsvReadError fault) -> std::unexpected<CsvReadError> {
    if (!admitted) {
      if (auto encoding = admit_csv_utf8(source)) return std::unexpected(*encoding);
    }
    return std::unexpected(fault);
  };
  std::string_view text = source;
  if (byte_order_mark) {
    if (!starts_with_mark(text)) return refused(csv_fault(CsvErrorKind::ByteOrderMark, 1, 1, true));
    text.remove_prefix(3);
  }
  if (text.empty()) return refused(csv_fault(CsvErrorKind::HeaderAbsent, 1, 1));
  if (starts_with_mark(text)) {
    return refused(csv_fault(CsvErrorKind::ByteOrderMark, 1, 1, byte_order_mark));
  }
  return text;
}

// What a byte means to the record grammar outside quotes.
enum class CsvByteClass : std::uint8_t { Plain, Comma, LineFeed, Return, Quote };

constexpr std::array<CsvByteClass, 256> kCsvByteClasses = [] {
  std::array<CsvByteClass, 256> classes{};
  classes[static_cast<unsigned char>(kCsvComma)] = CsvByteClass::Comma;
  classes[static_cast<unsigned char>(kCsvLineFeed)] = CsvByteClass::LineFeed;
  classes[static_cast<unsigned char>(kCsvReturn)] = CsvByteClass::Return;
  classes[static_cast<unsigned char>(kCsvQuote)] = CsvByteClass::Quote;
  return classes;
}();

CsvByteClass csv_byte_class(char byte) {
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
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, comma), _mm_cmpeq_epi8(bytes, line_feed)),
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
    masks.separators |= static_cast<std::uint64_t>(
                            static_cast<std::uint16_t>(_mm_movemask_epi8(separators)))
                        << shift;
    masks.line_feeds |=
        static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(feeds))) << shift;
    masks.stops |=
        static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(stops))) << shift;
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
    if (auto failure = read_csv_record(
            text_.data(), text_.size(), p, record_, count,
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

CsvCell csv_field_text(std::string_view text, const CsvFieldView& view) {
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

std::vector<CsvCell> csv_record_cells(std::string_view text,
                                      const std::vector<CsvFieldView>& fields) {
  std::vector<CsvCell> cells;
  cells.reserve(fields.size());
  for (const CsvFieldView& view : fields) cells.push_back(csv_field_text(text, view));
  return cells;
}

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

std::optional<CsvReadError> accept_csv_record(CsvScanState& state, std::string_view text,
                                              std::uint64_t record,
                                              const std::vector<CsvFieldView>& fields,
                                              std::uint64_t next_offset) {
  if (record == 1) {
    state.header = csv_record_cells(text, fields);
    state.offsets.push_back(next_offset);
    return std::nullopt;
  }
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
      const std::uint64_t field = std::min<std::uint64_t>(width, fields.size()) + 1;
      state.deferred = CsvFault{CsvErrorKind::RecordWidth, false, CsvPosition{record, field}};
    }
  } else if (state.keep_rows && !state.deferred) {
    state.rows.push_back(csv_record_cells(text, fields));
  }
  if (state.rows_counted % state.partition_rows == 0) state.offsets.push_back(next_offset);
  return std::nullopt;
}

// A scan the stop poll ends early answers as if the text ended there.
std::optional<CsvReadError> scan_csv_records(CsvScanState& state, std::string_view text) {
  CsvRecordScanner scanner(text, 1);
  std::vector<CsvFieldView> fields;
  StopPollCountdown stop_poll;
  do {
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
    names.push_back(std::move(*cell));
  }
  if (state.deferred) return std::unexpected(*state.deferred);
  return names;
}

// Rows sampled before the text columns reserve their bytes for the whole
// source.
constexpr std::uint64_t kCsvSampleRows = 1'024;

// An optional minus and 1 to 18 digits: the value from_chars gives, which
// cannot overflow at that length. False for any other text, which the
// scalar conversion then reads.
inline bool csv_short_integer(std::string_view text, std::int64_t& value) {
  const bool negative = text.front() == '-';
  const std::size_t first = negative ? 1 : 0;
  const std::size_t digits = text.size() - first;
  if (digits == 0 || digits > 18) return false;
  std::uint64_t magnitude = 0;
  for (std::size_t i = first; i < text.size(); ++i) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(text[i]) - '0');
    if (digit > 9) return false;
    magnitude = magnitude * 10 + digit;
  }
  const auto signed_magnitude = static_cast<std::int64_t>(magnitude);
  value = negative ? -signed_magnitude : signed_magnitude;
  return true;
}

// [-]digits[.digits] of at most 15 digits in all: its digits over a power of
// ten, both exact doubles, so that the one rounded division is the
// correctly rounded value the scalar conversion gives too. False for any
// other text, which the conversion then reads.
inline bool csv_short_decimal(std::string_view text, double& value) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const bool negative = text.front() == '-';
  std::size_t i = negative ? 1 : 0;
  std::uint64_t digits = 0;
  int digit_count = 0;
  const auto read_digits = [&] {
    const std::size_t first = i;
    for (; i < text.size(); ++i) {
      const auto digit = static_cast<unsigned>(static_cast<unsigned char>(text[i]) - '0');
      if (digit > 9) break;
      digits = digits * 10 + digit;
      if (++digit_count > 15) return std::size_t{0};
    }
    return i - first;
  };
  if (read_digits() == 0) return false;
  int fraction_digits = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    const std::size_t count = read_digits();
    if (count == 0) return false;
    fraction_digits = static_cast<int>(count);
  }
  if (i != text.size()) return false;
  // A whole number needs no division: fewer than 16 digits convert exactly.
  const double magnitude = fraction_digits == 0
                               ? static_cast<double>(digits)
                               : static_cast<double>(digits) / kPowersOfTen[fraction_digits];
  value = negative ? -magnitude : magnitude;
  return true;
}

// The number held by the first `count` (1 to 8) bytes of `word`, bytes of
// the text in order from the lowest, when each is an ASCII digit: every
// digit pair, then every pair of pairs, is combined by one multiplication.
inline bool csv_word_digits(std::uint64_t word, std::size_t count, std::uint64_t& value) {
  constexpr std::uint64_t kZeros = 0x3030303030303030;
  constexpr std::uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0;
  const std::uint64_t kept = count == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
  // Bytes past the count read as zeros.
  word = (word & kept) | (kZeros & ~kept);
  if (((word & kHighNibbles) | (((word + 0x0606060606060606) & kHighNibbles) >> 4)) !=
      0x3333333333333333) {
    return false;
  }
  // The digits move up so that the zeros shifted in lead them.
  word = (word - kZeros) << (8 * (8 - count));
  word = word * 10 + (word >> 8);
  constexpr std::uint64_t kPairs = 0x000000FF000000FF;
  word = ((word & kPairs) * (100 + (std::uint64_t{1'000'000} << 32)) +
          ((word >> 16) & kPairs) * (1 + (std::uint64_t{10'000} << 32))) >>
         32;
  value = word & 0xFFFFFFFF;
  return true;
}

// The eight bytes at `at`, the first in the lowest byte.
inline std::uint64_t csv_load_word(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return word;
}

// csv_short_integer for a text of at most eight bytes after its sign whose
// eight bytes from there are readable, converted a word at a time; false
// when it does not apply, and the caller then asks csv_short_integer.
inline bool csv_word_integer(std::string_view text, bool readable, std::int64_t& value) {
  const bool negative = text.front() == '-';
  const std::size_t first = negative ? 1 : 0;
  const std::size_t count = text.size() - first;
  if (!readable || count == 0 || count > 8) return false;
  std::uint64_t digits = 0;
  if (!csv_word_digits(csv_load_word(text.data() + first), count, digits)) return false;
  const auto magnitude = static_cast<std::int64_t>(digits);
  value = negative ? -magnitude : magnitude;
  return true;
}

// csv_short_decimal for a text of at most eight bytes after its sign whose
// eight bytes from there are readable: the point is cut out of the word and
// the digits converted at once, then divided as csv_short_decimal divides
// them, so the value is the same to the bit. False when it does not apply,
// and the caller then asks csv_short_decimal.
inline bool csv_word_decimal(std::string_view text, bool readable, double& value) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
  const bool negative = text.front() == '-';
  const std::size_t first = negative ? 1 : 0;
  const std::size_t length = text.size() - first;
  if (!readable || length == 0 || length > 8) return false;
  std::uint64_t word = csv_load_word(text.data() + first);
  std::size_t count = length;
  int fraction_digits = 0;
  // The first point among the text's bytes: the lowest zero byte of the
  // word XOR points.
  const std::uint64_t points = word ^ 0x2E2E2E2E2E2E2E2E;
  std::uint64_t zero_bytes = (points - 0x0101010101010101) & ~points & 0x8080808080808080;
  if (length < 8) zero_bytes &= (std::uint64_t{1} << (8 * length)) - 1;
  if (zero_bytes != 0) {
    const auto point = static_cast<std::size_t>(std::countr_zero(zero_bytes)) / 8;
    // Digits must stand on both sides of the point.
    if (point == 0 || point + 1 == length) return false;
    const std::uint64_t low = word & ((std::uint64_t{1} << (8 * point)) - 1);
    word = low | ((word >> (8 * (point + 1))) << (8 * point));
    count = length - 1;
    fraction_digits = static_cast<int>(length - 1 - point);
  }
  std::uint64_t digits = 0;
  if (!csv_word_digits(word, count, digits)) return false;
  const double magnitude = fraction_digits == 0
                               ? static_cast<double>(digits)
                               : static_cast<double>(digits) / kPowersOfTen[fraction_digits];
  value = negative ? -magnitude : magnitude;
  return true;
}

// Where one column's cells go: the column with its declared type, and its
// storage when it is one the reader appends to in place. A column left out
// of the read has no text storage; a typed one still converts its cells
// into `column`, which then only ever holds the cell last converted.
struct CsvColumnSink {
  // How a plain record's field reaches the column: appended in place as a
  // text, a short integer or a short decimal, dropped (a text column left
  // out), or handed to the general store.
  enum class Route : std::uint8_t { Text, Int, Float, Dropped, General };

  ColumnType type = ColumnType::Str;
  TableColumn* column = nullptr;
  Text* text = nullptr;
  IntValues* ints = nullptr;
  FloatValues* floats = nullptr;
  // The validity of a column appended to in place, whose presence bits are
  // gathered in `presence` (the first `pending` bits) and appended a whole
  // word at a time.
  Validity* validity = nullptr;
  std::uint64_t presence = 0;
  std::uint32_t pending = 0;
  bool skipped = false;
  Route route = Route::General;
};

// The whole-table road: one pass over the record text cuts each record and
// stores its fields straight into their columns, converting the fields of
// typed columns on the way, so that no record is held as cells and no
// column exists twice. Records are cut by the grammar every road shares.
//
// The text is admitted as UTF-8 in slices just ahead of the records read,
// while they are still in cache, rather than in a pass of its own: no
// record is stored before its bytes are admitted, and a source with an
// invalid byte anywhere fails with that fault whatever else it holds, as
// it does when it is admitted whole first.
//
// The same pass serves the partitioned road: with a partition size and a
// sink, it records where every partition begins, as the checking scan does,
// and hands each partition's columns to the sink as soon as its last record
// is stored, then stores the next partition into new columns. And it reads
// a range of rows of a scanned source: the records of the covering
// partitions under the scan's header, those before the range only cut.
class CsvColumnsReader {
 public:
  // `text` is the record text of `source`.
  CsvColumnsReader(std::string_view source, std::string_view text,
                   std::span<const DeclaredColumn> declared, const std::vector<bool>* kept)
      : source_(source), text_(text), declared_(declared), kept_(kept) {
    state_.partition_rows = UINT64_MAX;
  }

  // Hands every partition of `partition_rows` rows (above 0) to `sink`; a
  // source without data rows has one empty partition. A header that is
  // refused, a record of another width or a cell that does not convert
  // ends the handing on; so does a sink answering false.
  void partition(std::uint64_t partition_rows, const CsvPartitionSink* sink) {
    state_.partition_rows = partition_rows;
    partition_sink_ = sink;
  }

  // Reads data rows [skip, skip + wanted) of a text that holds records only,
  // the first of them record `first_record`, under the names `header`.
  void read_range(const std::vector<std::string>& header, std::uint64_t first_record,
                  std::uint64_t skip, std::uint64_t wanted) {
    range_header_ = &header;
    first_record_ = first_record;
    skip_rows_ = skip;
    wanted_rows_ = wanted;
  }

  // A read the stop poll ends early answers the rows read so far, the rest
  // of the text unchecked.
  std::optional<CsvReadError> read() {
    std::optional<CsvReadError> failure = read_text();
    for (CsvColumnSink& sink : sinks_) flush_presence(sink);
    if (stopped_) return std::nullopt;
    if (auto encoding = admit_through(text_.size())) return encoding;
    if (!failure && partition_sink_ != nullptr) {
      // The last partition, shorter than the others or empty.
      if (state_.rows_counted == 0 || state_.rows_counted % state_.partition_rows != 0) {
        state_.offsets.push_back(text_.size());
        hand_partition();
      }
    }
    return failure;
  }

  CsvScanState& state() { return state_; }
  std::vector<TableColumn>& columns() { return columns_; }
  std::optional<CsvCellFailure>& conversion() { return conversion_; }

 private:
  std::optional<CsvReadError> read_text() {
    if (range_header_ != nullptr) return read_range_text();
    CsvRecordScanner scanner(text_, 1);
    std::vector<CsvFieldView> fields;
    if (auto failure = scanner.next_record(fields)) return failure;
    state_.header = csv_record_cells(text_, fields);
    if (kept_ != nullptr && kept_->size() != state_.header.size()) kept_ = nullptr;
    header_end_ = scanner.position();
    if (partition_sink_ != nullptr) {
      state_.offsets.push_back(header_end_);
      // A refused header is reported once the whole text is read; no
      // partition goes out under it.
      if (!header_admissible()) keep_ = false;
    }
    start_columns();
    return read_records(scanner.position(), 2);
  }

  std::optional<CsvReadError> read_range_text() {
    for (const std::string& name : *range_header_) state_.header.emplace_back(name);
    if (kept_ != nullptr && kept_->size() != state_.header.size()) kept_ = nullptr;
    std::size_t p = 0;
    std::uint64_t record = first_record_;
    const auto ignore = [](std::uint64_t, std::size_t, std::size_t, bool) {};
    for (std::uint64_t row = 0; row < skip_rows_ && p < text_.size(); ++row, ++record) {
      std::uint64_t fields = 0;
      if (auto failure = read_csv_record(text_.data(), text_.size(), p, record, fields, ignore)) {
        return failure;
      }
    }
    header_end_ = p;
    start_columns();
    return read_records(p, record);
  }

  bool header_admissible() const {
    for (std::size_t i = 0; i < state_.header.size(); ++i) {
      if (!state_.header[i]) return false;
      for (std::size_t j = 0; j < i; ++j) {
        if (*state_.header[j] == *state_.header[i]) return false;
      }
    }
    return true;
  }

  // The rows a column of the current partition or range is expected to hold.
  std::uint64_t rows_room() const {
    std::uint64_t room = std::min(expected_rows_, state_.partition_rows);
    if (range_header_ != nullptr) room = std::min(room, wanted_rows_);
    return room;
  }

  // Hands the partition just completed to the sink while the columns are
  // still kept, then starts the next partition's columns, sized after it.
  void hand_partition() {
    if (!keep_) return;
    for (CsvColumnSink& sink : sinks_) flush_presence(sink);
    const std::uint64_t rows = state_.rows_counted - partition_first_row_;
    CsvTypedColumns partition;
    partition.rows = rows;
    partition.names.reserve(state_.header.size());
    for (const CsvCell& name : state_.header) partition.names.push_back(*name);
    std::vector<std::uint64_t> text_bytes(columns_.size(), 0);
    for (std::size_t index = 0; index < columns_.size(); ++index) {
      if (columns_[index].kind() == ColumnKind::Str && !skipped_[index]) {
        text_bytes[index] = columns_[index].text().bytes.size();
      }
    }
    partition.columns = std::move(columns_);
    const std::uint64_t first_row = partition_first_row_;
    partition_first_row_ = state_.rows_counted;
    if (!(*partition_sink_)(std::move(partition), first_row)) {
      keep_ = false;
      return;
    }
    start_columns();
    // Text columns reserve what the partition before held, in proportion.
    const std::uint64_t room = rows_room();
    for (std::size_t index = 0; index < columns_.size(); ++index) {
      if (text_bytes[index] == 0 || rows == 0) continue;
      columns_[index].text().bytes.reserve(text_bytes[index] / rows * room + room / 8);
    }
  }

  // Admits the text up to `end` at least, a slice at a time; the fault of
  // the source's first invalid byte once a slice holds one.
  std::optional<CsvReadError> admit_through(std::size_t end) {
    while (admitted_ < end) {
      const std::size_t slice_end = csv_admission_slice_end(text_, admitted_);
      if (!simdjson::validate_utf8(text_.data() + admitted_, slice_end - admitted_)) {
        auto fault = admit_csv_utf8(source_);
        QUELT_CHECK(fault.has_value(), "a source with an invalid slice has an encoding fault");
        return fault;
      }
      admitted_ = slice_end;
    }
    return std::nullopt;
  }

  // One column per header field, typed by the first declaration of its name,
  // with room for the sampled rows; the whole read is sized once they are in.
  void start_columns() {
    if (state_.rows_counted < kCsvSampleRows) expected_rows_ = kCsvSampleRows;
    columns_.clear();
    skipped_.clear();
    sinks_.clear();
    columns_.reserve(state_.header.size());
    for (std::size_t index = 0; index < state_.header.size(); ++index) {
      const CsvCell& name = state_.header[index];
      const bool skipped = kept_ != nullptr && !(*kept_)[index];
      ColumnType type = ColumnType::Str;
      if (name) {
        for (const DeclaredColumn& column : declared_) {
          if (column.name == *name) {
            type = column.type;
            break;
          }
        }
      }
      columns_.push_back(new_table_column(static_cast<ColumnKind>(type)));
      skipped_.push_back(skipped);
      if (skipped) continue;
      reserve_rows(columns_.back());
    }
    // The sinks point into columns_, which no longer grows.
    sinks_.reserve(columns_.size());
    for (std::size_t index = 0; index < columns_.size(); ++index) {
      TableColumn& column = columns_[index];
      CsvColumnSink sink{static_cast<ColumnType>(column.kind()), &column};
      sink.skipped = skipped_[index];
      if (!sink.skipped && sink.type == ColumnType::Str) sink.text = &column.text();
      if (!sink.skipped && sink.type == ColumnType::Int) sink.ints = &column.ints();
      if (!sink.skipped && sink.type == ColumnType::Float) sink.floats = &column.floats();
      if (sink.text != nullptr) sink.validity = &sink.text->validity;
      if (sink.ints != nullptr) sink.validity = &sink.ints->validity;
      if (sink.floats != nullptr) sink.validity = &sink.floats->validity;
      if (sink.text != nullptr) sink.route = CsvColumnSink::Route::Text;
      if (sink.ints != nullptr) sink.route = CsvColumnSink::Route::Int;
      if (sink.floats != nullptr) sink.route = CsvColumnSink::Route::Float;
      if (sink.skipped && sink.type == ColumnType::Str) sink.route = CsvColumnSink::Route::Dropped;
      sinks_.push_back(sink);
    }
  }

  // The cell of a column left out of the read: a text needs nothing, a
  // typed cell is converted and dropped.
  void check_skipped(const CsvColumnSink& sink, std::uint64_t column, std::string_view content) {
    if (sink.type == ColumnType::Str || content.empty()) return;
    std::int64_t integer = 0;
    double decimal = 0;
    if (sink.type == ColumnType::Int && csv_short_integer(content, integer)) return;
    if (sink.type == ColumnType::Float && csv_short_decimal(content, decimal)) return;
    *sink.column = new_table_column(static_cast<ColumnKind>(sink.type));
    if (!push_converted_csv_text(*sink.column, content, sink.type)) {
      conversion_ = CsvCellFailure{state_.rows_counted, column, std::string(content)};
      keep_ = false;
    }
  }

  void reserve_rows(TableColumn& column) const {
    const std::uint64_t room = rows_room();
    if (column.kind() == ColumnKind::Str) column.text().offsets.reserve(room + 1);
    if (column.kind() == ColumnKind::Int) column.ints().values.reserve(room);
    if (column.kind() == ColumnKind::Float) column.floats().values.reserve(room);
  }

  // Once a sample of rows is in, ending at `p`, the rows of the whole text
  // are expected at the sample's rate of rows per byte, and a thirty-second
  // more for later records a little shorter than the sampled ones: each
  // column reserves its entries, and each text column its bytes at the
  // sample's rate, so that growing them does not copy them again and
  // again. Rows past the estimate grow the columns as appending does.
  void reserve_for_sampled_rows(std::size_t p) {
    const std::uint64_t sampled = state_.rows_counted;
    const std::uint64_t sampled_bytes = p - header_end_;
    const std::uint64_t record_bytes = text_.size() - header_end_;
    if (sampled == 0 || sampled_bytes == 0) return;
    const std::uint64_t at_rate = sampled * (record_bytes / sampled_bytes) +
                                  sampled * (record_bytes % sampled_bytes) / sampled_bytes + 1;
    expected_rows_ = std::min<std::uint64_t>(at_rate + at_rate / 32, kTableRowsLimit);
    for (std::size_t index = 0; index < columns_.size(); ++index) {
      if (!skipped_[index]) reserve_rows(columns_[index]);
    }
    reserve_text_bytes();
    for (std::size_t index = 0; index < columns_.size(); ++index) {
      if (!skipped_[index]) advise_column_pages(columns_[index]);
    }
  }

  // The reserved room of a column is filled by the rest of the read.
  static void advise_column_pages(TableColumn& column) {
    if (column.kind() == ColumnKind::Str) {
      Text& text = column.text();
      advise_large_pages(text.offsets.data(), text.offsets.capacity() * sizeof(std::uint64_t));
      advise_large_pages(text.bytes.data(), text.bytes.capacity());
    }
    if (column.kind() == ColumnKind::Int) {
      auto& values = column.ints().values;
      advise_large_pages(values.data(), values.capacity() * sizeof(std::int64_t));
    }
    if (column.kind() == ColumnKind::Float) {
      auto& values = column.floats().values;
      advise_large_pages(values.data(), values.capacity() * sizeof(double));
    }
  }

  void reserve_text_bytes() {
    const std::uint64_t sampled = state_.rows_counted;
    for (const CsvColumnSink& sink : sinks_) {
      if (sink.text == nullptr || sampled == 0) continue;
      const std::uint64_t per_row = sink.text->bytes.size() / sampled + 1;
      const std::uint64_t wanted = std::min<std::uint64_t>(
          per_row * rows_room() + rows_room() / 8, text_.size());
      sink.text->bytes.reserve(wanted);
    }
  }

  // A presence bit of a column appended to in place.
  static void push_presence(CsvColumnSink& sink, bool present) {
    sink.presence |= std::uint64_t{present} << sink.pending;
    if (++sink.pending == 64) flush_presence(sink);
  }

  // Appends the gathered presence bits, before anything else appends to the
  // column's validity and once the read ends.
  static void flush_presence(CsvColumnSink& sink) {
    if (sink.pending == 0) return;
    sink.validity->append_bits(std::span<const std::uint64_t>(&sink.presence, 1), 0, sink.pending);
    sink.presence = 0;
    sink.pending = 0;
  }

  [[gnu::noinline]] void store(std::uint64_t column, std::string_view content, bool escaped) {
    if (column >= sinks_.size()) return;  // the record's width is refused
    CsvColumnSink& sink = sinks_[column];
    if (sink.skipped) {
      if (sink.type == ColumnType::Str) return;
      if (escaped) content = unescaped(content);
      return check_skipped(sink, column, content);
    }
    if (content.empty()) {
      if (sink.validity == nullptr) {
        push_table_cell(*sink.column, CellRef{Missing{}});
        return;
      }
      push_presence(sink, false);
      if (sink.text != nullptr) sink.text->offsets.push_back(sink.text->bytes.size());
      if (sink.ints != nullptr) sink.ints->values.push_back(0);
      if (sink.floats != nullptr) sink.floats->values.push_back(0);
      return;
    }
    if (escaped) content = unescaped(content);
    if (sink.text != nullptr) {
      push_presence(sink, true);
      append_text_bytes(sink.text->bytes, content, !escaped);
      sink.text->offsets.push_back(sink.text->bytes.size());
      return;
    }
    if (sink.ints != nullptr) {
      std::int64_t value = 0;
      if (csv_short_integer(content, value)) {
        push_presence(sink, true);
        sink.ints->values.push_back(value);
        return;
      }
    } else if (sink.floats != nullptr) {
      double value = 0;
      if (csv_short_decimal(content, value)) {
        push_presence(sink, true);
        sink.floats->values.push_back(value);
        return;
      }
    }
    if (sink.validity != nullptr) flush_presence(sink);
    if (!push_converted_csv_text(*sink.column, content, sink.type)) {
      conversion_ = CsvCellFailure{state_.rows_counted, column, std::string(content)};
      keep_ = false;
    }
  }

  // Appends a field's content to a text column's bytes. Most fields are
  // short: one that is a view of the record text (`in_text`) beginning at
  // least sixteen bytes before its end, in a column with room for sixteen
  // more bytes, is copied as sixteen bytes of which the column keeps its own.
  void append_text_bytes(LargeBytes& bytes, std::string_view content, bool in_text) {
    constexpr std::size_t kShortField = 16;
    const std::size_t size = bytes.size();
    const std::size_t length = content.size();
    const char* const from = content.data();
    const bool readable =
        in_text && static_cast<std::size_t>(text_.data() + text_.size() - from) >= kShortField;
    if (length > kShortField || !readable || bytes.capacity() - size < kShortField) {
      bytes.append(content);
      return;
    }
    bytes.resize_and_overwrite(size + kShortField, [&](char* data, std::size_t) {
      std::memcpy(data + size, from, kShortField);
      return size + length;
    });
  }

  // The content of a quoted field with each doubled quote made single.
  std::string_view unescaped(std::string_view content) {
    scratch_.clear();
    for (std::size_t i = 0; i < content.size(); ++i) {
      scratch_.push_back(content[i]);
      if (content[i] == kCsvQuote) ++i;  // the second quote of a pair
    }
    return scratch_;
  }

  // Cuts the record at `p` when it is plain, as the grammar would: exactly
  // the header's width of bare fields, no quote or carriage return, and a
  // line feed ending it with at least one block of text left from where
  // its last block begins. Then `ends_` holds where each field ends (its
  // comma, or the record's line feed). False leaves the record to the
  // grammar, which also reports every fault.
  bool cut_plain_record(std::size_t p) {
#if defined(__SSE2__)
    constexpr std::size_t kBlock = 64;
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    const std::size_t width = ends_.size();
    std::size_t count = 0;
    for (std::size_t base = p; base + kBlock <= size; base += kBlock) {
      const CsvBlockMasks masks = csv_block_masks(data + base);
      std::uint64_t separators = masks.separators;
      std::uint64_t within = ~std::uint64_t{0};
      if (masks.line_feeds != 0) {
        // Bits up to and including the record's line feed.
        const std::uint64_t feed = masks.line_feeds & (0 - masks.line_feeds);
        within = feed | (feed - 1);
        separators &= within;
      }
      if ((masks.stops & within) != 0) return false;
      for (; separators != 0; separators &= separators - 1) {
        if (count == width) return false;
        ends_[count++] = base + static_cast<std::size_t>(std::countr_zero(separators));
      }
      if (masks.line_feeds != 0) return count == width;
    }
#else
    static_cast<void>(p);
#endif
    return false;
  }

  // Stores the fields of a record cut by cut_plain_record as store() does,
  // the present texts and short numbers in place and every other field
  // through store(); a failed conversion stops the storing.
  void store_plain_record(std::size_t p) {
    using Route = CsvColumnSink::Route;
    const char* const data = text_.data();
    const std::size_t* const ends = ends_.data();
    CsvColumnSink* const sinks = sinks_.data();
    const char* const text_end = data + text_.size();
    const std::size_t width = ends_.size();
    std::size_t start = p;
    for (std::size_t column = 0; column < width; ++column) {
      const std::size_t end = ends[column];
      const std::string_view content(data + start, end - start);
      start = end + 1;
      CsvColumnSink& sink = sinks[column];
      if (sink.route == Route::Dropped) continue;
      if (!content.empty()) [[likely]] {
        if (sink.route == Route::Text) {
          Text& text = *sink.text;
          push_presence(sink, true);
          append_text_bytes(text.bytes, content, true);
          text.offsets.push_back(text.bytes.size());
          continue;
        }
        const bool readable = static_cast<std::size_t>(text_end - content.data()) >= 9;
        if (sink.route == Route::Float) {
          double value = 0;
          if (csv_word_decimal(content, readable, value) || csv_short_decimal(content, value)) {
            push_presence(sink, true);
            sink.floats->values.push_back(value);
            continue;
          }
        } else if (sink.route == Route::Int) {
          std::int64_t value = 0;
          if (csv_word_integer(content, readable, value) || csv_short_integer(content, value)) {
            push_presence(sink, true);
            sink.ints->values.push_back(value);
            continue;
          }
        }
      }
      store(column, content, false);
      if (!keep_) return;
    }
  }

  std::optional<CsvReadError> read_records(std::size_t p, std::uint64_t record) {
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    const std::uint64_t width = state_.header.size();
    // A record cut by the grammar is stored once its bytes are admitted.
    const auto on_field = [this](std::uint64_t, std::size_t start, std::size_t end, bool escaped) {
      if (keep_) views_.push_back(CsvFieldView{start, end - start, escaped});
    };
    ends_.resize(width);
    StopPollCountdown stop_poll;
    const bool ranged = range_header_ != nullptr;
    while (p < size && !(ranged && state_.rows_counted == wanted_rows_)) {
      if (stop_poll.tick()) {
        stopped_ = true;
        return std::nullopt;
      }
      std::uint64_t fields = 0;
      if (keep_ && cut_plain_record(p)) {
        const std::size_t next = ends_[width - 1] + 1;
        if (auto encoding = admit_through(next)) return encoding;
        store_plain_record(p);
        p = next;
        fields = width;
      } else {
        views_.clear();
        if (auto failure = read_csv_record(data, size, p, record, fields, on_field)) {
          return failure;
        }
        if (auto encoding = admit_through(p)) return encoding;
        for (std::size_t index = 0; index < views_.size() && keep_; ++index) {
          const CsvFieldView& view = views_[index];
          store(index, std::string_view(data + view.start, view.length), view.escaped);
        }
      }
      // The row and cell budgets bind each partition.
      const std::uint64_t rows = state_.rows_counted % state_.partition_rows;
      if (rows >= kTableRowsLimit) return csv_limit(kTableRowsResource, kTableRowsLimit, rows + 1);
      if ((rows + 1) * width > kTableCellsLimit) {
        return csv_limit(kTableCellsResource, kTableCellsLimit, (rows + 1) * width);
      }
      ++state_.rows_counted;
      if (fields != width) {
        keep_ = false;
        if (!state_.deferred) {
          const std::uint64_t at = std::min<std::uint64_t>(width, fields) + 1;
          state_.deferred = CsvFault{CsvErrorKind::RecordWidth, false, CsvPosition{record, at}};
        }
      }
      if (state_.rows_counted == kCsvSampleRows && keep_) reserve_for_sampled_rows(p);
      if (partition_sink_ != nullptr && state_.rows_counted % state_.partition_rows == 0) {
        state_.offsets.push_back(p);
        hand_partition();
      }
      ++record;
    }
    return std::nullopt;
  }

  std::string_view source_;
  std::string_view text_;
  std::span<const DeclaredColumn> declared_;
  const std::vector<bool>* kept_;
  CsvScanState state_;
  std::vector<TableColumn> columns_;
  std::vector<bool> skipped_;
  std::vector<CsvColumnSink> sinks_;
  std::optional<CsvCellFailure> conversion_;
  std::string scratch_;
  std::vector<std::size_t> ends_;
  std::vector<CsvFieldView> views_;
  std::uint64_t expected_rows_ = 0;
  const CsvPartitionSink* partition_sink_ = nullptr;
  // The data row the partition being stored begins at.
  std::uint64_t partition_first_row_ = 0;
  const std::vector<std::string>* range_header_ = nullptr;
  std::uint64_t first_record_ = 2;
  std::uint64_t skip_rows_ = 0;
  std::uint64_t wanted_rows_ = 0;
  std::size_t header_end_ = 0;
  // The text before this offset is admitted as UTF-8.
  std::size_t admitted_ = 0;
  bool keep_ = true;
  bool stopped_ = false;
};

}  // namespace

std::expected<CsvTable, CsvReadError> read_csv_table(std::string_view source,
                                                     bool byte_order_mark) {
  QUELT_ASSIGN_OR_RETURN(const std::string_view text, decode_csv_text(source, byte_order_mark));
  CsvScanState state;
  state.partition_rows = UINT64_MAX;
  state.keep_rows = true;
  if (auto failure = scan_csv_records(state, text)) return std::unexpected(*failure);
  QUELT_ASSIGN_OR_RETURN(std::vector<std::string> names, admit_csv_header(state));
  if (auto limit = check_table_budgets(names.size(), state.rows.size())) {
    return std::unexpected(*limit);
  }
  return CsvTable{std::move(names), std::move(state.rows)};
}

std::expected<CsvTypedColumns, CsvReadError> read_csv_typed_columns(
    std::string_view source, bool byte_order_mark, std::span<const DeclaredColumn> declared,
    const std::vector<bool>* kept) {
  QUELT_ASSIGN_OR_RETURN(const std::string_view text,
                         decode_csv_text(source, byte_order_mark, false));
  CsvColumnsReader reader(source, text, declared, kept);
  if (auto failure = reader.read()) return std::unexpected(*failure);
  QUELT_ASSIGN_OR_RETURN(std::vector<std::string> names, admit_csv_header(reader.state()));
  const std::uint64_t rows = reader.state().rows_counted;
  if (auto limit = check_table_budgets(names.size(), rows)) return std::unexpected(*limit);
  return CsvTypedColumns{std::move(names), std::move(reader.columns()), rows,
                         std::move(reader.conversion())};
}

std::expected<CsvColumns, CsvReadError> read_csv_columns(std::string_view source,
                                                         bool byte_order_mark) {
  QUELT_ASSIGN_OR_RETURN(CsvTypedColumns typed, read_csv_typed_columns(source, byte_order_mark, {}));
  CsvColumns out{std::move(typed.names), {}, typed.rows};
  out.columns.reserve(typed.columns.size());
  for (TableColumn& column : typed.columns) out.columns.push_back(std::move(column.text()));
  return out;
}

CsvColumns csv_columns_of_rows(CsvTable&& table) {
  CsvColumns out{std::move(table.names), {}, table.rows.size()};
  out.columns.resize(out.names.size());
  for (std::size_t c = 0; c < out.columns.size(); ++c) {
    Text& column = out.columns[c];
    column.offsets.reserve(table.rows.size() + 1);
    for (const std::vector<CsvCell>& row : table.rows) {
      const CsvCell* cell = c < row.size() ? &row[c] : nullptr;
      push_text_cell(column,
                     cell && *cell ? std::optional<std::string_view>(**cell) : std::nullopt);
    }
  }
  return out;
}

std::expected<CsvPartitionIndex, CsvReadError> scan_csv_partitions(std::string_view source,
                                                                   bool byte_order_mark,
                                                                   std::uint64_t partition_rows) {
  QUELT_CHECK(partition_rows > 0, "a partition holds at least one row");
  QUELT_ASSIGN_OR_RETURN(const std::string_view text, decode_csv_text(source, byte_order_mark));
  CsvScanState state;
  state.partition_rows = partition_rows;
  if (auto failure = scan_csv_records(state, text)) return std::unexpected(*failure);
  QUELT_ASSIGN_OR_RETURN(std::vector<std::string> names, admit_csv_header(state));
  if (state.rows_counted == 0 || state.rows_counted % partition_rows != 0) {
    state.offsets.push_back(text.size());
  }
  return CsvPartitionIndex{std::move(names), std::move(state.offsets), text, partition_rows,
                           state.rows_counted};
}

std::expected<CsvTypedScan, CsvReadError> scan_csv_typed_partitions(
    std::string_view source, bool byte_order_mark, std::span<const DeclaredColumn> declared,
    std::uint64_t partition_rows, const CsvPartitionSink& sink, const std::vector<bool>* kept) {
  QUELT_CHECK(partition_rows > 0, "a partition holds at least one row");
  QUELT_ASSIGN_OR_RETURN(const std::string_view text,
                         decode_csv_text(source, byte_order_mark, false));
  CsvColumnsReader reader(source, text, declared, kept);
  reader.partition(partition_rows, &sink);
  if (auto failure = reader.read()) return std::unexpected(*failure);
  CsvScanState& state = reader.state();
  QUELT_ASSIGN_OR_RETURN(std::vector<std::string> names, admit_csv_header(state));
  return CsvTypedScan{CsvPartitionIndex{std::move(names), std::move(state.offsets), text,
                                        partition_rows, state.rows_counted},
                      std::move(reader.conversion())};
}

std::expected<CsvTypedColumns, CsvReadError> read_csv_typed_rows(
    const CsvPartitionIndex& index, std::string_view source, bool byte_order_mark,
    std::span<const DeclaredColumn> declared, std::uint64_t first_row, std::uint64_t end_row,
    const std::vector<bool>* kept) {
  const std::uint64_t wanted = first_row < end_row ? end_row - first_row : 0;
  const auto [start, end] = csv_partition_byte_range(index, first_row, std::max(first_row, end_row));
  const std::uint64_t shift = byte_order_mark ? 3 : 0;
  QUELT_CHECK(end + shift <= source.size(), "a partition read lies within the source");
  const std::string_view slice = source.substr(start + shift, wanted == 0 ? 0 : end - start);
  const std::uint64_t skipped = first_row % index.partition_rows;
  CsvColumnsReader reader(slice, slice, declared, kept);
  reader.read_range(index.names, first_row - skipped + 2, skipped, wanted);
  if (auto failure = reader.read()) return std::unexpected(*failure);
  return CsvTypedColumns{index.names, std::move(reader.columns()), reader.state().rows_counted,
                         std::move(reader.conversion())};
}

std::pair<std::uint64_t, std::uint64_t> csv_partition_byte_range(const CsvPartitionIndex& index,
                                                                 std::uint64_t first_row,
                                                                 std::uint64_t end_row) {
  const std::uint64_t count = index.offsets.size();
  const std::uint64_t i0 = first_row / index.partition_rows;
  QUELT_CHECK_LT(i0, count, "a partition read lies within the scanned index");
  std::uint64_t i1 = end_row / index.partition_rows + (end_row % index.partition_rows != 0);
  i1 = std::clamp(i1, i0, count - 1);
  return {index.offsets[i0], index.offsets[i1]};
}

std::expected<CsvTable, CsvReadError> read_csv_rows(const CsvPartitionIndex& index,
                                                    std::string_view text, std::uint64_t base,
                                                    std::uint64_t first_row,
                                                    std::uint64_t end_row) {
  CsvTable table{index.names, {}};
  if (first_row >= end_row) return table;
  const auto [start, end] = csv_partition_byte_range(index, first_row, end_row);
  QUELT_CHECK(start >= base && end - base <= text.size(),
              "a partition read lies within the scanned text");
  const std::string_view range = text.substr(start - base, end - start);
  const std::uint64_t skipped = first_row % index.partition_rows;
  CsvRecordScanner scanner(range, first_row - skipped + 2);
  std::vector<CsvFieldView> fields;
  std::uint64_t seen = 0;
  const std::uint64_t wanted = end_row - first_row;
  table.rows.reserve(std::min<std::uint64_t>(wanted, kTableRowsLimit));
  while (!scanner.at_end()) {
    if (auto failure = scanner.next_record(fields)) return std::unexpected(*failure);
    if (seen >= skipped && seen - skipped < wanted) {
      table.rows.push_back(csv_record_cells(range, fields));
    }
    ++seen;
  }
  return table;
}

std::expected<CsvTable, CsvReadError> read_csv_partition(const CsvPartitionIndex& index,
                                                         std::string_view source,
                                                         bool byte_order_mark,
                                                         std::uint64_t first_row,
                                                         std::uint64_t end_row) {
  if (first_row >= end_row) return CsvTable{index.names, {}};
  const auto [start, end] = csv_partition_byte_range(index, first_row, end_row);
  const std::uint64_t shift = byte_order_mark ? 3 : 0;
  QUELT_CHECK(end + shift <= source.size(), "a partition read lies within the source");
  const std::string_view slice = source.substr(start + shift, end - start);
  if (auto fault = admit_csv_utf8(slice)) return std::unexpected(*fault);
  return read_csv_rows(index, slice, start, first_row, end_row);
}

}  // namespace quelt
