#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>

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
    const char* positional;
  };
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
  EXPECT_EQ(format_float_shortest(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(format_float_shortest(DBL_MAX), "17976931348623157" + std::string(292, '0'));
}

TEST(ShortestFloatText, NonFiniteIsAnInternalError) {
  for (double value :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THAT([&] { shortest_float_text(value); },
                ThrowsMessage<InternalError>(Eq("finite runtime float")));
    EXPECT_THROW(format_float_shortest(value), InternalError);
  }
}

// A table of doubles (IEEE bits) with their two texts, whose digits come
// from an independent shortest round-trip formatter.
TEST(ShortestFloatText, AgreesWithReferenceTable) {
  std::ifstream table(QUELT_FIXTURES "/value/shortest_float.tsv");
  ASSERT_TRUE(table.is_open());
  std::string line;
  std::size_t rows = 0;
  while (std::getline(table, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::size_t tab1 = line.find('\t');
    std::size_t tab2 = line.find('\t', tab1 + 1);
    ASSERT_NE(tab2, std::string::npos) << line;
    std::uint64_t bits = 0;
    auto parsed = std::from_chars(line.data(), line.data() + tab1, bits, 16);
    ASSERT_EQ(parsed.ec, std::errc()) << line;
    const double value = std::bit_cast<double>(bits);
    const std::string json = line.substr(tab1 + 1, tab2 - tab1 - 1);
    const std::string positional = line.substr(tab2 + 1);
    EXPECT_EQ(shortest_float_text(value), json) << line.substr(0, tab1);
    EXPECT_EQ(format_float_shortest(value), positional) << line.substr(0, tab1);
    // The JSON text reads back as the same double.
    double read_back = 0;
    ASSERT_EQ(std::from_chars(json.data(), json.data() + json.size(), read_back).ec, std::errc())
        << json;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(read_back), bits) << json;
    ++rows;
  }
  EXPECT_GT(rows, 400u);
}

}  // namespace
}  // namespace quelt
