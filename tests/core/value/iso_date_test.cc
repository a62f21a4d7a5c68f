/*
 * Checks calendar validation, the strict ISO date and datetime readers, their formatters, and the
 * list of named date forms. The readers judge the shape of the text before its values, and each
 * failure maps to one error: wrong form, impossible date or impossible time. Formatting what was
 * read gives the same text back, except that a datetime without seconds gains them. The last tests
 * cover the words for the date forms and the problems found in a list of them.
 */
#include "core/value/iso_date.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/value/calendar.h"
#include "core/value/date_forms.h"

namespace quelt {
namespace {

TEST(CalendarDate, GregorianRuleAtTheEdges) {
  struct Case {
    unsigned year, month, day;
    bool valid;
  };
  // Century years are leap years only when divisible by 400, so 29 February holds in 2000 but not
  // in 1900 or 2100. Years run from 1 to 9999.
  const std::vector<Case> cases = {
      {2024, 2, 29, true},  {2023, 2, 29, false}, {1900, 2, 29, false},  {2000, 2, 29, true},
      {2100, 2, 28, true},  {2100, 2, 29, false}, {0, 1, 1, false},      {1, 1, 1, true},
      {9999, 12, 31, true}, {10000, 1, 1, false}, {2024, 0, 1, false},   {2024, 13, 1, false},
      {2024, 1, 0, false},  {2024, 1, 31, true},  {2024, 4, 31, false},  {2024, 4, 30, true},
      {2024, 6, 31, false}, {2024, 9, 31, false}, {2024, 11, 31, false}, {2024, 12, 31, true},
  };
  for (const Case& c : cases) {
    // 10000 still fits 16 bits, so the cast does not wrap it and the year check itself has to
    // refuse it.
    auto date =
        new_calendar_date(static_cast<std::uint16_t>(c.year), static_cast<std::uint8_t>(c.month),
                          static_cast<std::uint8_t>(c.day));
    EXPECT_EQ(date.has_value(), c.valid) << c.year << "-" << c.month << "-" << c.day;
    if (date) {
      EXPECT_EQ(*date, (CalendarDate{static_cast<std::uint16_t>(c.year),
                                     static_cast<std::uint8_t>(c.month),
                                     static_cast<std::uint8_t>(c.day)}));
    }
  }
}

TEST(CalendarDate, RefusesPrecisionAboveThree) {
  EXPECT_TRUE(new_calendar_date(2024, 1, 1, 3).has_value());
  // Each refusal names the argument at fault. 29 February 2023 is reported as a bad day, since
  // year and month are valid by themselves.
  EXPECT_EQ(new_calendar_date(2024, 1, 1, 4).error(), CalendarDateRefusal::Precision);
  EXPECT_EQ(new_calendar_date(0, 1, 1).error(), CalendarDateRefusal::Year);
  EXPECT_EQ(new_calendar_date(2023, 2, 29).error(), CalendarDateRefusal::Day);
}

TEST(ParseIsoDate, ReadsValidDates) {
  EXPECT_EQ(parse_iso_date("2024-02-29"), (CalendarDate{2024, 2, 29}));
  EXPECT_EQ(parse_iso_date("2000-02-29"), (CalendarDate{2000, 2, 29}));
  EXPECT_EQ(parse_iso_date("9999-12-31"), (CalendarDate{9999, 12, 31}));
  EXPECT_EQ(parse_iso_date("0001-01-01"), (CalendarDate{1, 1, 1}));
}

TEST(ParseIsoDate, Refusals) {
  struct Case {
    std::string text;
    DateTextError error;
  };
  // A text must be exactly ten characters, with digits and dashes in their places, before its
  // values count. "2024-2-29" is therefore a form error although it could be understood, while
  // "2024-13-01" has the right shape and fails as a date. Signs, surrounding spaces and a trailing
  // newline are not skipped.
  const std::vector<Case> cases = {
      {"2023-02-29", DateTextError::InvalidDate},  {"1900-02-29", DateTextError::InvalidDate},
      {"0000-01-01", DateTextError::InvalidDate},  {"2024-00-10", DateTextError::InvalidDate},
      {"2024-13-01", DateTextError::InvalidDate},  {"2024-01-00", DateTextError::InvalidDate},
      {"2024-04-31", DateTextError::InvalidDate},  {"2024-2-29", DateTextError::InvalidForm},
      {"2024/02/29", DateTextError::InvalidForm},  {" 2024-02-29", DateTextError::InvalidForm},
      {"2024-02-29T", DateTextError::InvalidForm}, {"2024-02-2a", DateTextError::InvalidForm},
      {"+024-02-29", DateTextError::InvalidForm},  {"", DateTextError::InvalidForm},
      {"20240229", DateTextError::InvalidForm},    {"2024-02-29\n", DateTextError::InvalidForm},
  };
  for (const Case& c : cases) {
    auto date = parse_iso_date(c.text);
    ASSERT_FALSE(date.has_value()) << c.text;
    EXPECT_EQ(date.error(), c.error) << c.text;
  }
}

TEST(ParseIsoDatetime, ReadsBothLengths) {
  // Only 16 or 19 characters are accepted; the shorter layout reads as second 0.
  EXPECT_EQ(parse_iso_datetime("2024-01-31T23:59"), (DateTime{{2024, 1, 31}, 23, 59, 0}));
  EXPECT_EQ(parse_iso_datetime("2024-01-31T23:59:59"), (DateTime{{2024, 1, 31}, 23, 59, 59}));
  EXPECT_EQ(parse_iso_datetime("0001-01-01T00:00:00"), (DateTime{{1, 1, 1}, 0, 0, 0}));
}

TEST(ParseIsoDatetime, Refusals) {
  struct Case {
    std::string text;
    DateTextError error;
  };
  // Hour 24 and second 60 have the right shape but are out of range, so they fail as times. Zone
  // letters, fractions and one-digit seconds change the length and fail as form.
  // "2024-1-011T00:00" has the right length and its T in place, so only the misplaced dash gives
  // it away.
  const std::vector<Case> cases = {
      {"2024-01-31T24:00", DateTextError::InvalidTime},
      {"2024-01-31T23:60", DateTextError::InvalidTime},
      {"2024-01-31T23:59:60", DateTextError::InvalidTime},
      {"2024-01-31 23:59:59", DateTextError::InvalidForm},
      {"2024-01-31T23:59:59Z", DateTextError::InvalidForm},
      {"2024-01-31T23:59:59.5", DateTextError::InvalidForm},
      {"2024-01-31T23:59:5", DateTextError::InvalidForm},
      {"2024-01-31T23-59", DateTextError::InvalidForm},
      {"2024-01-31", DateTextError::InvalidForm},
      {"2024-01-01T0a:00", DateTextError::InvalidForm},
      {"2024-01-01T00:00:0a", DateTextError::InvalidForm},
      // The date part is checked before the time part.
      {"2024-13-01T00:00", DateTextError::InvalidDate},
      {"2024-13-01T0a:00", DateTextError::InvalidDate},
      {"2024-1-011T00:00", DateTextError::InvalidForm},
  };
  for (const Case& c : cases) {
    auto datetime = parse_iso_datetime(c.text);
    ASSERT_FALSE(datetime.has_value()) << c.text;
    EXPECT_EQ(datetime.error(), c.error) << c.text;
  }
}

TEST(IsoDateText, WritesZeroPaddedAndRoundTrips) {
  // Years below 1000 are padded to four digits, which the reader needs to accept the text again.
  EXPECT_EQ(format_iso_date(CalendarDate{7, 3, 4}), "0007-03-04");
  EXPECT_EQ(format_iso_datetime(DateTime{{2024, 1, 2}, 3, 4, 5}), "2024-01-02T03:04:05");
  for (const char* text : {"2024-02-29", "9999-12-31", "0001-01-01"}) {
    EXPECT_EQ(format_iso_date(parse_iso_date(text).value()), text);
  }
  // The short layout is written with its seconds.
  EXPECT_EQ(format_iso_datetime(parse_iso_datetime("2024-01-31T23:59").value()),
            "2024-01-31T23:59:00");
}

TEST(DateForms, WordsInDeclaredOrder) {
  const std::vector<std::string> words = {"iso",       "ddmonyyyy", "mdy_slash",
                                          "dmy_slash", "yyyymmdd",  "monyyyy"};
  // The loop index is cast straight to the enum, so the enumerators must keep this order and start
  // at 0. Moving one without its word fails here.
  for (std::size_t code = 0; code < words.size(); ++code) {
    auto form = static_cast<DateForm>(code);
    EXPECT_EQ(date_form_word(form), words[code]);
    EXPECT_EQ(date_form_from_word(words[code]), form);
  }
  // Lookup is case-sensitive, and an unknown word gives no value instead of a default form.
  EXPECT_EQ(date_form_from_word("ISO"), std::nullopt);
  EXPECT_EQ(date_form_from_word(""), std::nullopt);
}

TEST(DateForms, CheckComponents) {
  using K = DateFormProblemKind;
  EXPECT_EQ(check_date_form_components({}), (std::vector<DateFormProblem>{{K::Empty}}));
  // DmySlash is left out on purpose: with MdySlash in the same list it would raise the problem
  // tested below.
  const std::vector<DateForm> all = {DateForm::Iso, DateForm::DdMonYyyy, DateForm::MdySlash,
                                     DateForm::YyyyMmDd, DateForm::MonYyyy};
  EXPECT_TRUE(check_date_form_components(all).empty());

  const std::vector<DateForm> thrice = {DateForm::Iso, DateForm::Iso, DateForm::Iso};
  // The first occurrence is not a problem; each later one is reported with its own position, here
  // 1 and 2.
  EXPECT_EQ(check_date_form_components(thrice),
            (std::vector<DateFormProblem>{{K::Repeated, DateForm::Iso, 1},
                                          {K::Repeated, DateForm::Iso, 2}}));

  const std::vector<DateForm> slashes = {DateForm::MdySlash, DateForm::DmySlash,
                                         DateForm::MdySlash};
  // The clash of the two slash forms is reported once for the whole list, without a position, and
  // comes before the repeat at index 2.
  EXPECT_EQ(
      check_date_form_components(slashes),
      (std::vector<DateFormProblem>{{K::BothSlashForms}, {K::Repeated, DateForm::MdySlash, 2}}));
}

}  // namespace
}  // namespace quelt
