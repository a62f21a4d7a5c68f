/*
 * Checks names, labels and display formats byte by byte against fixed ASCII ranges, so the locale
 * has no influence. The two name predicates share one helper that differs only in admitting an
 * underscore, and sas_name_problem walks the same rules to put the broken one into words. A change
 * to the rules therefore has to be made in both places, and in the pattern constants of the
 * header.
 */
#include "core/submission_composition/sas_rules.h"

#include <cstddef>
#include <string>

namespace quelt {
namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool sas_name_with(std::string_view name, bool underscore) {
  if (name.empty() || name.size() > 8 || !is_upper(name.front())) return false;
  for (const char c : name.substr(1)) {
    if (!is_upper(c) && !is_digit(c) && !(underscore && c == '_')) return false;
  }
  return true;
}

// Digits without a leading zero (a lone "0" only when `zero` admits it),
// at most 32767.
std::optional<std::uint16_t> format_number(std::string_view digits, bool zero) {
  // The empty case must leave first, since front() needs at least one character.
  if (digits.empty()) return std::nullopt;
  if (digits.front() == '0') {
    if (zero && digits.size() == 1) return std::uint16_t{0};
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps the sum far from overflow: value is at most 32767 before the
    // next step, so it never passes 327679. "32768" reaches 3276, then 32768, and is refused.
    if (value > 32767) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

bool is_sas_name(std::string_view name) { return sas_name_with(name, true); }

bool is_sas_dataset_name(std::string_view name) { return sas_name_with(name, false); }

std::string sas_name_problem(std::string_view name, bool underscore) {
  if (name.empty()) return "it is empty";
  const char first = name.front();
  if (!is_upper(first)) {
    if (first >= 'a' && first <= 'z') return "it starts with a lower-case letter";
    if (is_digit(first)) return "it starts with a digit";
    if (first == '_') return "it starts with an underscore";
    return "it starts with a character other than A-Z";
  }
  for (const char c : name.substr(1)) {
    if (is_upper(c) || is_digit(c) || (underscore && c == '_')) continue;
    if (c >= 'a' && c <= 'z') return "it holds a lower-case letter";
    if (c == '_') return "it holds an underscore, which a dataset name may not";
    return underscore ? "it holds a character other than A-Z, 0-9 or _"
                      : "it holds a character other than A-Z or 0-9";
  }
  // Length comes last, so a name that is both too long and badly spelled is described by its
  // spelling: "ABCDEFGHi" holds a lower-case letter, while "ABCDEFGHI" is longer than 8
  // characters.
  if (name.size() > 8) return "it is longer than 8 characters";
  return {};
}

std::optional<std::string_view> label_problem(std::string_view label) {
  for (const char c : label) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) return "ascii";
  }
  // Only single-byte characters are left here, so the size in bytes is also the number of
  // characters.
  if (label.size() > kSasLabelLimit) return "length";
  return std::nullopt;
}

std::optional<SasDisplayFormat> parse_sas_display_format(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view head = text.substr(0, dot);
  const std::string_view tail = text.substr(dot + 1);
  // The width is peeled off from the right, so digits inside a name stay there. "E8601DA" ends in
  // a letter and has no width, while "DATE9" splits into "DATE" and "9".
  std::size_t name_end = head.size();
  while (name_end > 0 && is_digit(head[name_end - 1])) --name_end;
  const std::string_view name = head.substr(0, name_end);
  const std::string_view width_digits = head.substr(name_end);
  if (!name.empty()) {
    // Unlike a variable name, a format name may start with an underscore.
    if (name.size() > 8 || !(is_upper(name.front()) || name.front() == '_')) return std::nullopt;
    for (const char c : name.substr(1)) {
      if (!is_upper(c) && !is_digit(c) && c != '_') return std::nullopt;
    }
  }
  SasDisplayFormat format{std::string(name), 0, 0};
  if (!width_digits.empty()) {
    const auto width = format_number(width_digits, false);
    if (!width) return std::nullopt;
    format.width = *width;
  }
  // Whatever follows the first dot must be a number, so a second dot is refused. With nothing
  // after it, as in "8.", the decimals stay 0.
  if (!tail.empty()) {
    const auto decimals = format_number(tail, true);
    if (!decimals) return std::nullopt;
    format.decimals = *decimals;
  }
  // Refuses "." and ".2", which pass every step above.
  if (format.name.empty() && format.width == 0) return std::nullopt;
  return format;
}

}  // namespace quelt
