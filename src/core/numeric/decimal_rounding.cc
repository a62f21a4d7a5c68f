#include "core/numeric/decimal_rounding.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/internal_error.h"
#include "core/value/repeated_char.h"
#include "core/value/text_capacity.h"

namespace quelt {

namespace {

// No double has more than 1074 digits after the decimal point (the smallest
// subnormal is 2^-1074), nor more than 309 before it.
constexpr std::int64_t kMaxFractionDigits = 1074;
constexpr std::int64_t kRoundUnchangedAbove = 340;
constexpr std::int64_t kRoundToZeroBelow = -309;

// 1/2 - 2^-26 = (2^25 - 1) / 2^26, written out exactly. A discarded fraction
// at or above it rounds the kept digits up.
constexpr std::string_view kRoundUpThreshold = "49999998509883880615234375";

// The exact decimal expansion of |x|: the integer digits without leading
// zeros (empty below 1) and the fraction digits without trailing zeros.
struct ExactDecimal {
  std::string integer;
  std::string fraction;
};

ExactDecimal exact_decimal(double x) {
  QUELT_CHECK(std::isfinite(x), "finite runtime float");
  // |x| = m × 2^e exactly.
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const auto biased = static_cast<std::int64_t>((bits >> 52) & 0x7ff);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  std::int64_t e = -1074;
  if (biased != 0) {
    m |= std::uint64_t{1} << 52;
    e = biased - 1075;
  }
  if (m == 0) return {};
  // m × 2^e has exactly -(e + trailing zero bits of m) fraction digits, so
  // asking for that precision gives every digit and no rounding.
  const std::int64_t lowest_bit = e + std::countr_zero(m);
  const int precision = lowest_bit >= 0 ? 0 : static_cast<int>(-lowest_bit);

  char buffer[1400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x),
                                 std::chars_format::fixed, precision);
  QUELT_CHECK(ec == std::errc(), "exact decimal expansion of a double fits its buffer");
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::string_view integer = text;
  std::string_view fraction;
  if (std::size_t dot = text.find('.'); dot != std::string_view::npos) {
    integer = text.substr(0, dot);
    fraction = text.substr(dot + 1);
  }
  while (!integer.empty() && integer.front() == '0') integer.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  return ExactDecimal{std::string(integer), std::string(fraction)};
}

// Whether the discarded fraction 0.<head><tail> is at least the round-up
// threshold. A zero fraction never is.
bool discarded_fraction_rounds_up(std::string_view head, std::string_view tail) {
  const std::size_t length = std::max(head.size() + tail.size(), kRoundUpThreshold.size());
  for (std::size_t i = 0; i < length; ++i) {
    char digit = '0';
    if (i < head.size()) {
      digit = head[i];
    } else if (i - head.size() < tail.size()) {
      digit = tail[i - head.size()];
    }
    const char bound = i < kRoundUpThreshold.size() ? kRoundUpThreshold[i] : '0';
    if (digit != bound) return digit > bound;
  }
  return true;
}

void increment_decimal(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
}

}  // namespace

std::string exact_decimal_digits(double x, std::int64_t places) {
  const ExactDecimal exact = exact_decimal(x);
  const std::string_view integer = exact.integer;
  const std::string_view fraction = exact.fraction;

  std::string kept;
  bool round_up = false;
  if (places >= 0) {
    const auto shift = static_cast<std::uint64_t>(places);
    // The kept digits are the integer digits and `shift` more, zeros beyond
    // the expansion. Callers bound the places; a count whose digits no text
    // can hold breaks that bound.
    std::optional<std::string> room = reserve_text_capacity(integer.size() + shift);
    QUELT_CHECK(room.has_value(), "decimal places bounded by the caller");
    kept = std::move(*room);
    kept += integer;
    if (shift <= fraction.size()) {
      kept += fraction.substr(0, shift);
      round_up = discarded_fraction_rounds_up(fraction.substr(shift), {});
    } else {
      kept += fraction;
      append_repeated_char(kept, shift - fraction.size(), '0');
    }
  } else {
    // -places without overflow for the smallest 64-bit value.
    const std::uint64_t shift = std::uint64_t{0} - static_cast<std::uint64_t>(places);
    if (shift <= integer.size()) {
      const std::size_t split = integer.size() - shift;
      kept += integer.substr(0, split);
      round_up = discarded_fraction_rounds_up(integer.substr(split), fraction);
    }
    // Otherwise the discarded fraction starts with a zero digit: below 0.1,
    // it never reaches one half, and nothing is kept.
  }

  const std::size_t first_digit = std::min(kept.find_first_not_of('0'), kept.size());
  kept.erase(0, first_digit);
  if (kept.empty()) kept.push_back('0');
  if (round_up) increment_decimal(kept);
  return kept;
}

// The rounding in binary floating point, when it provably gives the exact
// path's answer. y = |x| × 10^p (or |x| / 10^-p) is one correctly rounded
// operation on exact operands, so it lies within y × 2^-53 of the exact
// product; its fraction is exact below 2^52. Only when the exact fraction
// could fall on the other side of the round-up threshold (1/2 - 2^-26) than
// the computed one does the exact path decide. The kept integer n is exact,
// and n / 10^p (or n × 10^-p) is again one correctly rounded operation: the
// nearest double of the rounded decimal, as the exact path reads it back.
namespace {

std::optional<double> round_float_fast(double x, std::int64_t places) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (!std::isfinite(x) || places > 22 || places < -22) return std::nullopt;
  const double magnitude = std::fabs(x);
  const double power = kPowersOfTen[places >= 0 ? places : -places];
  const double scaled = places >= 0 ? magnitude * power : magnitude / power;
  if (!(scaled < 4503599627370496.0)) return std::nullopt;  // 2^52
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;
  constexpr double kThreshold = 0.5 - 1.0 / 67108864.0;  // 1/2 - 2^-26
  const double error = scaled * 0x1p-51;
  if (std::fabs(fraction - kThreshold) <= error) return std::nullopt;
  const double kept = fraction >= kThreshold ? whole + 1.0 : whole;
  if (kept == 0.0) return 0.0;
  const double result = places >= 0 ? kept / power : kept * power;
  return std::signbit(x) ? -result : result;
}

}  // namespace

double round_float_to_decimals_exact(double x, std::int64_t places) {
  if (places > kRoundUnchangedAbove) return x == 0.0 ? 0.0 : x;
  if (places < kRoundToZeroBelow) return 0.0;
  const std::string digits = exact_decimal_digits(x, places);
  if (digits == "0") return 0.0;
  std::string text = digits;
  text.push_back('e');
  text += std::to_string(-places);
  double magnitude = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec == std::errc::result_out_of_range && places < 0) {
    // The rounded value lies beyond the largest double; its nearest double is
    // infinity.
    magnitude = std::numeric_limits<double>::infinity();
  } else {
    QUELT_CHECK(ec == std::errc() && end == text.data() + text.size(),
                "integer and bounded decimal exponent form a valid float");
  }
  return std::signbit(x) ? -magnitude : magnitude;
}

double round_float_to_decimals(double x, std::int64_t places) {
  if (const std::optional<double> fast = round_float_fast(x, places)) return *fast;
  return round_float_to_decimals_exact(x, places);
}

std::optional<std::string> format_float_fixed_digits(double x, std::uint64_t fraction_digits,
                                                     std::uint64_t max_length) {
  const std::uint64_t a = fraction_digits;
  if (a == 0) {
    if (max_length < 1) return std::nullopt;
  } else if (a > std::numeric_limits<std::uint64_t>::max() - 2 || max_length < a + 2) {
    return std::nullopt;
  }
  const std::uint64_t m = std::min<std::uint64_t>(a, kMaxFractionDigits);
  const std::string digits = exact_decimal_digits(x, static_cast<std::int64_t>(m));
  const std::uint64_t length = digits.size();
  const bool negative = std::signbit(x) && digits != "0";
  const std::uint64_t integer_digits = length > m ? length - m : 0;

  const unsigned __int128 width = static_cast<unsigned __int128>(a) + (a > 0 ? 1 : 0) +
                                  (negative ? 1 : 0) + (integer_digits > 0 ? integer_digits : 1);
  if (width > max_length) return std::nullopt;
  // The width follows from the arguments: a text longer than any text value,
  // or one the memory cannot take, does not fit either.
  std::optional<std::string> room = reserve_text_capacity(static_cast<std::uint64_t>(width));
  if (!room) return std::nullopt;

  std::string out = std::move(*room);
  if (negative) out.push_back('-');
  if (a == 0) {
    out += digits;
  } else {
    if (integer_digits > 0) {
      out.append(digits, 0, static_cast<std::size_t>(integer_digits));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(integer_digits));
    } else {
      out += "0.";
      append_repeated_char(out, m - length, '0');
      out += digits;
    }
    if (a > m) append_repeated_char(out, a - m, '0');
  }
  return out;
}

}  // namespace quelt
