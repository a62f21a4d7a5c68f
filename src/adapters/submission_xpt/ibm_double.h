// The IBM System/360 double of SAS transport files: a sign bit, an
// excess-64 exponent of 16 and a 56-bit fraction.
#pragma once

#include <cstdint>
#include <optional>

namespace quelt {

// The eight bytes, most significant first, packed into an integer; none
// for NaN, an infinity, a subnormal, or a magnitude at or above 2^252 or
// below 2^-260. Every other double converts exactly: its 53 significant
// bits shift at most three places into the 56 of the fraction.
std::optional<std::uint64_t> ibm_double_bits(double value);

// Days from 1970-01-01 in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

}  // namespace quelt
