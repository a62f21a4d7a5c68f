/*
 * Compares a hand-written integer formatter with std::to_chars at the values where a digit count
 * is easiest to get wrong, and checks the fixed-width writer, which fills digits backwards from an
 * end pointer and returns what is left of the number.
 */
#include "core/value/decimal_digits.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quelt {
namespace {

std::string decimal_text(std::int64_t value) {
  // The longest result, the minimum with its sign, takes 20 characters.
  char text[24];
  return std::string(text, write_decimal(value, text));
}

std::string reference_text(std::int64_t value) {
  char text[24];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The digit count is guessed from the bit width and corrected once: every
// power of ten and its neighbours, of either sign, and the extremes.
TEST(DecimalDigits, IntegersReadAsToCharsWritesThem) {
  std::vector<std::int64_t> values = {0, std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max()};
  // Stops at 10^18, the largest power of ten that fits a signed 64-bit integer.
  for (std::size_t power = 0; power < 19; ++power) {
    const auto ten = static_cast<std::int64_t>(kDecimalPowers[power]);
    for (const std::int64_t value : {ten - 1, ten, ten + 1}) {
      values.push_back(value);
      values.push_back(-value);
    }
  }
  for (int shift = 0; shift < 63; ++shift) values.push_back(std::int64_t{1} << shift);
  for (const std::int64_t value : values) {
    EXPECT_EQ(decimal_text(value), reference_text(value)) << value;
  }
}

TEST(DecimalDigits, FixedWidthsKeepTheLastDigitsZeroPadded) {
  char text[8] = {};
  // Four digits are kept and 12 is handed back; a width of 0 writes nothing and returns the whole
  // number.
  EXPECT_EQ(write_digits_before(123456, 4, text + 4), 12u);
  EXPECT_EQ(std::string(text, 4), "3456");
  EXPECT_EQ(write_digits_before(7, 3, text + 3), 0u);
  EXPECT_EQ(std::string(text, 3), "007");
  EXPECT_EQ(write_digits_before(42, 0, text), 42u);
}

}  // namespace
}  // namespace quelt
