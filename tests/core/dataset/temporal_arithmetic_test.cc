/*
 * Checks the arithmetic behind temporal operations: dates as day numbers starting at 1 on
 * 0001-01-01, datetimes as seconds starting at 0 on that day's midnight, and rounding of
 * fractional shifts. Most conversions are tested in both directions, because a shift turns a date
 * into a number, adds to it and converts back. Numbers outside years 1 to 9999 give an empty
 * result, while an impossible date passed in as a value throws. The last test converts a row's
 * cells into date operands.
 */
#include "core/dataset/temporal_arithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "core/calls/resolved_call.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/value/iso_date.h"
#include "support/call_fixture.h"

namespace quelt {
namespace {

constexpr auto kDay = CollectedPrecision::Day;

// The casts check nothing, which lets the tests build impossible dates such as 2021-02-30.
CalendarDate ymd(int y, int m, int d) {
  return CalendarDate{static_cast<std::uint16_t>(y), static_cast<std::uint8_t>(m),
                      static_cast<std::uint8_t>(d)};
}

TEST(CalendarArithmetic, DayNumbersAtTheEdges) {
  EXPECT_EQ(date_from_day_number(1, kDay)->date, ymd(1, 1, 1));
  EXPECT_EQ(date_from_day_number(719'163, kDay)->date, ymd(1970, 1, 1));
  EXPECT_EQ(date_from_day_number(3'652'059, kDay)->date, ymd(9999, 12, 31));
  EXPECT_EQ(date_from_day_number(730'179, kDay)->date, ymd(2000, 2, 29));
  // The requested precision is carried on the result, but a date cannot have the precision Hour,
  // so that request is refused below.
  EXPECT_EQ(date_from_day_number(10, CollectedPrecision::Year)->precision,
            CollectedPrecision::Year);
  EXPECT_FALSE(date_from_day_number(0, kDay));
  EXPECT_FALSE(date_from_day_number(3'652'060, kDay));
  EXPECT_FALSE(date_from_day_number(5, CollectedPrecision::Hour));
  EXPECT_EQ(day_number(ymd(1970, 1, 1)), 719'163);
  // Day 0 of month 13 means the day before the next January 1, here 2021-12-31. Month 13 is
  // admitted for this purpose, and month 14 throws.
  EXPECT_EQ(day_number(2021, 13, 0), day_number(ymd(2021, 12, 31)));
  EXPECT_THROW(day_number(2021, 14, 1), InternalError);
}

// Month by month across common, leap and century years: each month's first
// day follows the previous month's last, and every last day reads back.
TEST(CalendarArithmetic, DayNumbersFollowEveryMonthLength) {
  const auto month_length = [](int year, int month) {
    // Of the century years tested, 1900 is a common year and 2000 a leap year, so both exceptions
    // to the rule of four are exercised.
    if (month == 2) return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0) ? 29 : 28;
    return month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31;
  };
  for (const int year : {1, 1900, 2000, 2023, 2024, 9999}) {
    for (int month = 1; month <= 12; ++month) {
      const int last = month_length(year, month);
      const std::int64_t first = day_number(ymd(year, month, 1));
      EXPECT_EQ(day_number(ymd(year, month, last)), first + last - 1) << year << "-" << month;
      // January has no previous month within its year; the step across the year's end is checked
      // after the month loop.
      if (month > 1) {
        EXPECT_EQ(first, day_number(ymd(year, month - 1, month_length(year, month - 1))) + 1)
            << year << "-" << month;
      }
      EXPECT_EQ(date_from_day_number(first + last - 1, kDay)->date, ymd(year, month, last))
          << year << "-" << month;
    }
    // Year 9999 is the last one, so it has no following January 1 to compare with.
    if (year < 9999) {
      EXPECT_EQ(day_number(year, 13, 0) + 1, day_number(ymd(year + 1, 1, 1))) << year;
    }
  }
}

TEST(CalendarArithmetic, MakeDateRefusals) {
  EXPECT_TRUE(make_date(2020, 2, 29, kDay));
  EXPECT_FALSE(make_date(1900, 2, 29, kDay));
  EXPECT_FALSE(make_date(2021, 2, 29, kDay));
  EXPECT_FALSE(make_date(2021, 13, 1, kDay));
  EXPECT_FALSE(make_date(0, 1, 1, kDay));
  EXPECT_FALSE(make_date(2021, 1, 1, CollectedPrecision::Hour));
}

TEST(CalendarArithmetic, SecondCounts) {
  EXPECT_EQ(datetime_seconds(DateTime{ymd(1, 1, 1), 0, 0, 0}), 0);
  // One full day of 86,400 seconds plus 1.
  EXPECT_EQ(datetime_seconds(DateTime{ymd(1, 1, 2), 0, 0, 1}), 86'401);
  // The last second is 3,652,059 days × 86,400 - 1 = 315,537,897,599, so the next count is
  // refused.
  EXPECT_EQ(datetime_from_seconds(315'537'897'599, CollectedPrecision::Second)->datetime,
            (DateTime{ymd(9999, 12, 31), 23, 59, 59}));
  EXPECT_FALSE(datetime_from_seconds(315'537'897'600, CollectedPrecision::Second));
  EXPECT_FALSE(datetime_from_seconds(-1, CollectedPrecision::Second));
  EXPECT_EQ(datetime_from_seconds(0, CollectedPrecision::Hour)->precision,
            CollectedPrecision::Hour);
  EXPECT_THROW(datetime_seconds(DateTime{ymd(2021, 2, 30), 0, 0, 0}), InternalError);
}

TEST(CalendarArithmetic, RoundedShifts) {
  // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. The shift is rounded before it
  // is added: -0.5 becomes -1, and 10 becomes 9.
  EXPECT_EQ(add_rounded_seconds(0, 2.5), 3);
  EXPECT_EQ(add_rounded_seconds(0, -2.5), -3);
  EXPECT_EQ(add_rounded_seconds(10, 0.49), 10);
  EXPECT_EQ(add_rounded_seconds(10, -0.5), 9);
  // 1.005 × 3600 is 3617.9999999999995 in binary and rounds to 3618.
  EXPECT_EQ(add_rounded_seconds(0, 1.005 * 3600.0), 3618);
  // The bound applies to the shift itself and lies 2 above the last valid second count. A sum in
  // this range can still be outside the calendar, which datetime_from_seconds has to refuse.
  EXPECT_EQ(add_rounded_seconds(0, 315'537'897'601.0), 315'537'897'601);
  EXPECT_FALSE(add_rounded_seconds(0, 315'537'897'602.0));
  EXPECT_FALSE(add_rounded_seconds(0, std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(add_rounded_seconds(0, std::nan("")));
  // Here the shift is small but the sum would leave the int64 range. It has to be refused before
  // the addition, since signed overflow is undefined.
  EXPECT_FALSE(add_rounded_seconds(std::numeric_limits<std::int64_t>::max(), 1.0));
  EXPECT_FALSE(add_rounded_seconds(std::numeric_limits<std::int64_t>::min(), -1.0));
}

// Every day of the calendar survives the round trip through its number.
TEST(CalendarArithmetic, EveryDayRoundTrips) {
  std::int64_t number = 1;
  for (int year = 1; year <= 9999; ++year) {
    for (int month = 1; month <= 12; ++month) {
      // The loop leaves a month when make_date refuses the next day, so month lengths come from
      // the code under test. The running number rises by 1 per day and would expose a wrong
      // length.
      for (int day = 1; make_date(year, month, day, kDay); ++day, ++number) {
        // ASSERT stops at the first mismatch, since one early error would otherwise be reported
        // for millions of days.
        ASSERT_EQ(day_number(ymd(year, month, day)), number);
        ASSERT_EQ(date_from_day_number(number, kDay)->date, ymd(year, month, day));
      }
    }
  }
  // After the loop the number is one past the last day.
  EXPECT_EQ(number - 1, kLastDayNumber);
}

// Day numbers, day shifts and second counts against a table computed by
// Python's datetime (tests/fixtures/temporal/make_calendar_oracle.py).
TEST(CalendarArithmetic, AgreesWithTheDatetimeOracle) {
  std::ifstream table(QUELT_FIXTURES "/temporal/calendar_oracle.csv");
  ASSERT_TRUE(table);
  std::string line;
  // The first line is read and dropped, so it is neither parsed nor counted.
  std::getline(table, line);
  int rows = 0;
  while (std::getline(table, line)) {
    std::stringstream fields(line);
    std::string date_text, number_text, shift_text, shifted_text, datetime_text, seconds_text;
    std::getline(fields, date_text, ',');
    std::getline(fields, number_text, ',');
    std::getline(fields, shift_text, ',');
    std::getline(fields, shifted_text, ',');
    std::getline(fields, datetime_text, ',');
    std::getline(fields, seconds_text, ',');
    const CalendarDate date = parse_iso_date(date_text).value();
    const std::int64_t number = std::stoll(number_text);
    EXPECT_EQ(day_number(date), number) << line;
    const auto shifted = date_from_day_number(number + std::stoll(shift_text), kDay);
    // A shift that leaves the calendar is an empty field in the table, so a refused result is
    // compared as an empty string.
    EXPECT_EQ(shifted ? format_iso_date(shifted->date) : std::string(), shifted_text) << line;
    const DateTime moment = parse_iso_datetime(datetime_text).value();
    const std::int64_t seconds = std::stoll(seconds_text);
    EXPECT_EQ(datetime_seconds(moment), seconds) << line;
    EXPECT_EQ(datetime_from_seconds(seconds, CollectedPrecision::Second)->datetime, moment) << line;
    ++rows;
  }
  // Without a minimum row count, a table cut short or emptied would pass with few or no
  // comparisons.
  EXPECT_GT(rows, 400);
}

TEST(CalendarArithmetic, DateOperandsOfOneRow) {
  TemporalVerbCall call;
  call.verb =
      TemporalVerb::with_calendar_unit(TemporalVerbCode::DiffDatesClosedRight, CalendarUnit::Day);
  call.call_path = "columns.DUR.derive";
  call.operands = {TemporalVerbOperand{3, std::string("TRTSDT"), std::nullopt},
                   TemporalVerbOperand{4, std::string("TRTEDT"), std::nullopt}};
  // The row holds one cell per operand, in operand order. The 3 and 4 in the operands are not
  // positions in this row.
  const std::vector<CellRef> row{ymd(2021, 1, 2), Missing{}};
  const auto dates = convert_date_operands(call, row);
  ASSERT_TRUE(dates);
  // A missing cell becomes nullopt and keeps its position, so later operands do not move up.
  EXPECT_EQ(*dates, (std::vector<std::optional<CalendarDate>>{ymd(2021, 1, 2), std::nullopt}));

  // A text where a date is expected comes from the data, not from a broken
  // invariant: it is the operand's condition.
  const std::vector<CellRef> text_row{ymd(2021, 1, 2), std::string_view("2021-01-05")};
  const auto mismatch = convert_date_operands(call, text_row);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(
      testing::findings_of({mismatch.error()}),
      (std::vector<testing::Finding>{{DiagnosticKind::TemporalOperand, "columns.DUR.derive.end",
                                      R"({"actual":"str","expected":"date","source":"TRTEDT"})"}}));
}

}  // namespace
}  // namespace quelt
