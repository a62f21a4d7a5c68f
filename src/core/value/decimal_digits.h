// Decimal digits written from a table of digit pairs: one two-byte copy and
// one division by a constant for every two digits, written from the last
// digit back.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quelt {

inline constexpr std::array<char, 200> kDecimalDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

inline constexpr std::array<std::uint64_t, 20> kDecimalPowers = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t power = 1;
  for (std::uint64_t& entry : powers) {
    entry = power;
    power *= 10;
  }
  return powers;
}();

// The last two decimal digits of `value` at `out`.
inline void write_two_digits(std::uint64_t value, char* out) {
  std::memcpy(out, &kDecimalDigitPairs[2 * (value % 100)], 2);
}

// The last `width` decimal digits of `value`, zero-padded, in the `width`
// bytes before `end`; answers the digits left above them (value / 10^width).
inline std::uint64_t write_digits_before(std::uint64_t value, int width, char* end) {
  for (; width >= 2; width -= 2) {
    end -= 2;
    write_two_digits(value, end);
    value /= 100;
  }
  if (width == 1) {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return value;
}

// The number of decimal digits of `value`, 1 for 0. The bit width gives
// the count or one more (1233 / 4096 is just above log10 2).
inline int decimal_digit_count(std::uint64_t value) {
  value |= 1;  // no power of ten above 1 is odd: the count stays
  const int guess = (static_cast<int>(std::bit_width(value)) * 1233) >> 12;
  return guess + (value >= kDecimalPowers[static_cast<std::size_t>(guess)] ? 1 : 0);
}

// The text of `value` at `out` (at most 20 bytes), as std::to_chars writes
// it; answers its end.
inline char* write_decimal(std::int64_t value, char* out) {
  auto magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0 - magnitude;
  }
  const int count = decimal_digit_count(magnitude);
  write_digits_before(magnitude, count, out + count);
  return out + count;
}

}  // namespace quelt
