// Readers of collected date text: ISO 8601 dates and date-times in the
// extended form, cut off at the right or with single hyphens standing for
// components that were not collected ("2020---15"), and the declared date
// text forms of date_text ("05JUN2021", "02/03/2021", ...).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

enum class DateForm : std::uint8_t;

// The components in their fixed order; the value is the index of the
// component table.
enum class DateComponent : std::uint8_t { Year, Month, Day, Hour, Minute, Second };

struct PartialComponent {
  bool present = false;
  std::uint16_t value = 0;  // meaningless when absent
  friend bool operator==(const PartialComponent&, const PartialComponent&) = default;
};

// Up to six components, held without allocating.
struct PartialComponents {
  std::array<PartialComponent, 6> items{};
  std::size_t count = 0;
  std::span<const PartialComponent> view() const { return {items.data(), count}; }
};

// Reads from `text` at `position` (advanced over what is consumed) at most
// `count_limit` + 1 components starting at `first`, never past the second.
// A component after the first needs its separator ("-", "-", "T", ":",
// ":"); without it reading stops, consuming nothing. With `placeholders` a
// "-" stands for an absent component. Nothing when a component has the
// wrong number of digits or is out of range, when no component was read,
// or when a day (read from the year on) exceeds its month.
std::optional<std::vector<PartialComponent>> parse_partial_components(std::string_view text,
                                                                      std::size_t& position,
                                                                      DateComponent first,
                                                                      std::size_t count_limit,
                                                                      bool placeholders);

// The same reading into a fixed list; false where the vector form gives
// nothing.
bool read_partial_components(std::string_view text, std::size_t& position, DateComponent first,
                             std::size_t count_limit, bool placeholders, PartialComponents& out);

// The whole text as components from the year on, placeholders allowed, at
// least one component present.
std::optional<std::vector<PartialComponent>> parse_partial_datetime(std::string_view text);
// The same without allocating, for readers of whole columns of dates.
std::optional<PartialComponents> read_partial_datetime(std::string_view text);

// "YYYY-MM-DD", or nothing when the fields make no calendar date.
std::optional<std::string> format_valid_date(int year, int month, int day);

// The text in one declared form turned into ISO text; nothing when the text
// is not in that form.
std::optional<std::string> read_date_form(DateForm form, std::string_view text);

// The first of the forms, in declared order, that reads the text.
std::optional<std::string> read_date_text(std::span<const DateForm> forms, std::string_view text);

}  // namespace quelt
