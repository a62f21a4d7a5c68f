// Rounding a double to decimal places and writing it with an exact number of
// fraction digits.
//
// Both work on the exact decimal value of the binary double, never by scaling
// in floating point. Halves round away from zero, and a discarded fraction
// that falls short of one half by less than 2^-26 of the last kept unit counts
// as a half, so that 2.675 (stored as 2.67499999999999982236431605997495...)
// rounds to 2.68 as its decimal text suggests. All three are defined for
// finite doubles only; a non-finite one is the internal error
// "finite runtime float".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quelt {

// The rounded magnitude R(|x| × 10^places) as the canonical decimal digits of
// an unsigned integer ("0" when it is zero; never a leading zero otherwise).
// The sign of x is ignored; negative places round to tens, hundreds, ...
// Places above 1074 only append zeros, so callers bound them: places whose
// digits would not fit in one text value (kMaxTextValueBytes) or in memory
// are the internal error "decimal places bounded by the caller".
std::string exact_decimal_digits(double x, std::int64_t places);

// x rounded to `places` decimal places, read back as the nearest double with
// the sign of x; a zero result is always positive zero. Places above 340
// leave x unchanged (but a negative zero becomes positive), places below -309
// give positive zero. Rounding to negative places near the largest double can
// carry past it (1.8e308 to -308 places is 2e308): the nearest double of that
// is infinity, which the result then is.
double round_float_to_decimals(double x, std::int64_t places);
// The same answer, always through the exact decimal expansion:
// round_float_to_decimals computes most values in binary floating point
// where the error bound proves the answer, and falls back to this near a tie.
double round_float_to_decimals_exact(double x, std::int64_t places);

// x written in plain positional notation with exactly `fraction_digits`
// digits after the point (no point when zero), rounded as above, within
// `max_length` characters. No text when the request is impossible (no room
// for "0." and the digits, or a zero budget) or the text would not fit: in
// `max_length`, in one text value (kMaxTextValueBytes) or in memory. A value
// that rounds to zero never prints "-".
std::optional<std::string> format_float_fixed_digits(double x, std::uint64_t fraction_digits,
                                                     std::uint64_t max_length);

}  // namespace quelt
