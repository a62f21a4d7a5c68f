/*
 * Reads digit text into 64-bit counts, keeping malformed text (no result) apart from a number that
 * is too large (`fits` false). The signed reader deals with the sign and the leading digit, then
 * passes the rest to the plain digit reader.
 */
#include "core/numeric/declared_count.h"

namespace quelt {

std::optional<DeclaredCount> read_decimal_digits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  DeclaredCount count{0, true};
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    if (count.fits &&
        (__builtin_mul_overflow(count.value, 10u, &count.value) ||
         __builtin_add_overflow(count.value, static_cast<std::uint64_t>(c - '0'), &count.value))) {
      // The loop goes on after an overflow so that a later non-digit still refuses the text.
      // 18446744073709551616 overflows when its final 6 is added.
      count = DeclaredCount{0, false};
    }
  }
  return count;
}

std::optional<CanonicalInteger> read_canonical_integer(std::string_view text) {
  if (text == "0") return CanonicalInteger{IntegerSign::Zero, DeclaredCount{0, true}};
  IntegerSign sign = IntegerSign::Positive;
  if (!text.empty() && text.front() == '-') {
    sign = IntegerSign::Negative;
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() < '1' || text.front() > '9') return std::nullopt;
  const auto magnitude = read_decimal_digits(text);
  if (!magnitude) return std::nullopt;
  return CanonicalInteger{sign, *magnitude};
}

}  // namespace quelt
