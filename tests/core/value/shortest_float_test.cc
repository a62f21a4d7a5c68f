/*
 * Pins the text forms of doubles: JSON, positional, canonical, serialized and the hexadecimal
 * bits. Small tables fix the values around which a layout changes, and a fixture file compares the
 * forms with reference text row by row. A randomized sweep then holds the appending formatter to
 * the text of the positional one. The decimal formatters are expected to throw on the non-finite
 * values they are given, while the bits form accepts NaN.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/internal_error.h"
#include "core/value/number_text.h"

namespace quelt {
namespace {

using ::testing::Eq;
using ::testing::ThrowsMessage;

TEST(ShortestFloatText, LayoutCases) {
  struct Case {
    double value;
    const char* json;
    // Null where the positional text would run to hundreds of digits. The texts of 5e-324 and
    // DBL_MAX are built from repeated zeros after the loop instead.
    const char* positional;
  };
  // The JSON text is positional for 0.00001 and 1e15 but takes an exponent for 0.000001 and 1e16,
  // and a whole number keeps ".0" only without an exponent. Literals round to a double before
  // formatting: 9007199254740993.0 becomes 9007199254740992, and 1234567890123456.7 is stored as
  // ...456.75, whose expected text ends in .8.
  const Case cases[] = {
      {2.0, "2.0", "2"},
      {1e21, "1e21", "1000000000000000000000"},
      {1e-7, "1e-7", "0.0000001"},
      {-0.0, "-0.0", "-0"},
      {0.0, "0.0", "0"},
      {5e-324, "5e-324", nullptr},
      {DBL_MAX, "1.7976931348623157e308", nullptr},
      {0.00001, "0.00001", "0.00001"},
      {0.000001, "1e-6", "0.000001"},
      {1e16, "1e16", "10000000000000000"},
      {1e15, "1000000000000000.0", "1000000000000000"},
      {1.5e-7, "1.5e-7", "0.00000015"},
      {-2.5e-5, "-0.000025", "-0.000025"},
      {1.0, "1.0", "1"},
      {0.1, "0.1", "0.1"},
      {100.0, "100.0", "100"},
      {1e30, "1e30", "1000000000000000000000000000000"},
      {1234e7, "12340000000.0", "12340000000"},
      {12.34, "12.34", "12.34"},
      {0.001234, "0.001234", "0.001234"},
      {1.234e33, "1.234e33", "1234000000000000000000000000000000"},
      {-1.5e300, "-1.5e300", nullptr},
      {9007199254740993.0, "9007199254740992.0", "9007199254740992"},
      {1234567890123456.7, "1234567890123456.8", "1234567890123456.8"},
      {12345678901234567.0, "1.2345678901234568e16", "12345678901234568"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shortest_float_text(c.value), c.json) << c.json;
    if (c.positional != nullptr) {
      EXPECT_EQ(format_float_shortest(c.value), c.positional) << c.json;
    }
  }
  // The digit of 5e-324 stands at the 324th decimal place, hence 323 zeros before it. DBL_MAX has
  // 309 digits before the point: 17 significant ones and 292 zeros.
  EXPECT_EQ(format_float_shortest(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(format_float_shortest(DBL_MAX), "17976931348623157" + std::string(292, '0'));
}

TEST(ShortestFloatText, NonFiniteIsAnInternalError) {
  for (double value :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    // The message is matched exactly here, while the positional formatter is held only to the
    // exception type.
    EXPECT_THAT([&] { shortest_float_text(value); },
                ThrowsMessage<InternalError>(Eq("finite runtime float")));
    EXPECT_THROW(format_float_shortest(value), InternalError);
  }
}

// The golden table of doubles (IEEE bits) with their text forms, whose digits
// come from an independent shortest round-trip formatter.
TEST(ShortestFloatText, AgreesWithReferenceTable) {
  std::ifstream table(QUELT_FIXTURES "/value/float_text_forms.tsv");
  // A fixture that cannot be opened stops the test here; the row count at the end catches one that
  // opens but holds too few rows.
  ASSERT_TRUE(table.is_open());
  std::string line;
  std::size_t rows = 0;
  while (std::getline(table, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Pushes each field that ends at a tab; the last field has no tab and is pushed after the
    // loop. For "a\tb" the loop pushes "a" and sets start to 2, leaving "b". The step moves start
    // before searching again, since the search begins at start. Empty fields are kept, so five
    // fields mean exactly four tabs.
    for (std::size_t tab = line.find('\t'); tab != std::string::npos;
         start = tab + 1, tab = line.find('\t', start)) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    ASSERT_EQ(fields.size(), 5u) << line;
    std::uint64_t bits = 0;
    // The bits are read in base 16 with no prefix. The HexBits check below compares the formatted
    // bits with the whole field, so leading zeros and letter case count too.
    auto parsed = std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), bits, 16);
    ASSERT_EQ(parsed.ec, std::errc()) << line;
    const double value = std::bit_cast<double>(bits);
    const std::string& json = fields[1];
    EXPECT_EQ(float_text(value, FloatTextForm::HexBits), fields[0]);
    EXPECT_EQ(float_text(value, FloatTextForm::ValueJson), json) << fields[0];
    EXPECT_EQ(float_text(value, FloatTextForm::Positional), fields[2]) << fields[0];
    EXPECT_EQ(float_text(value, FloatTextForm::Canonical), fields[3]) << fields[0];
    EXPECT_EQ(float_text(value, FloatTextForm::SerializedJson), fields[4]) << fields[0];
    // The JSON text reads back as the same double.
    double read_back = 0;
    ASSERT_EQ(std::from_chars(json.data(), json.data() + json.size(), read_back).ec, std::errc())
        << json;
    // Bits are compared because -0.0 == 0.0 holds for doubles and would hide a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(read_back), bits) << json;
    ++rows;
  }
  EXPECT_GT(rows, 400u);
}

TEST(ShortestFloatText, FormsAtTheirLayoutEdges) {
  struct Case {
    double value;
    const char* canonical;
    const char* serialized;
  };
  // Both forms sign a large exponent, as in 1e+16, but they part at the small end. For 0.00001 the
  // canonical form already takes an exponent and pads it to two digits, 1e-05, while the
  // serialized form stays positional; at 0.000001 it writes 1e-6 without padding.
  const Case cases[] = {
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "1e-05", "0.00001"},
      {0.000001, "1e-06", "1e-6"},
      {1e16, "1e+16", "1e+16"},
      {1e15, "1000000000000000.0", "1000000000000000.0"},
      {-0.0, "-0.0", "-0.0"},
      {1.5e20, "1.5e+20", "1.5e+20"},
      {12.5, "12.5", "12.5"},
      {100.0, "100.0", "100.0"},
      {1e100, "1e+100", "1e+100"},
      {5e-324, "5e-324", "5e-324"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonical_float_text(c.value), c.canonical);
    EXPECT_EQ(serialized_float_text(c.value), c.serialized);
  }
  EXPECT_EQ(float_bits_hex(std::numeric_limits<double>::quiet_NaN()), "7ff8000000000000");
  EXPECT_EQ(float_bits_hex(-0.0), "8000000000000000");
  EXPECT_THROW(canonical_float_text(std::numeric_limits<double>::infinity()), InternalError);
  EXPECT_THROW(serialized_float_text(std::numeric_limits<double>::quiet_NaN()), InternalError);
}

TEST(ShortestFloatText, AppendedFormAgreesWithThePositionalText) {
  // Random bit patterns over the whole range, values around the magnitudes
  // where the appended form changes method, decimals of up to eight
  // fraction digits, of up to eight digits in all (around which the digits
  // are laid out by another method), two-decimal data values and their
  // differences (most of which have no short decimal).
  std::mt19937_64 random(42);
  // Each nextafter towards 0.0 yields the double just below a limit, so both sides of the limit
  // are covered.
  std::vector<double> values = {1e-5,    std::nextafter(1e-5, 0.0),
                                1e15,    std::nextafter(1e15, 0.0),
                                1e23,    0.0,
                                -0.0,    5e-324,
                                DBL_MAX, 0.1,
                                0.3,     2.5};
  values.insert(values.end(), {99999999.0, 100000000.0, 9999999.9, 10000000.5, 1.2345678,
                               0.12345678, 0.0000123, -0.00001, 99999.999, 123456789.5});
  // Where three and eight fraction digits reach 2^51, and decimals whose
  // three-digit form has trailing zeros to cut.
  for (const double limit : {0x1p51 / 1e3, 0x1p51 / 1e8}) {
    values.insert(values.end(), {limit, std::nextafter(limit, 0.0), std::nextafter(limit, DBL_MAX),
                                 std::floor(limit), std::floor(limit) + 0.5});
  }
  values.insert(values.end(), {0.001, 0.01, 0.1, 10.0, 463.9, 12.34, 1234.5, 99999999.1, 0.0001,
                               2251799813685.2});
  for (int i = 0; i < 200'000; ++i) {
    const double any = std::bit_cast<double>(random());
    // A random pattern can be an infinity or a NaN, which the formatters reject.
    if (std::isfinite(any)) values.push_back(any);
    // Shifting by 11 leaves 53 bits, which a double holds exactly. The exponent runs from -23 to
    // 22, so the scale runs from 2^-49 to 2^-4 and the magnitude stays below 2^49.
    const int exponent = static_cast<int>(random() % 46) - 23;
    values.push_back(std::ldexp(static_cast<double>(random() >> 11), exponent - 26) *
                     (random() % 2 ? 1 : -1));
    const double two_decimals =
        static_cast<double>(static_cast<std::int64_t>(random() % 10'000'000)) / 100;
    values.push_back(two_decimals);
    // Subtraction exposes the rounding of both operands: 0.3 - 0.1, for example, gives
    // 0.19999999999999998.
    values.push_back(two_decimals -
                     static_cast<double>(static_cast<std::int64_t>(random() % 10'000'000)) / 100);
    const double tens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    // The whole number below 2^53 and the power of ten are both exact, so the division rounds once
    // and gives the double nearest to the intended decimal.
    values.push_back(static_cast<double>(random() % (std::uint64_t{1} << 53)) / tens[random() % 9]);
    values.push_back(static_cast<double>(random() % 100'000'000) / tens[random() % 9] *
                     (random() % 2 ? 1 : -1));
  }
  for (const double value : values) {
    // The leading "x" makes the comparison fail if the formatter overwrites the string instead of
    // appending.
    std::string appended = "x";
    append_float_shortest(value, appended);
    // Stops at the first mismatch instead of reporting a long run of them, and prints the value in
    // hexadecimal so that it can be reproduced exactly.
    ASSERT_EQ(appended, "x" + format_float_shortest(value)) << std::hexfloat << value;
  }
  std::string out;
  EXPECT_THROW(append_float_shortest(std::numeric_limits<double>::infinity(), out), InternalError);
}

}  // namespace
}  // namespace quelt
