/*
 * Turns a source's raw bytes into the record text, a view into the same buffer, or into the first
 * fault found. decode_csv_text weighs the byte budget first, then UTF-8, then the mark and
 * emptiness; admit_csv_utf8 searches for the offending byte only after the fast validation has
 * failed. A caller that passes `admitted` as false takes over the UTF-8 check and can cut its
 * slices with csv_admission_slice_end.
 */
#include "adapters/csv_source/csv_text_admission.h"

#include <simdjson.h>

#include <cstring>

#include "adapters/csv_source/csv_record_grammar.h"
#include "core/internal_error.h"
#include "core/value/utf8_code_point.h"

namespace quelt {

namespace {

bool starts_with_mark(std::string_view text) {
  return text.size() >= 3 && text.substr(0, 3) == kByteOrderMark;
}

// The record and field of the byte at `offset`, counted over the bytes
// before it: quoted runs (a doubled quote stays inside) count nothing,
// outside them a line feed starts a record and a comma a field.
CsvReadError encoding_fault_at(std::string_view text, std::size_t offset) {
  // For `a,b`, a line feed, then `"x,y",` and a bad byte, the quoted comma is passed over and the
  // fault lies in record 2, field 2.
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

}  // namespace

std::optional<CsvReadError> admit_csv_utf8(std::string_view text) {
  if (simdjson::validate_utf8(text.data(), text.size())) return std::nullopt;
  const std::optional<std::size_t> bad = first_non_utf8_byte(text);
  QUELT_CHECK(bad.has_value(), "a text that fails UTF-8 validation has a first invalid byte");
  return encoding_fault_at(text, *bad);
}

std::size_t csv_admission_slice_end(std::string_view text, std::size_t start) {
  constexpr std::size_t kSlice = std::size_t{1} << 18;
  const std::size_t size = text.size();
  // `start` must not lie past the text's end, or the unsigned subtraction wraps.
  if (size - start <= kSlice) return size;
  const std::size_t from = start + kSlice;
  const void* feed = std::memchr(text.data() + from, kCsvLineFeed, size - from);
  return feed == nullptr
             ? size
             : static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1;
}

std::expected<std::string_view, CsvReadError> decode_csv_text(std::string_view source,
                                                              bool byte_order_mark, bool admitted) {
  if (source.size() > kSourceBytesLimit) {
    return std::unexpected(csv_limit(kSourceBytesResource, kSourceBytesLimit, source.size()));
  }
  if (admitted) {
    if (auto fault = admit_csv_utf8(source)) return std::unexpected(*fault);
  }
  // While UTF-8 is still unchecked, an encoding fault anywhere in the source outranks the fault at
  // hand, so both modes report the same one.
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
  // Catches an undeclared mark as well as a second mark behind a declared one; `declared` in the
  // fault tells the two apart.
  if (starts_with_mark(text)) {
    return refused(csv_fault(CsvErrorKind::ByteOrderMark, 1, 1, byte_order_mark));
  }
  return text;
}

}  // namespace quelt
