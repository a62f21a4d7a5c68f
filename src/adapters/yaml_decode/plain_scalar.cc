/*
 * Sorts a plain scalar into one form by its spelling alone, then builds the node for that form.
 * Both public functions go through plain_scalar_form, so the yes-or-no answer about text cannot
 * drift from the node that is built. The builders rely on that sorting: they strip signs and
 * prefixes and convert digits without checking them again. No state is kept between calls.
 */
#include "adapters/yaml_decode/plain_scalar.h"

#include <gmp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <limits>
#include <string>

namespace quelt {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

// False for an empty text, so a lone "+" or a bare "0x" does not pass as a number and ends up as
// text.
bool all_of(std::string_view text, bool (*predicate)(char)) {
  return !text.empty() && std::ranges::all_of(text, predicate);
}

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::ranges::find(words, text) != words.end();
}

// Matching is exact, so a spelling such as "nULL" stays text. The empty word makes an empty scalar
// null, which also means the later forms have at least one character.
constexpr std::array<std::string_view, 5> kNullWords{"", "~", "null", "Null", "NULL"};
constexpr std::array<std::string_view, 3> kTrueWords{"true", "True", "TRUE"};
constexpr std::array<std::string_view, 3> kFalseWords{"false", "False", "FALSE"};
// The not-a-number words take no sign here: "+.nan" matches no word and no number rule, and is
// text.
constexpr std::array<std::string_view, 12> kNonFiniteWords{".inf",  ".Inf",  ".INF",  "+.inf",
                                                           "+.Inf", "+.INF", "-.inf", "-.Inf",
                                                           "-.INF", ".nan",  ".NaN",  ".NAN"};

// Digits of any length in base 16 or 8, written in decimal. Large values go
// through GMP, whose base conversion stays fast for megabytes of digits.
std::string radix_to_decimal(std::string_view digits, int base) {
  mpz_t value;
  mpz_init(value);
  // GMP reads up to a terminating zero, which a string_view does not promise.
  const std::string terminated(digits);
  mpz_set_str(value, terminated.c_str(), base);
  // GMP's size can be one digit too large but not too small; the two extra bytes are the room it
  // asks for a sign and the terminator. For "ff" the buffer is cut at the terminator to "255".
  std::string decimal(mpz_sizeinbase(value, 10) + 2, '\0');
  mpz_get_str(decimal.data(), 10, value);
  mpz_clear(value);
  decimal.resize(decimal.find('\0'));
  return decimal;
}

// The mantissa and exponent of a float text, with an optional sign:
// digits "." digits, digits ".", "." digits or digits, then optionally "e"
// or "E", a sign and digits.
bool is_float_text(std::string_view text) {
  std::size_t index = 0;
  if (index < text.size() && (text[index] == '+' || text[index] == '-')) ++index;
  std::size_t whole_digits = 0;
  while (index < text.size() && is_digit(text[index])) ++index, ++whole_digits;
  std::size_t fraction_digits = 0;
  if (index < text.size() && text[index] == '.') {
    ++index;
    while (index < text.size() && is_digit(text[index])) ++index, ++fraction_digits;
  }
  // A digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  if (whole_digits == 0 && fraction_digits == 0) return false;
  if (index < text.size() && (text[index] == 'e' || text[index] == 'E')) {
    ++index;
    if (index < text.size() && (text[index] == '+' || text[index] == '-')) ++index;
    std::size_t exponent_digits = 0;
    while (index < text.size() && is_digit(text[index])) ++index, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  // Leftover characters disqualify the text, as in "1.5.2" or "1e5x".
  return index == text.size();
}

// The decimal exponent of the first significant digit of a float text, or
// nothing when every mantissa digit is zero; saturated, since it only tells
// an overflow from an underflow.
std::optional<std::int64_t> leading_exponent(std::string_view text) {
  const std::size_t e_position = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e_position);
  const std::size_t point = mantissa.find('.');
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t point_at = point == std::string_view::npos ? mantissa.size() : point;
  // Counted from the point: "12.5" gives 1 and "0.005" gives -3. The written exponent is added
  // below, so "12.5e3" gives 4.
  std::int64_t exponent = first < point_at ? static_cast<std::int64_t>(point_at - first - 1)
                                           : -static_cast<std::int64_t>(first - point_at);
  if (e_position != std::string_view::npos) {
    std::string_view digits = text.substr(e_position + 1);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    // Capping at each digit keeps value * 10 far inside 64 bits, however long the exponent is.
    constexpr std::int64_t kSaturation = std::int64_t{1} << 40;
    std::int64_t value = 0;
    for (char c : digits) value = std::min(kSaturation, value * 10 + (c - '0'));
    exponent += negative ? -value : value;
  }
  return exponent;
}

// Expects a text that is_float_text accepted, so it is not empty and front() is valid.
std::optional<DocumentNode> resolve_float(std::string_view text) {
  const bool negative = text.front() == '-';
  std::string_view unsigned_text = text;
  // std::from_chars refuses a leading plus, so the sign is taken off here and put back on the
  // result; "-0.0" keeps its negative zero.
  if (text.front() == '+' || text.front() == '-') unsigned_text.remove_prefix(1);
  double magnitude = 0.0;
  const char* end = unsigned_text.data() + unsigned_text.size();
  auto [parsed_end, ec] = std::from_chars(unsigned_text.data(), end, magnitude);
  if (ec == std::errc::result_out_of_range) {
    // Too large for a double is not a finite float (null); too small rounds
    // to zero.
    auto exponent = leading_exponent(unsigned_text);
    // The error code is the same for both directions, so the exponent decides: "1e400" gives 400
    // and becomes null, "1e-400" gives -400 and becomes zero.
    if (exponent && *exponent > 0) return DocumentNode::null();
    magnitude = 0.0;
  } else if (ec != std::errc() || parsed_end != end) {
    return std::nullopt;
  }
  const double value = negative ? -magnitude : magnitude;
  if (!std::isfinite(value)) return DocumentNode::null();
  return DocumentNode::floating(value);
}

// The rule of the core schema a plain scalar falls under.
enum class PlainScalarForm : std::uint8_t {
  Null,
  True,
  False,
  Integer,
  Hex,
  Octal,
  Float,
  Text
};

// The order of the tests matters, because some spellings fit more than one rule.
PlainScalarForm plain_scalar_form(std::string_view text) {
  if (one_of(text, kNullWords)) return PlainScalarForm::Null;
  if (one_of(text, kTrueWords)) return PlainScalarForm::True;
  if (one_of(text, kFalseWords)) return PlainScalarForm::False;
  if (one_of(text, kNonFiniteWords)) return PlainScalarForm::Null;
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Tested ahead of floats, since is_float_text also accepts bare digits and would turn "12" into
  // a float. A leading zero does not mean octal: "010" is the integer 10.
  if (all_of(digits, is_digit)) return PlainScalarForm::Integer;
  // The prefix is matched on the unstripped text, in lower case only, so "+0x1F" and "0X1F" are
  // text.
  if (text.starts_with("0x") && all_of(text.substr(2), is_hex_digit)) return PlainScalarForm::Hex;
  if (text.starts_with("0o") && all_of(text.substr(2), is_octal_digit)) {
    return PlainScalarForm::Octal;
  }
  if (is_float_text(text)) return PlainScalarForm::Float;
  return PlainScalarForm::Text;
}

}  // namespace

std::optional<DocumentNode> resolve_plain_scalar(std::string_view text) {
  switch (plain_scalar_form(text)) {
    // Also reached for the infinity and not-a-number words, which share this form.
    case PlainScalarForm::Null:
      return DocumentNode::null();
    case PlainScalarForm::True:
      return DocumentNode::boolean(true);
    case PlainScalarForm::False:
      return DocumentNode::boolean(false);
    case PlainScalarForm::Integer: {
      const bool negative = text.front() == '-';
      std::string_view digits = text;
      if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
      const std::size_t first_significant = digits.find_first_not_of('0');
      // Zeros alone give "0" with the sign dropped, so "-0" and "000" are the same integer.
      if (first_significant == std::string_view::npos) return DocumentNode::integer("0");
      // "+007" becomes "7" and "-007" becomes "-7". The document decoder refuses an integer key
      // whose text is not canonical, so this form must hold.
      std::string canonical = negative ? "-" : "";
      canonical.append(digits.substr(first_significant));
      return DocumentNode::integer(std::move(canonical));
    }
    case PlainScalarForm::Hex:
      return DocumentNode::integer(radix_to_decimal(text.substr(2), 16));
    case PlainScalarForm::Octal:
      return DocumentNode::integer(radix_to_decimal(text.substr(2), 8));
    case PlainScalarForm::Float:
      return resolve_float(text);
    case PlainScalarForm::Text:
      break;
  }
  return DocumentNode::text(std::string(text));
}

// Stops at the form, so a long hex scalar is not converted just to learn that it is not text.
bool plain_scalar_is_text(std::string_view text) {
  return plain_scalar_form(text) == PlainScalarForm::Text;
}

}  // namespace quelt
