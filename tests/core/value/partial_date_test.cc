/*
 * Checks the reading of dates with absent parts and of texts in several named layouts. The
 * component reader keeps a gap as an absent component, still refuses values no calendar could
 * hold, and can start at a later component and leave a cursor where it stopped. The form readers
 * turn each layout into ISO text, and a list of forms is tried in order until one accepts.
 */
#include "core/value/partial_date.h"

#include <gtest/gtest.h>

#include "core/value/date_forms.h"

namespace quelt {
namespace {

// The components as text: the value of a present component, "-" for an
// absent one, joined by "|"; "none" when the reader refuses.
std::string components_text(std::string_view text) {
  const auto components = parse_partial_datetime(text);
  if (!components) return "none";
  std::string out;
  for (const PartialComponent& c : *components) {
    // Testing for an empty string is enough to find the first component, because every component,
    // even an absent one, adds at least one character.
    if (!out.empty()) out += "|";
    out += c.present ? std::to_string(c.value) : "-";
  }
  return out;
}

TEST(PartialDate, ComponentReader) {
  // A dash in place of a component marks it absent: "2020---15" is 2020, separator, absent month,
  // separator, 15. A trailing separator with nothing after it is refused. With the year absent, 29
  // February passes since some year has it, but 30 February does not.
  const std::pair<const char*, const char*> cases[] = {
      {"2020---15", "2020|-|15"},
      {"2020-02-30", "none"},
      {"2019-02-29", "none"},
      {"2000-02-29", "2000|2|29"},
      {"1900-02-29", "none"},
      {"--02-29", "-|2|29"},
      {"--02-30", "none"},
      {"2020", "2020"},
      {"2020-", "none"},
      {"2020-1-05", "none"},
      {"-", "none"},
      {"", "none"},
      {"0000", "none"},
      {"2021-13", "none"},
      {"2021-06-15T10:30:00", "2021|6|15|10|30|0"},
      {"2021-06-15T24", "none"},
      {"2021-06-15T10:30:", "none"},
      {"2021-06-15 10:30", "none"},
      {"2021-06-15T10:30:00:00", "none"},
      {"2021-06-15T-:30", "2021|6|15|-|30"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(components_text(text), expected) << text;
}

TEST(PartialDate, ComponentReaderLeavesTheCursor) {
  std::size_t position = 0;
  const auto components =
      parse_partial_components("2021-06-15 rest", position, DateComponent::Year, 2, false);
  ASSERT_TRUE(components);
  EXPECT_EQ(components->size(), 3u);
  EXPECT_EQ(position, 10u);
  // From the hour on, with a count limit of 1: hour and minute only.
  position = 0;
  const auto time = parse_partial_components("10:30:15", position, DateComponent::Hour, 1, false);
  ASSERT_TRUE(time);
  EXPECT_EQ(time->size(), 2u);
  // The cursor stays on the second colon, with ":15" unread.
  EXPECT_EQ(position, 5u);
}

TEST(PartialDate, DateForms) {
  using F = DateForm;
  // A null expectation means refusal. The slash forms read the same text differently: "02/03/2021"
  // is 3 February or 2 March. Month names ignore case, days need two digits, and a form without a
  // day yields a shorter result such as "0042-09".
  const std::tuple<F, const char*, const char*> cases[] = {
      {F::DdMonYyyy, "05jun2021", "2021-06-05"},
      {F::DdMonYyyy, "05JuN2021", "2021-06-05"},
      {F::DdMonYyyy, "31JUN2021", nullptr},
      {F::DdMonYyyy, "5JUN2021", nullptr},
      {F::MdySlash, "02/03/2021", "2021-02-03"},
      {F::DmySlash, "02/03/2021", "2021-03-02"},
      {F::DmySlash, "02-03-2021", nullptr},
      {F::MonYyyy, "SEP0000", nullptr},
      {F::MonYyyy, "sep0042", "0042-09"},
      {F::YyyyMmDd, "00010101", "0001-01-01"},
      {F::YyyyMmDd, "20210229", nullptr},
      {F::Iso, "2021-06", "2021-06"},
      {F::Iso, "20210615", nullptr},
  };
  for (const auto& [form, text, expected] : cases) {
    const auto iso = read_date_form(form, text);
    EXPECT_EQ(iso.value_or("none"), expected ? expected : "none") << text;
  }
  // The ISO reader stops before the month digits and refuses; the next form
  // reads the text.
  const DateForm forms[] = {F::Iso, F::YyyyMmDd};
  EXPECT_EQ(read_date_text(forms, "20210615"), "2021-06-15");
  // The text would suit DmySlash, but only the listed forms are tried.
  EXPECT_EQ(read_date_text(forms, "15/06/2021"), std::nullopt);
}

TEST(PartialDate, FormatValidDate) {
  // Valid numbers are padded to full width; an impossible day or a five-digit year gives no text.
  EXPECT_EQ(format_valid_date(7, 3, 9), "0007-03-09");
  EXPECT_EQ(format_valid_date(2021, 4, 31), std::nullopt);
  EXPECT_EQ(format_valid_date(10000, 1, 1), std::nullopt);
}

}  // namespace
}  // namespace quelt
