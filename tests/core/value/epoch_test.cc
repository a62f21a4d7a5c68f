/*
 * Checks the conversions between Unix day or second counts and calendar values. Counts outside
 * years 1 to 9999 come back as no value, extremes included, so callers must test the result. The
 * opposite direction has no such answer: it expects a valid date and throws when given an
 * impossible one.
 */
#include "core/value/epoch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "core/internal_error.h"

namespace quelt {
namespace {

TEST(Epoch, DayCountsToDates) {
  struct Case {
    std::int64_t days;
    std::optional<CalendarDate> date;
  };
  const Case cases[] = {
      {0, CalendarDate{1970, 1, 1}},
      {-1, CalendarDate{1969, 12, 31}},
      {-719'162, CalendarDate{1, 1, 1}},
      {-719'163, std::nullopt},
      {2'932'896, CalendarDate{9999, 12, 31}},
      {2'932'897, std::nullopt},
      {11'016, CalendarDate{2000, 2, 29}},
      {-25'508, CalendarDate{1900, 3, 1}},  // the day after 1900-02-28
      {-25'509, CalendarDate{1900, 2, 28}},
      {std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {std::numeric_limits<std::int64_t>::max(), std::nullopt},
  };
  for (const Case& c : cases) {
    // The second argument is a precision that is only checked, not stored in the date: 0 and 3
    // give the same day, and 4 is refused.
    EXPECT_EQ(date_from_unix_days(c.days, 3), c.date) << c.days;
  }
  EXPECT_EQ(date_from_unix_days(0, 0), (CalendarDate{1970, 1, 1}));
  EXPECT_EQ(date_from_unix_days(0, 4), std::nullopt);
}

TEST(Epoch, DateTimesToSecondsAndBack) {
  EXPECT_EQ(unix_seconds_from_datetime({{1970, 1, 1}, 0, 0, 0}), 0);
  EXPECT_EQ(unix_seconds_from_datetime({{1, 1, 1}, 0, 0, 0}), -719'162LL * 86'400);
  EXPECT_EQ(unix_seconds_from_datetime({{9999, 12, 31}, 23, 59, 59}), 253'402'300'799LL);
  // Day 11,016 times 86,400 is 951,782,400, and 01:02:03 adds 3,723 seconds.
  EXPECT_EQ(unix_seconds_from_datetime({{2000, 2, 29}, 1, 2, 3}), 951'786'123LL);
  // Negative seconds must round down to the day: -1 is day -1 with 86,399 seconds left, hence
  // 23:59:59. Truncating toward zero would land on 1970-01-01.
  EXPECT_EQ(datetime_from_unix_seconds(-1), (DateTime{{1969, 12, 31}, 23, 59, 59}));
  EXPECT_EQ(datetime_from_unix_seconds(86'400), (DateTime{{1970, 1, 2}, 0, 0, 0}));
  EXPECT_EQ(datetime_from_unix_seconds(253'402'300'800LL), std::nullopt);
  for (const std::int64_t seconds : {-62'135'596'800LL, -1LL, 0LL, 951'786'123LL}) {
    const auto datetime = datetime_from_unix_seconds(seconds);
    ASSERT_TRUE(datetime.has_value()) << seconds;
    EXPECT_EQ(unix_seconds_from_datetime(*datetime), seconds);
  }
}

TEST(Epoch, AnInvalidDateIsAnInternalFault) {
  EXPECT_THAT(
      [] {
        // Plain braces build the date without new_calendar_date, so 30 February gets as far as the
        // conversion.
        unix_seconds_from_datetime({{2001, 2, 30}, 0, 0, 0});
      },
      ::testing::ThrowsMessage<InternalError>(::testing::Eq("validated datetime")));
}

}  // namespace
}  // namespace quelt
