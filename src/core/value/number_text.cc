#include "core/value/number_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/internal_error.h"
#include "core/value/decimal_digits.h"

namespace quelt {

ShortestFloatDigits shortest_float_digits(double magnitude) {
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  QUELT_CHECK(ec == std::errc(), "shortest float digits fit");
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::size_t e_pos = text.find('e');
  QUELT_CHECK(e_pos != std::string_view::npos, "scientific float text has an exponent");
  std::string digits;
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int sci_exponent = 0;
  std::string_view exp_text = text.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  auto result = std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), sci_exponent);
  QUELT_CHECK(result.ec == std::errc(), "scientific float exponent reads");
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // D.ddd × 10^e = Dddd × 10^(e - (L - 1))
  int k = sci_exponent - static_cast<int>(digits.size() - 1);
  return ShortestFloatDigits{std::move(digits), k};
}

namespace {

// The start of a finite float's text in `out`: its sign, then for a zero the
// rest ("0.0") and nothing more to write; otherwise the magnitude's shortest
// digits for the caller's layout.
std::optional<ShortestFloatDigits> begin_float_text(double value, std::string& out) {
  QUELT_CHECK(std::isfinite(value), "finite runtime float");
  if (std::signbit(value)) out.push_back('-');
  if (value == 0.0) {
    out += "0.0";
    return std::nullopt;
  }
  return shortest_float_digits(std::fabs(value));
}

// The exponential layout shared by the JSON forms: the first digit, the
// others after a point, "e" and the exponent.
std::string json_float_text(double value, bool plus_before_exponent) {
  std::string out;
  const std::optional<ShortestFloatDigits> digits = begin_float_text(value, out);
  if (!digits) return out;
  const ShortestFloatDigits& d = *digits;
  const int length = static_cast<int>(d.digits.size());
  const int k = d.exponent;
  const int p = length + k;
  if (k >= 0 && p <= 16) {
    out += d.digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (p >= 1 && p <= 16) {
    out.append(d.digits, 0, static_cast<std::size_t>(p));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(p));
  } else if (p >= -4 && p <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-p), '0');
    out += d.digits;
  } else {
    out.push_back(d.digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(d.digits, 1);
    }
    out.push_back('e');
    if (plus_before_exponent && p - 1 >= 0) out.push_back('+');
    out += std::to_string(p - 1);
  }
  return out;
}

}  // namespace

std::string shortest_float_text(double value) { return json_float_text(value, false); }

std::string serialized_float_text(double value) { return json_float_text(value, true); }

std::string canonical_float_text(double value) {
  std::string out;
  const std::optional<ShortestFloatDigits> digits = begin_float_text(value, out);
  if (!digits) return out;
  const ShortestFloatDigits& d = *digits;
  const int n = static_cast<int>(d.digits.size());
  // value = 0.d1..dn × 10^e
  const int e = n + d.exponent;
  if (e < -3 || e > 16) {
    out.push_back(d.digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(d.digits, 1);
    }
    out.push_back('e');
    out.push_back(e - 1 >= 0 ? '+' : '-');
    const int magnitude = e - 1 >= 0 ? e - 1 : 1 - e;
    if (magnitude < 10) out.push_back('0');
    out += std::to_string(magnitude);
  } else if (e <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-e), '0');
    out += d.digits;
  } else if (n <= e) {
    out += d.digits;
    out.append(static_cast<std::size_t>(e - n), '0');
    out += ".0";
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(e));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(e));
  }
  return out;
}

void append_float_bits_hex(double value, std::string& out) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  const auto bits = std::bit_cast<std::uint64_t>(value);
  char digits[16];
  for (int i = 0; i < 16; ++i) digits[15 - i] = kHexDigits[(bits >> (4 * i)) & 0xF];
  out.append(digits, sizeof(digits));
}

std::string float_bits_hex(double value) {
  std::string out;
  append_float_bits_hex(value, out);
  return out;
}

std::string float_text(double value, FloatTextForm form) {
  switch (form) {
    case FloatTextForm::ValueJson:
      return shortest_float_text(value);
    case FloatTextForm::SerializedJson:
      return serialized_float_text(value);
    case FloatTextForm::Positional:
      return format_float_shortest(value);
    case FloatTextForm::Canonical:
      return canonical_float_text(value);
    case FloatTextForm::HexBits:
      return float_bits_hex(value);
  }
  internal_error("a float text form is one of five");
}

namespace {

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

// x rounded to an integer as nearbyint rounds it (to the nearest, ties to
// even, in the default mode), for 0 <= x < 2^52: the sum with 2^52 has no
// bits below the units, so the addition itself rounds, and the subtraction
// is exact. It saves a library call per fraction digit tried.
double round_below_2p52(double x) { return (x + 0x1p52) - 0x1p52; }

// The eight decimal digits of n (below 10^8), zero-padded, as the bytes of
// a word in text order, the first the lowest: n is split into halves of four digits, each half
// into pairs, each pair into digits, every split in all lanes at once by
// a multiplication (x / 100 is x * 10486 >> 20 below 43,699, and x / 10 is
// x * 103 >> 10 below 179).
std::uint64_t eight_digit_text(std::uint64_t n) {
  const std::uint64_t halves = n / 10'000 | (n % 10'000) << 32;
  const std::uint64_t hundreds = ((halves * 10'486) >> 20) & 0x0000007F0000007F;
  const std::uint64_t pairs = hundreds | (halves - hundreds * 100) << 16;
  const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000F;
  return (tens | (pairs - tens * 10) << 8) + 0x3030303030303030;
}

// The eight bytes of a word in text order (its lowest byte first) at `out`.
void store_text_word(std::uint64_t word, char* out) {
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  std::memcpy(out, &word, sizeof word);
}

// The text of n / 10^digits, where n is the value's shortest digits as an
// integer: the integer part, then the fraction zero-padded to `digits`.
// The digits are written from the last one back, the point in its place.
std::size_t write_scaled_decimal(bool negative, std::uint64_t n, int digits, char* out) {
  char* cursor = out;
  if (negative) *cursor++ = '-';
  const int whole = std::max(decimal_digit_count(n) - digits, 1);
  if (n < 100'000'000 && digits < 8) {
    // The eight digits of n, zero-padded, hold both parts: each is shifted
    // out of the word and stored as a whole word, the text then cut to its
    // length (the room is 64 bytes).
    const std::uint64_t word = eight_digit_text(n);
    store_text_word(word >> (8 * (8 - digits - whole)), cursor);
    if (digits == 0) return static_cast<std::size_t>(cursor + whole - out);
    cursor[whole] = '.';
    store_text_word(word >> (8 * (8 - digits)), cursor + whole + 1);
    return static_cast<std::size_t>(cursor + whole + 1 + digits - out);
  }
  char* end = cursor + whole + (digits > 0 ? 1 + digits : 0);
  const std::uint64_t above = write_digits_before(n, digits, end);
  if (digits > 0) cursor[whole] = '.';
  write_digits_before(above, whole, cursor + whole);
  return static_cast<std::size_t>(end - out);
}

// How a k-digit decimal fares for a magnitude: n = round(|v| × 10^k)
// reaches 2^51 (and so does every larger k), or n / 10^k reads back as |v|
// or not.
enum class ScaledDigits : std::uint8_t { Beyond, Exact, Inexact };

ScaledDigits try_scaled_digits(double magnitude, int digits, double& scaled) {
  const double product = magnitude * kPowersOfTen[digits];
  if (!(product < 0x1p51)) return ScaledDigits::Beyond;
  scaled = round_below_2p52(product);
  if (scaled >= 0x1p51) return ScaledDigits::Beyond;
  return scaled / kPowersOfTen[digits] == magnitude ? ScaledDigits::Exact : ScaledDigits::Inexact;
}

// Between these magnitudes the shortest round-tripping positional text
// has the same digits as the shortest scientific one laid out without an
// exponent: the integer part is exact, so the fewest characters are the
// fewest fraction digits. Outside them the two can differ (1e23 has a
// shorter positional spelling that is not its shortest digits).
std::size_t write_general_positional(double value, char* out) {
  const auto [end, error] = std::to_chars(out, out + 64, value, std::chars_format::fixed);
  if (error != std::errc()) return 0;
  return static_cast<std::size_t>(end - out);
}

// With n = round(|v| × 10^k) below 2^51, n / 10^k (a correctly rounded
// division of two exact doubles) equals |v| exactly when the k-digit
// decimal reads back as v, and no other k-digit decimal does (the doubles
// reading as v span less than 10^-k there); the smallest such k gives the
// shortest text.
//
// Once some k-digit decimal reads back as v, every larger k below the 2^51
// limit finds it too (the decimal with zeros appended: |v| × 10^k lies
// within 0.31 of it there). So one try at k tells whether the shortest
// decimal has at most k digits, and when it does, n is that decimal with
// zeros appended, which are cut.
std::size_t write_trimmed_decimal(bool negative, std::uint64_t n, int digits, char* out) {
  if (n < 100'000'000 && digits < 8) {
    // As write_scaled_decimal writes it, with the fraction's trailing
    // zeros, the top zero digits of the word, left out of the length.
    constexpr std::uint64_t kZeros = 0x3030303030303030;
    char* cursor = out;
    if (negative) *cursor++ = '-';
    const int whole = std::max(decimal_digit_count(n) - digits, 1);
    const std::uint64_t word = eight_digit_text(n);
    const int kept = digits - std::min(std::countl_zero(word - kZeros) / 8, digits);
    store_text_word(word >> (8 * (8 - digits - whole)), cursor);
    if (kept == 0) return static_cast<std::size_t>(cursor + whole - out);
    cursor[whole] = '.';
    store_text_word(word >> (8 * (8 - digits)), cursor + whole + 1);
    return static_cast<std::size_t>(cursor + whole + 1 + kept - out);
  }
  while (digits > 0 && n % 10 == 0) {
    n /= 10;
    --digits;
  }
  return write_scaled_decimal(negative, n, digits, out);
}

}  // namespace

std::size_t write_float_shortest_positional(double value, char* out) {
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-5 && magnitude < 1e15)) return 0;
  // Data values usually have few fraction digits: one try tells whether
  // the value has at most that many. Beyond them the largest k below the
  // limit is tried: when it fails, every k fails, and a value without a
  // short decimal (a difference of two such values, say) goes straight to
  // the general form.
  constexpr int kFewDigits = 3;
  double scaled = 0;
  int digits = kFewDigits;
  ScaledDigits tried = try_scaled_digits(magnitude, digits, scaled);
  if (tried == ScaledDigits::Inexact) {
    digits = 8;
    tried = try_scaled_digits(magnitude, digits, scaled);
  }
  while (tried == ScaledDigits::Beyond && digits > 0) {
    tried = try_scaled_digits(magnitude, --digits, scaled);
  }
  if (tried == ScaledDigits::Exact) {
    return write_trimmed_decimal(std::signbit(value), static_cast<std::uint64_t>(scaled), digits,
                                 out);
  }
  return write_general_positional(value, out);
}

void append_float_shortest(double value, std::string& out) {
  char text[64];
  if (const std::size_t length = write_float_shortest_positional(value, text)) {
    out.append(text, length);
    return;
  }
  out += format_float_shortest(value);
}

std::string format_float_shortest(double value) {
  std::string text = shortest_float_text(value);
  std::size_t e_pos = text.find('e');
  if (e_pos == std::string::npos) {
    if (text.size() > 1 && text.ends_with(".0")) text.resize(text.size() - 2);
    return text;
  }
  std::int32_t exponent = 0;
  const char* exp_begin = text.data() + e_pos + 1;
  auto result = std::from_chars(exp_begin, text.data() + text.size(), exponent);
  QUELT_CHECK(result.ec == std::errc() && result.ptr == text.data() + text.size(),
              "shortest float exponent is a 32-bit integer");
  std::string_view mantissa(text.data(), e_pos);
  bool negative = !mantissa.empty() && mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  std::size_t dot = mantissa.find('.');
  std::int64_t before_point =
      static_cast<std::int64_t>(dot == std::string_view::npos ? mantissa.size() : dot);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  const std::int64_t n = static_cast<std::int64_t>(digits.size());
  const std::int64_t f = static_cast<std::int64_t>(exponent) + before_point;
  std::string out;
  if (negative) out.push_back('-');
  if (f < 1) {
    out += "0.";
    out.append(static_cast<std::size_t>(-f), '0');
    out += digits;
  } else if (f >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(f - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(f));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(f));
  }
  return out;
}

}  // namespace quelt
