/*
 * Rebuilds an IEEE double as the bit pattern of an IBM System/360 double by integer arithmetic on
 * its fields, and counts the days of a calendar date from 1970.
 */
#include "adapters/submission_xpt/ibm_double.h"

#include <bit>

namespace quelt {

std::optional<std::uint64_t> ibm_double_bits(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const std::uint64_t sign = bits >> 63;
  const auto biased = static_cast<std::int64_t>((bits >> 52) & 0x7ff);
  const std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  // Both zeros give all-zero bits, so the sign of -0.0 is dropped.
  if (biased == 0 && mantissa == 0) return std::uint64_t{0};
  if (biased == 0 || biased == 0x7ff) return std::nullopt;
  const std::int64_t exponent = biased - 1023;
  // Floor division: C++ division truncates towards zero.
  const std::int64_t k = exponent >= 0 ? exponent / 4 : -((-exponent + 3) / 4);
  // For 0.5 the exponent is -1, so k is -1, shift 3 and the IBM exponent 64, giving
  // 0x4080000000000000; truncation would leave shift negative.
  const std::int64_t shift = exponent - 4 * k;
  const std::int64_t ibm_exponent = 65 + k;
  if (ibm_exponent < 0 || ibm_exponent > 127) return std::nullopt;
  const std::uint64_t fraction = (mantissa | (std::uint64_t{1} << 52)) << shift;
  return (((sign << 7) | static_cast<std::uint64_t>(ibm_exponent)) << 56) |
         (fraction & ((std::uint64_t{1} << 56) - 1));
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Years start in March, so the leap day ends a year.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  // The floored era keeps this within 0 to 399 for negative years too.
  const auto year_of_era = static_cast<std::uint64_t>(year - era * 400);
  const std::uint64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::uint64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

}  // namespace quelt
