/*
 * Checks rounding of doubles to decimal places in three forms: back to a double, as a string of
 * digits, and as fixed-point text within a length budget. The rule throughout works on the exact
 * binary value: a remainder within 2^-26 below a half already rounds away from zero. Tables cover
 * ties, signs, extreme places and length limits. A fixture file adds cases worked out in rational
 * arithmetic, and a final test holds round_float_to_decimals against round_float_to_decimals_exact
 * on random and near-tie values.
 */
#include "core/numeric/decimal_rounding.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "core/internal_error.h"
#include "core/value/repeated_char.h"
#include "core/value/text_capacity.h"

namespace quelt {
namespace {

constexpr double kDoubleMax = std::numeric_limits<double>::max();
constexpr double kDoubleInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Doubles compare by double_bits so that the sign of zero counts.
std::uint64_t double_bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Negative places round to the left of the point: 1250.0 at -2 becomes 1300.0.
struct RoundCase {
  double x;
  std::int64_t places;
  double expected;
};

TEST(RoundFloatToDecimals, RoundsTheExactValueWithHalvesAwayFromZero) {
  // 2.675 at two places is 267.49999999999998 units; the remainder is less than 2^-26 short of a
  // half, so it goes up to 268 and reads back as 2.68. The smallest subnormal is about 0.494 units
  // at 323 places, too far below a half, and gives zero; at 324 places it is 4.94 units, becomes 5
  // and reads back as itself.
  const RoundCase cases[] = {
      {2.675, 2, 2.68},  // stored as 2.67499999999999982..., within 2^-26 of a half
      {1.005, 2, 1.01},
      {0.125, 2, 0.13},  // exact half
      {-2.5, 0, -3.0},
      {2.5, 0, 3.0},
      {-0.5, 0, -1.0},
      {1234.5, -2, 1200.0},
      {1250.0, -2, 1300.0},
      {0.1, 1, 0.1},
      {1.0 / 3.0, 5, 0.33333},
      {-0.004, 2, 0.0},  // rounds to zero: positive zero
      {5e-324, 323, 0.0},
      {5e-324, 324, 5e-324},
      {1e23, -22, 1e23},
      {9.995, 2, 10.0},                // 9.99499999999999921840...
      {kDoubleMax, -292, kDoubleMax},  // 1.7976931348623158e308 still reads as the largest double
      {kDoubleMax, -308, kDoubleInf},  // 2e308 is past it
      {-kDoubleMax, -308, -kDoubleInf},
  };
  for (const RoundCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << " to " << c.places);
    EXPECT_EQ(double_bits(round_float_to_decimals(c.x, c.places)), double_bits(c.expected));
  }
}

// From 341 places on a nonzero value comes back unchanged, and at -310 even the largest double is
// under 0.02 of a unit and gives zero. The int64 extremes check that places are bounded before any
// arithmetic on them could overflow.
TEST(RoundFloatToDecimals, PlaceBounds) {
  for (double x : {2.675, -1e-300, 5e-324, -kDoubleMax}) {
    EXPECT_EQ(double_bits(round_float_to_decimals(x, 341)), double_bits(x));
    EXPECT_EQ(double_bits(round_float_to_decimals(x, std::numeric_limits<std::int64_t>::max())), double_bits(x));
    EXPECT_EQ(double_bits(round_float_to_decimals(x, -310)), double_bits(0.0));
    EXPECT_EQ(double_bits(round_float_to_decimals(x, std::numeric_limits<std::int64_t>::min())),
              double_bits(0.0));
  }
  // Negative zero turns into positive zero at any of these places, including 341 and 400, where
  // other values pass through untouched.
  for (std::int64_t places : {-400, -5, 0, 2, 340, 341, 400}) {
    EXPECT_EQ(double_bits(round_float_to_decimals(-0.0, places)), double_bits(0.0)) << places;
  }
  // 340 places still rounds: the smallest subnormal has 17 digits there.
  EXPECT_EQ(double_bits(round_float_to_decimals(-5e-324, 340)), double_bits(-5e-324));
}

// The threshold is a multiple of 2^-26, so both it and 3.0 plus it are exact doubles. Their
// neighbours toward zero are the closest values that must still round down.
TEST(ExactDecimalDigits, HalfThresholdIsOneHalfLessTwoToTheMinus26) {
  // (2^25 - 1) / 2^26 = 0.49999998509883880615234375 exactly.
  const double at = 0.49999998509883880615234375;
  // The next double toward zero, the largest one that misses the threshold.
  const double below = std::nextafter(at, 0.0);
  struct Case {
    double x;
    std::int64_t places;
    const char* digits;
  };
  // The text is the absolute value counted in units of the rounding place, with neither sign nor
  // point: 12345.0 at -2 is 123.45 hundreds and gives "123", while 0.5 of a hundred gives "1". A
  // carry may add a digit, as when 999.9999 at three places becomes 1000000. Zero is a single "0"
  // whatever the places.
  const Case cases[] = {
      {at, 0, "1"},
      {below, 0, "0"},
      {0.49999998, 0, "0"},
      {0.4999999851, 0, "1"},
      {-(3.0 + at), 0, "4"},  // the sign is ignored
      {std::nextafter(3.0 + at, 0.0), 0, "3"},
      {7.0049999998, 2, "700"},    // 0.49999997999... of the last unit
      {7.004999999851, 2, "701"},  // 0.49999999850999...
      {-12.49999998, 0, "12"},
      {-12.4999999851, 0, "13"},
      {0.005, 2, "1"},  // 0.005000000000000000104... is above
      {0.0, 5, "0"},
      {-0.0, -5, "0"},
      {0.5, 0, "1"},
      {0.4, 0, "0"},
      {99.5, 0, "100"},
      {999.9999, 3, "1000000"},
      {123.0, 3, "123000"},
      {12345.0, -2, "123"},
      {45.0, -2, "0"},
      {50.0, -2, "1"},
      {5.0, -2, "0"},    // 0.05 of a hundred
      {1e23, -23, "1"},  // 99999999999999991611392: 0.99999999999999991611392 rounds up
      {1e23, 0, "99999999999999991611392"},
      {0.1, 30, "100000000000000005551115123126"},
      {0.1, 55, "1000000000000000055511151231257827021181583404541015625"},
      {0.1, 56, "10000000000000000555111512312578270211815834045410156250"},
      {1.7, std::numeric_limits<std::int64_t>::min(), "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << " at " << c.places);
    EXPECT_EQ(exact_decimal_digits(c.x, c.places), c.digits);
  }
}

TEST(ExactDecimalDigits, ExpandsEveryDigitOfExtremes) {
  // The smallest subnormal has 1074 fraction digits, the last a 5, the first
  // nonzero one at place 324.
  std::string denorm = exact_decimal_digits(5e-324, 1074);
  // The 323 zeros ahead of the first nonzero place are not written, which leaves 751 digits.
  EXPECT_EQ(denorm.size(), 1074u - 323u);
  EXPECT_TRUE(denorm.starts_with("4940656458412465441765687928682213723650598026143247"));
  EXPECT_EQ(denorm.back(), '5');
  std::string largest = exact_decimal_digits(kDoubleMax, 0);
  EXPECT_EQ(largest.size(), 309u);
  EXPECT_TRUE(largest.starts_with("17976931348623157081452742373170435679807056752584499659"));
  // The largest double is an integer, so ten more places add nothing but zeros.
  EXPECT_EQ(exact_decimal_digits(kDoubleMax, 10), largest + "0000000000");
}

// Infinity and NaN have no decimal digits; all three functions throw instead of returning a text
// or a value.
TEST(DecimalRounding, NonFiniteInputIsAnInternalError) {
  for (double x : {kDoubleInf, -kDoubleInf, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(exact_decimal_digits(x, 2), InternalError);
    EXPECT_THROW(round_float_to_decimals(x, 2), InternalError);
    EXPECT_THROW(format_float_fixed_digits(x, 2, 10), InternalError);
  }
}

// Places whose digits no text can hold break the callers' bound; they end
// on the internal-error path, not in the allocator.
TEST(DecimalRounding, UnboundedPlacesAreAnInternalError) {
  EXPECT_THROW(exact_decimal_digits(1.0, std::numeric_limits<std::int64_t>::max()), InternalError);
  EXPECT_THROW(exact_decimal_digits(0.5, std::int64_t{kMaxTextValueBytes} + 1), InternalError);
  // Places beyond the 1074 that a double can need are still accepted while the text stays within
  // its limit.
  EXPECT_EQ(exact_decimal_digits(1.0, 1100), "1" + std::string(1100, '0'));
}

// max_length counts every character, including the sign and the point; an empty expected value
// means that no text fits.
struct FixedCase {
  double x;
  std::uint64_t fraction_digits;
  std::uint64_t max_length;
  std::optional<std::string> expected;
};

// The sign is settled after rounding: -0.001 at two digits has become zero and is written "0.00",
// while -0.045 keeps its sign in "-0.05". The length is also judged after rounding, so a carry or
// a sign can use up the budget: 1.0 with three digits needs 5 characters, -1.0 needs 6.
TEST(FormatFloatFixedDigits, WritesExactlyTheRequestedDigitsWithinTheBudget) {
  // The last rows guard the length sum. A zero with kU64Max - 1 digits needs two more characters
  // for "0.", which would wrap around in 64 bits and seem to fit.
  const FixedCase cases[] = {
      {2.5, 0, 10, "3"},
      {-0.001, 2, 10, "0.00"},  // rounds to zero: no sign
      {-0.0, 0, 10, "0"},
      {-0.0, 3, 10, "0.000"},
      {0.5, 3, 10, "0.500"},
      {-1.25, 1, 10, "-1.3"},
      {2.675, 2, 10, "2.68"},
      {1.005, 2, 10, "1.01"},
      {0.045, 2, 10, "0.05"},  // 0.04499999999999999833... is within 2^-26 of the half
      {-0.045, 2, 10, "-0.05"},
      {0.001234, 5, 10, "0.00123"},
      {0.001235, 5, 10, "0.00124"},
      {999.9999, 3, 10, "1000.000"},
      {1e23, 0, 30, "99999999999999991611392"},
      {0.1, 20, 30, "0.10000000000000000555"},
      {1.0, 3, 5, "1.000"},       // exactly fits
      {-1.0, 3, 6, "-1.000"},     // the sign counts
      {1.0, 3, 4, std::nullopt},  // needs 5 characters
      {-1.0, 3, 5, std::nullopt},
      {123.0, 0, 2, std::nullopt},
      {1.0, 0, 0, std::nullopt},
      {1.0, 2, 3, std::nullopt},  // no room for "0." and two digits
      {1.0, 1, 3, "1.0"},
      {0.0, kU64Max - 2, 10, std::nullopt},  // within the request rule, over the budget
      {0.0, kU64Max - 1, kU64Max, std::nullopt},
      {0.0, kU64Max, kU64Max, std::nullopt},
  };
  for (const FixedCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.x << " with " << c.fraction_digits << " digits in " << c.max_length);
    EXPECT_EQ(format_float_fixed_digits(c.x, c.fraction_digits, c.max_length), c.expected);
  }
}

// A width within the budget but beyond any text value is refused before
// anything is reserved.
TEST(FormatFloatFixedDigits, WidthsBeyondOneTextValueGiveNoText) {
  // With "1." in front the width is exactly kU64Max, so it meets the budget and the text limit
  // alone refuses it.
  EXPECT_EQ(format_float_fixed_digits(1.0, kU64Max - 2, kU64Max), std::nullopt);
  // The sign, the digit and the point add three characters, one more than the text limit leaves
  // room for.
  EXPECT_EQ(format_float_fixed_digits(-1.0, kMaxTextValueBytes - 2, kU64Max), std::nullopt);
  EXPECT_EQ(format_float_fixed_digits(0.0, kMaxTextValueBytes, kU64Max), std::nullopt);
}

TEST(FormatFloatFixedDigits, DigitsBeyondTheExactExpansionAreZeros) {
  // 1103 characters are the sign, the zero, the point and 1100 digits, so the budget fits exactly.
  std::optional<std::string> text = format_float_fixed_digits(-5e-324, 1100, 1103);
  ASSERT_TRUE(text.has_value());
  ASSERT_EQ(text->size(), 1103u);
  EXPECT_TRUE(text->starts_with("-0." + std::string(323, '0') + "494065645841246544"));
  // Index 3 is the first decimal place, so this is place 1074, the last one that is not zero. The
  // other 26 of the 1100 digits are padding.
  EXPECT_EQ(text->substr(3 + 1073), "5" + std::string(26, '0'));
  EXPECT_EQ(format_float_fixed_digits(-5e-324, 1100, 1102), std::nullopt);
}

// Cases generated from the same rules with exact rational arithmetic.
TEST(DecimalRounding, AgreesWithTheExactRationalOracle) {
  // Fields are separated by tabs: the kind, the bits of the double in hexadecimal, then the
  // arguments and expected results of that kind.
  std::ifstream in(QUELT_FIXTURES "/numeric/decimal_rounding_cases.tsv");
  ASSERT_TRUE(in) << "missing fixture";
  std::string line;
  int line_number = 0;
  int checked = 0;
  while (std::getline(in, line)) {
    ++line_number;
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
    SCOPED_TRACE(::testing::Message() << "line " << line_number << ": " << line.substr(0, 120));
    // Passing the bits avoids any reading of decimal text, so a case means exactly one double.
    const double x = std::bit_cast<double>(std::stoull(fields.at(1), nullptr, 16));
    if (fields.at(0) == "round") {
      ASSERT_EQ(fields.size(), 5u);
      const std::int64_t places = std::stoll(fields[2]);
      // A "*" leaves out the digit check for this row; the rounded double is still compared.
      if (fields[3] != "*") {
        EXPECT_EQ(exact_decimal_digits(x, places), fields[3]);
      }
      // The expected double is given as bits too, which makes the sign of zero part of the check.
      EXPECT_EQ(double_bits(round_float_to_decimals(x, places)), std::stoull(fields[4], nullptr, 16));
    } else {
      ASSERT_EQ(fields.at(0), "fixed");
      ASSERT_EQ(fields.size(), 5u);
      std::optional<std::string> expected;
      // A "!" stands for no text, the outcome when the budget is too small.
      if (fields[4] != "!") expected = fields[4];
      EXPECT_EQ(format_float_fixed_digits(x, std::stoull(fields[2]), std::stoull(fields[3])),
                expected);
    }
    ++checked;
  }
  // A fixture that is cut short or holds nothing but comments would otherwise pass without
  // checking much.
  EXPECT_GT(checked, 1000);
}

// Both a count of zero and an absent character leave the text as it was.
TEST(AppendRepeatedChar, AppendsTheCharacterOrNothing) {
  std::string text = "ab";
  append_repeated_char(text, 3, '0');
  EXPECT_EQ(text, "ab000");
  append_repeated_char(text, 4, std::nullopt);
  append_repeated_char(text, 0, ' ');
  EXPECT_EQ(text, "ab000");
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

// The floating-point path must give exactly the exact path's answer: random
// values of every magnitude, values built to sit on or next to a decimal
// tie (2.675 and the like), and the neighbours of the round-up threshold.
TEST(DecimalRounding, FastPathAgreesWithTheExactPath) {
  // A fixed seed repeats the same engine sequence on every run, so a disagreement can be
  // reproduced.
  std::mt19937_64 engine(20261214);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::uniform_int_distribution<std::int64_t> places(-24, 24);
  std::uniform_int_distribution<std::int64_t> digits(0, 99999999);
  std::vector<std::pair<double, std::int64_t>> cases;
  for (int i = 0; i < 100000; ++i) {
    cases.emplace_back(mantissa(engine) * std::pow(10.0, exponent(engine)), places(engine));
  }
  for (int i = 0; i < 100000; ++i) {
    // k + 1/2 units of the rounding place, and its neighbouring doubles.
    const std::int64_t p = places(engine) % 9;
    // For example, 267 with p = 2 gives 267.5 / 100 = 2.675, a decimal tie that the double can
    // miss slightly on either side.
    const double tie = (static_cast<double>(digits(engine)) + 0.5) / std::pow(10.0, p);
    // The tie is always positive, so the second neighbour lies further from zero, and the three
    // values straddle the tie.
    for (double value : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e300)}) {
      cases.emplace_back(value, p);
      cases.emplace_back(-value, p);
    }
  }
  // 4503599627370495.5 is 2^52 - 0.5, the largest double with a fraction. The two values near
  // 0.4999999851 lie around the round-up threshold.
  for (double value : {2.675, 1.005, 0.125, 0.5, 1.5, 2.5, 1e15 + 0.5, 4503599627370495.5,
                       0.49999998509883881, 0.4999999850988388, 0.0, -0.0, 5e-324}) {
    for (std::int64_t p = -3; p <= 3; ++p) cases.emplace_back(value, p);
  }
  std::size_t disagreements = 0;
  for (const auto& [value, p] : cases) {
    const double fast = round_float_to_decimals(value, p);
    const double exact = round_float_to_decimals_exact(value, p);
    // Comparing bits also catches a zero with the wrong sign.
    if (std::bit_cast<std::uint64_t>(fast) != std::bit_cast<std::uint64_t>(exact)) {
      // The first four disagreements are spelled out; the rest are only counted, so a broken path
      // does not flood the log with up to 700,000 messages.
      if (++disagreements < 5) ADD_FAILURE() << value << " at " << p << ": " << fast << " vs " << exact;
    }
  }
  EXPECT_EQ(disagreements, 0u);
}

}  // namespace
}  // namespace quelt
