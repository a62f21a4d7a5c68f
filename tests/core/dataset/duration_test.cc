/*
 * Checks the conversion between ISO 8601 duration text and amounts in a fixed unit, in both
 * directions, then the cell functions that wrap it for a call. Expected doubles are compared with
 * plain equality, so a result that is off in its last bit fails. Handwritten cases cover the
 * edges, and a fixture table of random texts covers the breadth. The cell functions keep two
 * failures apart: a cell of the wrong kind gives a diagnostic, and one of the right kind that
 * can't be converted gives DurationUnreadable.
 */
#include "core/dataset/duration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "core/calls/resolved_call.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "support/call_fixture.h"

namespace quelt {
namespace {

using U = ElapsedUnit;

TEST(Duration, ParsesFixedLengthText) {
  // The parts are summed first and converted to the unit afterwards: P1DT1H1M1.50S is 86400 + 3600
  // + 60 + 1.5 = 90061.5 seconds. A comma works as decimal separator, and a leading minus applies
  // to the whole length.
  const std::tuple<const char*, U, double> cases[] = {
      {"P1DT2H", U::Hour, 26.0},
      {"PT90M", U::Hour, 1.5},
      {"P2W", U::Day, 14.0},
      {"-PT1.5S", U::Second, -1.5},
      {"PT0,5S", U::Second, 0.5},
      {"PT1S", U::Minute, 1.0 / 60.0},
      {"P1.5D", U::Day, 1.5},
      {"P1DT1H1M1.50S", U::Second, 90'061.5},
      {"P1.5W", U::Day, 10.5},
      {"P0D", U::Day, 0.0},
      // Beyond 128 bits: the day count is summed exactly.
      {"P10000000000000000000000000000000000000007D", U::Day, 1e40},
      {"P1DT0.1234567890123456789012345678901234567890S", U::Second, 86400.123456789},
      {"-P123456789012345678901234567890DT1H", U::Hour, -2.962962936296296e+30},
  };
  for (const auto& [text, unit, expected] : cases) {
    const auto value = parse_duration_text(text, unit);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(*value, expected) << text;
  }
}

// Random texts against lengths summed with Python's fractions
// (tests/fixtures/temporal/make_duration_oracle.py).
TEST(Duration, AgreesWithTheFractionOracle) {
  std::ifstream table(QUELT_FIXTURES "/temporal/duration_oracle.csv");
  ASSERT_TRUE(table);
  const std::pair<std::string_view, U> units[] = {
      {"second", U::Second}, {"minute", U::Minute}, {"hour", U::Hour}, {"day", U::Day}};
  std::string line;
  // Reads past the header row, which would otherwise be parsed as a duration.
  std::getline(table, line);
  int rows = 0;
  while (std::getline(table, line)) {
    // The text is quoted when it holds a comma.
    std::string text;
    std::size_t rest = 0;
    if (line.front() == '"') {
      // For "PT0,5S",second,0.5 the closing quote is at index 7, so the text is the 6 characters
      // from index 1. Adding 2 skips the quote and the comma and puts `rest` at 9, the start of
      // the unit.
      rest = line.find('"', 1);
      text = line.substr(1, rest - 1);
      rest += 2;
    } else {
      rest = line.find(',');
      text = line.substr(0, rest);
      rest += 1;
    }
    const std::size_t comma = line.find(',', rest);
    const std::string unit_word = line.substr(rest, comma - rest);
    const double expected = std::strtod(line.c_str() + comma + 1, nullptr);
    U unit = U::Second;
    for (const auto& [word, value] : units) {
      if (word == unit_word) unit = value;
    }
    // A refused text gives an empty result, which never equals a double, so refusals fail here
    // without a separate check.
    EXPECT_EQ(parse_duration_text(text, unit), expected) << line;
    ++rows;
  }
  // Without the count, a table cut down to its header would pass with nothing compared.
  EXPECT_EQ(rows, 300);
}

TEST(Duration, RefusesOtherText) {
  // Years and months are refused because their length varies; P1M means a month, while PT1M is a
  // minute. The others break the form: a designator without amount, units repeated or out of
  // order, weeks mixed with days, a fraction before the last unit, or a digit missing beside the
  // separator.
  const char* refused[] = {"P",      "PT",        "P1DT",  "P1Y",   "P1M",     "PT1M1H",
                           "P1D1D",  "PT1.5H30M", "P.5D",  "P5.D",  "p1d",     " P1D",
                           "P1DT1D", "PT1HT1M",   "1D",    "P1W1D", "PD",      "P1.5.5D",
                           "P1D ",   "-",         "--P1D", "PTT1H", "P1,5.5D", ""};
  for (const char* text : refused) EXPECT_FALSE(parse_duration_text(text, U::Second)) << text;
  // A length beyond the largest double.
  EXPECT_FALSE(parse_duration_text("P" + std::string(400, '9') + "D", U::Second));
  // One below the smallest positive double reads as zero.
  EXPECT_EQ(parse_duration_text("PT0." + std::string(400, '0') + "1S", U::Second), 0.0);
}

TEST(Duration, NumbersKeepExactDigits) {
  // The value is the digits divided by a power of ten: "12.500" loses its trailing zeros and
  // becomes 125 / 10^1. The last field notes that a separator was written, so it stays true for
  // "3,0" although no fraction is left.
  EXPECT_EQ(parse_duration_number("12.500"), (DurationNumber{"125", 1, true}));
  EXPECT_EQ(parse_duration_number("7"), (DurationNumber{"7", 0, false}));
  EXPECT_EQ(parse_duration_number("3,0"), (DurationNumber{"3", 0, true}));
  EXPECT_FALSE(parse_duration_number(".5"));
  EXPECT_FALSE(parse_duration_number("5."));
  EXPECT_FALSE(parse_duration_number("1.2.3"));
  EXPECT_FALSE(parse_duration_number(""));
}

TEST(Duration, FormatsAmounts) {
  using Amount = std::variant<std::int64_t, double>;
  // Zero gives PT0S whatever the unit, and -0.0 loses its sign. The smallest int64 has a magnitude
  // that int64 itself can't hold, so negating it in place would overflow.
  const std::tuple<Amount, U, const char*> cases[] = {
      {std::int64_t{90}, U::Minute, "PT1H30M"},
      {std::int64_t{-1}, U::Day, "-P1D"},
      {std::int64_t{0}, U::Hour, "PT0S"},
      {-0.0, U::Second, "PT0S"},
      {0.5, U::Second, "PT0.5S"},
      {1.5, U::Hour, "PT1H30M"},
      {86'400.25, U::Second, "P1DT0.25S"},
      {-3'661.0, U::Second, "-PT1H1M1S"},
      {std::numeric_limits<std::int64_t>::max(), U::Day, "P9223372036854775807D"},
      {std::numeric_limits<std::int64_t>::min(), U::Day, "-P9223372036854775808D"},
  };
  for (const auto& [amount, unit, expected] : cases) {
    EXPECT_EQ(format_duration_text(amount, unit), expected) << expected;
  }
  // 1e300 seconds split exactly into days and the clock of the last day.
  const auto huge = format_duration_text(1e300, U::Second);
  ASSERT_TRUE(huge);
  // The repeating digits belong to the decimal number 10^300. Divided by 86400 it leaves 6400
  // seconds, which is 1 h 46 min 40 s.
  EXPECT_EQ(*huge,
            "P115740740740740740740740740740740740740740740740740740740740740740740740740"
            "7407407407407407407407407407407407407407407407407407407407407407407407407407"
            "4074074074074074074074074074074074074074074074074074074074074074074074074074"
            "074074074074074074074074074074074074074074074074074074074074074074074DT1H46M"
            "40S");
  EXPECT_FALSE(format_duration_text(std::numeric_limits<double>::infinity(), U::Second));
  // 1e305 days would be 8.64e309 seconds, more than the largest double of about 1.8e308.
  EXPECT_FALSE(format_duration_text(1e305, U::Day));
}

TEST(Duration, CellsOfAnotherKindAreOperandConditions) {
  TemporalVerbCall call;
  call.verb = TemporalVerb::with_elapsed_unit(TemporalVerbCode::DurationText, ElapsedUnit::Minute);
  call.call_path = "columns.DUR.derive";
  call.operands = {TemporalVerbOperand{1, std::string("AEDUR"), std::nullopt}};
  EXPECT_EQ(std::get<std::string>(duration_text_cell(call, std::int64_t{90})), "PT1H30M");
  EXPECT_TRUE(std::holds_alternative<Missing>(duration_text_cell(call, Missing{})));
  // The text "90" looks like a number but is a string cell, and it is not converted. The
  // diagnostic adds ".source" to the call path and names the operand's column.
  const auto mismatch = duration_text_cell(call, std::string_view("90"));
  EXPECT_EQ(testing::findings_of({std::get<Diagnostic>(mismatch)}),
            (std::vector<testing::Finding>{
                {DiagnosticKind::DurationTextInput, "columns.DUR.derive.source",
                 R"({"actual":"str","expected":"numeric","source":"AEDUR"})"}}));
  // A double is the right kind, so this is no diagnostic, but the largest double taken as minutes
  // has no duration text.
  EXPECT_TRUE(std::holds_alternative<DurationUnreadable>(
      duration_text_cell(call, std::numeric_limits<double>::max())));

  // The same call is reused in the other direction: now text is expected, and the 1.5 passed at
  // the end is the wrong kind.
  call.verb = TemporalVerb::with_elapsed_unit(TemporalVerbCode::DurationValue, ElapsedUnit::Hour);
  EXPECT_EQ(std::get<double>(duration_value_cell(call, std::string_view("PT90M"))), 1.5);
  EXPECT_TRUE(std::holds_alternative<DurationUnreadable>(
      duration_value_cell(call, std::string_view("P1Y"))));
  EXPECT_EQ(std::get<Diagnostic>(duration_value_cell(call, 1.5)).code,
            DiagnosticKind::DurationValueInput);
}

}  // namespace
}  // namespace quelt
