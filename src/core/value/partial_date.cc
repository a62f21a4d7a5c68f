/*
 * Turns date text in one of several layouts into ISO 8601 text, or into nothing when it does not
 * fit. read_date_text tries the forms in the caller's order through read_date_form. Fixed-width
 * layouts are cut at known offsets and, when they carry a day, checked by format_valid_date; ISO
 * text instead goes through a scanner driven by kIsoComponentForms. That scanner advances the
 * caller's position and may stop early, so a caller wanting the whole text matched must compare
 * the position with the text's length.
 */
#include "core/value/partial_date.h"

#include "core/value/calendar.h"
#include "core/value/date_forms.h"
#include "core/value/iso_text_form.h"

namespace quelt {
namespace {

constexpr std::array<std::string_view, 12> kMonthAbbreviations = {
    "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

bool is_form_digit(char c) { return c >= '0' && c <= '9'; }

// The value of `count` ASCII digits at `start`; none for any other byte.
std::optional<int> read_form_digits(std::string_view text, std::size_t start, std::size_t count) {
  // Keeps the loop inside the text, so callers may pass a start near or at the end.
  if (start + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = start; i < start + count; ++i) {
    if (!is_form_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Upper and lower case ASCII letters lie 32 apart; other bytes pass unchanged, so the result does
// not depend on the locale.
char fold_form_letter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The month (1 to 12) of the three letters at `start`, ASCII case ignored.
std::optional<int> read_month_abbreviation(std::string_view text, std::size_t start) {
  if (start + 3 > text.size()) return std::nullopt;
  for (std::size_t month = 0; month < kMonthAbbreviations.size(); ++month) {
    const std::string_view name = kMonthAbbreviations[month];
    if (fold_form_letter(text[start]) == name[0] && fold_form_letter(text[start + 1]) == name[1] &&
        fold_form_letter(text[start + 2]) == name[2]) {
      return static_cast<int>(month) + 1;
    }
  }
  return std::nullopt;
}

// Pads on the left, 7 at width 2 giving "07"; a number already wider is kept whole, not cut.
std::string zero_padded_number(int value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

}  // namespace

// Reads components from `position` on and leaves it after the last one consumed; on failure it may
// already have moved. Each value must have exactly the digits and range of its table row, so
// "2003-1" fails.
bool read_partial_components(std::string_view text, std::size_t& position, DateComponent first,
                             std::size_t count_limit, bool placeholders, PartialComponents& out) {
  out.count = 0;
  const auto first_index = static_cast<std::size_t>(first);
  // The limit is the distance from the first component to the last one allowed, so 5 from Year
  // admits all six. The enumerator's value serves as the table index and must follow that table's
  // order.
  for (std::size_t index = first_index;
       index < kIsoComponentForms.size() && index - first_index <= count_limit; ++index) {
    const IsoComponentForm& rule = kIsoComponentForms[index];
    if (index != first_index) {
      // A missing separator ends the read without failing and leaves the position on the
      // unexpected byte, for the caller to judge.
      if (position >= text.size() || text[position] != rule.separator) break;
      ++position;
    }
    // The separator is already consumed here, so a "-" now stands for an absent component:
    // "2003---15" reads as year 2003, separator, absent month, separator, day 15.
    if (placeholders && position < text.size() && text[position] == '-') {
      ++position;
      out.items[out.count++] = PartialComponent{};
      continue;
    }
    const std::optional<int> value = read_form_digits(text, position, rule.digits);
    if (!value || *value < rule.minimum || *value > rule.maximum) return false;
    position += rule.digits;
    out.items[out.count++] = PartialComponent{true, static_cast<std::uint16_t>(*value)};
  }
  // Holds only when `first` lies past the table, as the first pass otherwise stores a component or
  // fails.
  if (out.count == 0) return false;
  // Items 0 to 2 are year, month and day only when the read began at Year. The table alone allows
  // day 31 in every month; this refuses "2003-02-29" but accepts "--02-29", whose year is absent.
  // With the month absent too, the limit stays 31.
  if (first == DateComponent::Year && out.count >= 3 && out.items[2].present) {
    const PartialComponent& year = out.items[0];
    const PartialComponent& month = out.items[1];
    std::uint8_t limit = 31;
    if (month.present) {
      // Without a year the month's longest length (February 29) applies.
      const std::uint16_t year_for_length = year.present ? year.value : 2000;
      limit = days_in_month(year_for_length, static_cast<std::uint8_t>(month.value));
    }
    if (out.items[2].value > limit) return false;
  }
  return true;
}

std::optional<std::vector<PartialComponent>> parse_partial_components(std::string_view text,
                                                                      std::size_t& position,
                                                                      DateComponent first,
                                                                      std::size_t count_limit,
                                                                      bool placeholders) {
  PartialComponents components;
  if (!read_partial_components(text, position, first, count_limit, placeholders, components)) {
    return std::nullopt;
  }
  const std::span<const PartialComponent> read = components.view();
  return std::vector<PartialComponent>(read.begin(), read.end());
}

std::optional<PartialComponents> read_partial_datetime(std::string_view text) {
  std::size_t position = 0;
  PartialComponents components;
  // Requiring the end of the text refuses trailing bytes: in "20210304" the scanner stops after
  // 2021 for want of a separator, at position 4 of 8.
  if (!read_partial_components(text, position, DateComponent::Year, 5, true, components) ||
      position != text.size()) {
    return std::nullopt;
  }
  // Text made only of placeholders, such as "-", scans correctly but names no component, so one
  // must be present.
  for (const PartialComponent& component : components.view()) {
    if (component.present) return components;
  }
  return std::nullopt;
}

std::optional<std::vector<PartialComponent>> parse_partial_datetime(std::string_view text) {
  const std::optional<PartialComponents> components = read_partial_datetime(text);
  if (!components) return std::nullopt;
  const std::span<const PartialComponent> read = components->view();
  return std::vector<PartialComponent>(read.begin(), read.end());
}

std::optional<std::string> format_valid_date(int year, int month, int day) {
  // The ranges are checked before the narrowing casts below, which could otherwise wrap a large
  // month into a valid one, and days_in_month is asked only about months 1 to 12.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
  if (day > days_in_month(static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month))) {
    return std::nullopt;
  }
  return zero_padded_number(year, 4) + "-" + zero_padded_number(month, 2) + "-" +
         zero_padded_number(day, 2);
}

std::optional<std::string> read_date_form(DateForm form, std::string_view text) {
  switch (form) {
    case DateForm::Iso:
      if (!parse_partial_datetime(text)) return std::nullopt;
      // The text is returned unchanged, so partial dates, times and placeholders stay as written.
      return std::string(text);
    case DateForm::DdMonYyyy: {
      // The exact length fixes every offset: "05mar2021" gives day 5, month 3 and year 2021, hence
      // "2021-03-05".
      if (text.size() != 9) return std::nullopt;
      const auto day = read_form_digits(text, 0, 2);
      const auto month = read_month_abbreviation(text, 2);
      const auto year = read_form_digits(text, 5, 4);
      if (!day || !month || !year) return std::nullopt;
      return format_valid_date(*year, *month, *day);
    }
    case DateForm::MdySlash:
    case DateForm::DmySlash: {
      if (text.size() != 10 || text[2] != '/' || text[5] != '/') return std::nullopt;
      const auto first = read_form_digits(text, 0, 2);
      const auto second = read_form_digits(text, 3, 2);
      const auto year = read_form_digits(text, 6, 4);
      if (!first || !second || !year) return std::nullopt;
      // Only the order of the first two numbers differs: "03/04/2021" becomes "2021-03-04" month
      // first and "2021-04-03" day first.
      return form == DateForm::MdySlash ? format_valid_date(*year, *first, *second)
                                        : format_valid_date(*year, *second, *first);
    }
    case DateForm::YyyyMmDd: {
      if (text.size() != 8) return std::nullopt;
      const auto year = read_form_digits(text, 0, 4);
      const auto month = read_form_digits(text, 4, 2);
      const auto day = read_form_digits(text, 6, 2);
      if (!year || !month || !day) return std::nullopt;
      return format_valid_date(*year, *month, *day);
    }
    case DateForm::MonYyyy: {
      if (text.size() != 7) return std::nullopt;
      const auto month = read_month_abbreviation(text, 0);
      const auto year = read_form_digits(text, 3, 4);
      // No day exists to validate, so format_valid_date is not used; four digits cannot exceed
      // 9999, which leaves only year 0 to refuse. "MAR2021" gives "2021-03".
      if (!month || !year || *year < 1) return std::nullopt;
      return zero_padded_number(*year, 4) + "-" + zero_padded_number(*month, 2);
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_date_text(std::span<const DateForm> forms, std::string_view text) {
  for (const DateForm form : forms) {
    // The first form that accepts the text wins, so order decides ambiguous dates. With MdySlash
    // before DmySlash, "03/04/2021" is March 4, while "25/12/2021" fails as month 25 and falls
    // through to December 25. An empty list accepts nothing.
    if (auto iso = read_date_form(form, text)) return iso;
  }
  return std::nullopt;
}

}  // namespace quelt
