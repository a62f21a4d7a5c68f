/*
 * Checks values_equal_at_decimals, which decides whether two cells are equal after rounding to a
 * given number of decimals. A list of chosen cases covers halves, signs, missing values, unusual
 * decimal counts and cells that are not numbers. A large table read from a file then compares the
 * answers for pairs of doubles with results computed exactly.
 */
#include "core/project_function/value_equality.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace quelt {
namespace {

struct EqualityCase {
  const char* name;
  OwnedCell first;
  OwnedCell second;
  std::int64_t decimals;
  bool equal;
};

TEST(ValuesEqualAtDecimals, ListedCases) {
  // The double nearest 2.675 lies slightly below it and must still round to 2.68, whereas
  // 1.0049999 is truly short of the half and stays at 1.0. Halves round away from zero, so 0.125
  // gives 0.13 where rounding to even would give 0.12. At two decimals -0.004 becomes zero and
  // loses its sign, but -0.006 becomes -0.01. At 400 decimals the doubles are compared as they
  // are, and 0.1 + 0.2 differs from 0.3. A negative count makes even identical values unequal.
  const std::vector<EqualityCase> cases = {
      {"2.675 rounds up past the threshold", 2.675, 2.68, 2, true},
      {"0.125 is a half", 0.125, 0.13, 2, true},
      {"1.0049999 stays down", 1.0049999, 1.0, 2, true},
      {"1.0049999 is not 1.01", 1.0049999, 1.01, 2, false},
      {"both round to zero, sign ignored", -0.004, 0.004, 2, true},
      {"signs differ once non-zero", -0.006, 0.006, 2, false},
      {"negative zero", -0.0, 0.0, 3, true},
      {"half at zero decimals", 0.5, 1.0, 0, true},
      {"just below half", 0.4999999, 0.0, 0, true},
      {"int never equals float", std::int64_t{1}, 1.0, 5, false},
      {"missing equals missing", Missing{}, Missing{}, 0, true},
      {"negative decimals, missing", Missing{}, Missing{}, -1, false},
      {"negative decimals, floats", 1.0, 1.0, -1, false},
      {"exact beyond 323 places", 0.1 + 0.2, 0.3, 400, false},
      {"exact beyond 323 places, same", 0.3, 0.3, 400, true},
      {"str bytes", std::string("a"), std::string("a"), 0, true},
      {"str differs", std::string("a"), std::string("A"), 0, false},
      {"dates ignore precision",
       CalendarDate{2024, 2, 29, CollectedPrecision::Day},
       CalendarDate{2024, 2, 29, CollectedPrecision::Month}, 0, true},
      {"bool", true, false, 0, false},
  };
  for (const EqualityCase& c : cases) {
    EXPECT_EQ(values_equal_at_decimals(c.first, c.second, c.decimals), c.equal) << c.name;
    // Equality must not depend on the order of the arguments, so each pair is also tried swapped.
    EXPECT_EQ(values_equal_at_decimals(c.second, c.first, c.decimals), c.equal) << c.name;
  }
}

// from_chars ignores the locale, so the decimal point is read the same everywhere. Comparing the
// end pointer catches a field with trailing characters, which would otherwise pass as its leading
// number.
double parse_double(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_EQ(error, std::errc{}) << text;
  EXPECT_EQ(end, text.data() + text.size()) << text;
  return value;
}

// The table is written by oracle.py beside it, with exact rational arithmetic.
TEST(ValuesEqualAtDecimals, AgreesWithTheRationalOracle) {
  std::ifstream in(std::string(QUELT_FIXTURES) + "/value_equality/oracle.csv");
  ASSERT_TRUE(in) << "oracle table";
  std::string line;
  // The first line holds the column names and is skipped.
  std::getline(in, line);
  int rows = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos;
         start = comma + 1) {
      fields.push_back(line.substr(start, comma - start));
    }
    // The loop stops after the last comma, so the final field, the expected answer, is added here.
    fields.push_back(line.substr(start));
    ASSERT_EQ(fields.size(), 4u) << line;
    const double first = parse_double(fields[0]);
    const double second = parse_double(fields[1]);
    const std::int64_t decimals = std::stoll(fields[2]);
    EXPECT_EQ(values_equal_at_decimals(first, second, decimals), fields[3] == "1") << line;
    ++rows;
  }
  // The count catches a table that is cut short, which would otherwise pass with fewer
  // comparisons.
  EXPECT_EQ(rows, 3000);
}

}  // namespace
}  // namespace quelt
