// The short numbers of CSV fields converted in place: an integer of at most
// 18 digits and a decimal of at most 15, by the digit or a word at a time,
// and a date of the one date layout, each giving exactly the value the
// scalar conversion gives. Inline: the whole-table road converts every
// typed field through them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/value/calendar.h"
#include "core/value/date_time.h"

namespace quelt {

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

inline constexpr std::uint64_t kCsvZeroDigits = 0x3030303030303030;

// Whether every byte of `word` is an ASCII digit.
inline bool csv_all_digits(std::uint64_t word) {
  constexpr std::uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0;
  return ((word & kHighNibbles) | (((word + 0x0606060606060606) & kHighNibbles) >> 4)) ==
         0x3333333333333333;
}

// The number of the eight ASCII digits of `word`, the first in the lowest
// byte: every digit pair, then every pair of pairs, is combined by one
// multiplication.
inline std::uint64_t csv_eight_digits_value(std::uint64_t word) {
  word -= kCsvZeroDigits;
  word = word * 10 + (word >> 8);
  constexpr std::uint64_t kPairs = 0x000000FF000000FF;
  word = ((word & kPairs) * (100 + (std::uint64_t{1'000'000} << 32)) +
          ((word >> 16) & kPairs) * (1 + (std::uint64_t{10'000} << 32))) >>
         32;
  return word & 0xFFFFFFFF;
}

// The first `count` (1 to 8) bytes of `word` moved to its top, zero digits
// shifted in below them: leading zeros, which leave their number as it is.
inline std::uint64_t csv_top_aligned(std::uint64_t word, std::size_t count) {
  const auto pad = static_cast<unsigned>(8 * (8 - count));
  return (word << pad) | (kCsvZeroDigits & ~(~std::uint64_t{0} << pad));
}

// The number held by the first `count` (1 to 8) bytes of `word`, bytes of
// the text in order from the lowest, when each is an ASCII digit.
inline bool csv_word_digits(std::uint64_t word, std::size_t count, std::uint64_t& value) {
  word = csv_top_aligned(word, count);
  if (!csv_all_digits(word)) return false;
  value = csv_eight_digits_value(word);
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
  std::uint64_t word = csv_top_aligned(csv_load_word(text.data() + first), length);
  int fraction_digits = 0;
  // The first point among the text's bytes: the lowest zero byte of the
  // word XOR points (the zero digits below the text are no points).
  const std::uint64_t points = word ^ 0x2E2E2E2E2E2E2E2E;
  const std::uint64_t zero_bytes = (points - 0x0101010101010101) & ~points & 0x8080808080808080;
  if (zero_bytes != 0) {
    const auto point = static_cast<unsigned>(std::countr_zero(zero_bytes)) / 8;
    // Digits must stand on both sides of the point: it is neither the
    // text's first byte nor the word's top one.
    if (point == 8 - length || point == 7) return false;
    // The bytes below the point move up over it, a zero digit below them.
    const std::uint64_t below = (std::uint64_t{1} << (8 * point)) - 1;
    word = (word & (~std::uint64_t{0} << (8 * point + 8))) | ((word & below) << 8) | 0x30;
    fraction_digits = static_cast<int>(7 - point);
  }
  if (!csv_all_digits(word)) return false;
  const auto digits = csv_eight_digits_value(word);
  const double magnitude = fraction_digits == 0
                               ? static_cast<double>(digits)
                               : static_cast<double>(digits) / kPowersOfTen[fraction_digits];
  value = negative ? -magnitude : magnitude;
  return true;
}

// YYYY-MM-DD naming a calendar date, its digits read a word at a time: the
// date the scalar conversion reads from the text. False for any other text,
// a date the calendar refuses among them, which the conversion then reads
// and refuses as it always does.
inline bool csv_word_date(std::string_view text, CalendarDate& date) {
  constexpr std::uint64_t kDashBytes = 0xFF0000FF00000000;  // bytes 4 and 7
  if (text.size() != 10) return false;
  const std::uint64_t word = csv_load_word(text.data());
  if ((word & kDashBytes) != 0x2D00002D00000000) return false;
  const std::uint64_t tail = static_cast<std::uint64_t>(static_cast<unsigned char>(text[8])) |
                             static_cast<std::uint64_t>(static_cast<unsigned char>(text[9])) << 8;
  // The eight digits in text order, the dashes cut out: the year's four,
  // the month's two (bytes 5 and 6), the day's two.
  std::uint64_t digits = (word & 0xFFFFFFFF) | ((word >> 8) & 0x0000FFFF00000000) | (tail << 48);
  if (!csv_all_digits(digits)) return false;
  // Each digit pair combined in its first byte: the year's two pairs, the
  // month, the day.
  digits -= kCsvZeroDigits;
  digits = digits * 10 + (digits >> 8);
  const auto year16 = static_cast<std::uint16_t>((digits & 0xFF) * 100 + ((digits >> 16) & 0xFF));
  const auto month8 = static_cast<std::uint8_t>(digits >> 32);
  const auto day8 = static_cast<std::uint8_t>(digits >> 48);
  if (!is_calendar_date(year16, month8, day8)) return false;
  date = CalendarDate{year16, month8, day8};
  return true;
}

}  // namespace quelt
