/*
 * Decides whether a text has the layout of a given ISO 8601 data type, answering yes or no without
 * keeping the values read. check_iso_text_form turns the type into a component range and two flags
 * for check_iso_components, or passes the text to the duration or interval check; an interval in
 * turn uses the other two on its halves. The readers advance a position through the text, and it
 * must end on the first unread byte, because the leftover text decides the final answer.
 */
#include "core/value/iso_text_form.h"

#include <array>
#include <optional>

#include "core/internal_error.h"
#include "core/value/calendar.h"
#include "core/value/iso_data_type.h"

namespace quelt {
namespace {

bool is_iso_digit(char c) { return c >= '0' && c <= '9'; }

// The value of `count` ASCII digits at `at`, or nothing when the text is
// too short or holds another character there.
std::optional<std::uint32_t> read_checked_digits(std::string_view text, std::size_t at,
                                                 std::size_t count) {
  // Testing the position against the size first keeps the subtraction from wrapping below zero.
  if (at > text.size() || text.size() - at < count) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_iso_digit(text[i])) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
  }
  return value;
}

// "Z", or "+HH:MM" / "-HH:MM" with hour at most 23 and minute below 60,
// ending the text.
bool is_zone(std::string_view rest) {
  if (rest == "Z") return true;
  // "+05:30" passes with hour 5 and minute 30; "+0530" fails on its size.
  if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') return false;
  const auto hour = read_checked_digits(rest, 1, 2);
  const auto minute = read_checked_digits(rest, 4, 2);
  return hour && minute && *hour <= 23 && *minute < 60;
}

// One run of digits, optionally with a fraction; the position moves past it.
// Answers whether a fraction was read, or nothing when no digit is there.
std::optional<bool> read_duration_number(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() && is_iso_digit(text[at])) ++at;
  if (at == start) return std::nullopt;
  if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
    const std::size_t fraction = ++at;
    while (at < text.size() && is_iso_digit(text[at])) ++at;
    // A decimal sign needs a digit after it: "1." gives nothing, while "1.5" and "1,5" give true.
    if (at == fraction) return std::nullopt;
    return true;
  }
  return false;
}

// Reads components whose designators come in order from `designators`.
// Answers false on a malformed component; counts components and notes a
// fraction that is not the last component.
bool read_duration_part(std::string_view text, std::size_t& at, std::string_view designators,
                        std::size_t& components, bool& fraction_seen) {
  std::size_t next_designator = 0;
  while (at < text.size() && is_iso_digit(text[at])) {
    if (fraction_seen) return false;  // a fraction must end the text
    const auto fraction = read_duration_number(text, at);
    // The end test guards the read of text[at] below; it also refuses "P5", whose number has no
    // designator.
    if (!fraction || at == text.size()) return false;
    // The search starts after the last designator found, which refuses a wrong order and a repeat
    // alike: in "P1M1Y", M at index 1 moves the start to 2, and Y at index 0 is no longer found.
    const std::size_t found = designators.find(text[at], next_designator);
    if (found == std::string_view::npos) return false;
    next_designator = found + 1;
    ++at;
    ++components;
    fraction_seen = *fraction;
  }
  return true;
}

}  // namespace

// `incomplete` lets "-" stand for a component, and `complete` demands that the walk reach `last`.
// With both off, the text may stop early but each component reached needs its digits.
bool check_iso_components(std::string_view text, IsoComponent first, IsoComponent last,
                          bool incomplete, bool complete) {
  const auto first_index = static_cast<std::size_t>(first);
  const auto last_index = static_cast<std::size_t>(last);
  QUELT_CHECK(first_index <= last_index, "an ISO component range runs forwards");
  std::array<std::optional<std::uint32_t>, 6> values{};
  std::size_t at = 0;
  // The last component reached, present or written as "-".
  std::size_t reached = first_index;
  for (std::size_t index = first_index; index <= last_index; ++index) {
    const IsoComponentForm& form = kIsoComponentForms[index];
    if (index != first_index) {
      // A missing separator ends the walk without refusing the text: what remains may be a
      // fraction or a zone, and is judged after the loop.
      if (at >= text.size() || text[at] != form.separator) break;
      ++at;
    }
    reached = index;
    // The component counts as reached while its value stays empty; the checks after the loop tell
    // the two apart.
    if (incomplete && at < text.size() && text[at] == '-') {
      ++at;
      continue;
    }
    const auto value = read_checked_digits(text, at, form.digits);
    // Once a separator is taken its component must follow, so "2024-" is refused here.
    if (!value || *value < form.minimum || *value > form.maximum) return false;
    values[index] = value;
    at += form.digits;
  }
  constexpr auto kYear = static_cast<std::size_t>(IsoComponent::Year);
  constexpr auto kMonth = static_cast<std::size_t>(IsoComponent::Month);
  constexpr auto kDay = static_cast<std::size_t>(IsoComponent::Day);
  constexpr auto kSecond = static_cast<std::size_t>(IsoComponent::Second);
  if (first_index == kYear && reached >= kDay && values[kDay]) {
    if (values[kMonth]) {
      // Without a year, February may have 29 days.
      const std::uint16_t year = values[kYear] ? static_cast<std::uint16_t>(*values[kYear]) : 2000;
      // "2023-02-29" fails because 29 exceeds 28; "--02-29" passes, 2000 being a leap year.
      if (*values[kDay] > days_in_month(year, static_cast<std::uint8_t>(*values[kMonth]))) {
        return false;
      }
    }
  }
  if (complete && reached != last_index) return false;
  if (incomplete) {
    // A text made of "-" placeholders alone gives no component and is refused.
    bool any_present = false;
    for (const auto& value : values) any_present = any_present || value.has_value();
    if (!any_present) return false;
  }
  std::string_view rest = text.substr(at);
  // A value that stops at the day or earlier takes neither fraction nor zone, so "2024-03-01Z" is
  // refused even for a date-time type.
  if (reached <= kDay) return rest.empty();
  if (rest.starts_with('.')) {
    // A fraction may follow only a second written in digits, not a minute or a "-".
    if (reached != kSecond || !values[kSecond]) return false;
    // The count starts at 1 for the point itself, so 1 after the loop means that no digit
    // followed.
    std::size_t digits = 1;
    while (digits < rest.size() && is_iso_digit(rest[digits])) ++digits;
    if (digits == 1) return false;
    rest.remove_prefix(digits);
  }
  if (rest.empty()) return true;
  return last_index >= static_cast<std::size_t>(IsoComponent::Hour) && is_zone(rest);
}

bool check_iso_text_form(IsoDataType type, std::string_view text) {
  using enum IsoComponent;
  switch (type) {
    case IsoDataType::Date:
      return check_iso_components(text, Year, Day, false, true);
    case IsoDataType::Time:
      return check_iso_components(text, Hour, Second, false, true);
    case IsoDataType::DateTime:
      return check_iso_components(text, Year, Second, false, true);
    case IsoDataType::PartialDate:
      return check_iso_components(text, Year, Day, false, false);
    case IsoDataType::PartialTime:
      return check_iso_components(text, Hour, Second, false, false);
    case IsoDataType::PartialDateTime:
      return check_iso_components(text, Year, Second, false, false);
    case IsoDataType::IncompleteDate:
      return check_iso_components(text, Year, Day, true, false);
    case IsoDataType::IncompleteTime:
      return check_iso_components(text, Hour, Second, true, false);
    case IsoDataType::IncompleteDateTime:
      return check_iso_components(text, Year, Second, true, false);
    case IsoDataType::DurationDateTime:
      return is_iso_duration(text);
    case IsoDataType::IntervalDateTime:
      return is_iso_interval(text);
  }
  // Reached only by a value outside the enumerators, since every case returns.
  internal_error("an ISO data type is one of eleven");
}

bool is_iso_duration(std::string_view text) {
  std::size_t at = 0;
  if (text.starts_with('-')) ++at;
  if (at >= text.size() || text[at] != 'P') return false;
  ++at;
  std::size_t components = 0;
  bool fraction_seen = false;
  if (!read_duration_part(text, at, "YMWD", components, fraction_seen)) return false;
  if (at < text.size() && text[at] == 'T') {
    ++at;
    const std::size_t date_components = components;
    // The fraction flag carries over from the date part, so "P1.5DT2H" is refused.
    if (!read_duration_part(text, at, "HMS", components, fraction_seen)) return false;
    // A "T" must introduce at least one time component: "P1DT" leaves the count at 1 and fails.
    if (components == date_components) return false;
  }
  if (at != text.size() || components == 0) return false;
  // Weeks stand alone: "P2W" passes, while "P1W2D" counts two components and fails.
  if (text.find('W') != std::string_view::npos && components != 1) return false;
  return true;
}

bool is_iso_interval(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view start = text.substr(0, slash);
  const std::string_view end = text.substr(slash + 1);
  if (end.find('/') != std::string_view::npos) return false;
  // A bound may stop early, as "2024-03" does, but takes no "-" placeholders.
  const auto is_point = [](std::string_view part) {
    return check_iso_components(part, IsoComponent::Year, IsoComponent::Second, false, false);
  };
  const bool start_point = is_point(start);
  const bool end_point = is_point(end);
  if (!start_point && !is_iso_duration(start)) return false;
  if (!end_point && !is_iso_duration(end)) return false;
  // At least one bound must be a point in time: "2024-01-01/P1D" passes and "P1D/P2D" does not.
  return start_point || end_point;
}

}  // namespace quelt
