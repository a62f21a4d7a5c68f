#include "core/project_function/value_equality.h"

#include <cmath>
#include <string>
#include <variant>

#include "core/internal_error.h"
#include "core/numeric/decimal_rounding.h"

namespace quelt {
namespace {

// Past this many places every finite double's expansion has ended.
constexpr std::int64_t kExactFloatPlaces = 324;

struct RoundedFloat {
  std::string magnitude;
  bool negative = false;
  friend bool operator==(const RoundedFloat&, const RoundedFloat&) = default;
};

RoundedFloat round_for_comparison(double value, std::int64_t decimals) {
  QUELT_CHECK(std::isfinite(value), "compared floats are finite");
  RoundedFloat rounded{exact_decimal_digits(value, decimals), false};
  rounded.negative = std::signbit(value) && rounded.magnitude != "0";
  return rounded;
}

}  // namespace

bool values_equal_at_decimals(const OwnedCell& first, const OwnedCell& second,
                              std::int64_t decimals) {
  if (decimals < 0) return false;
  const auto* first_float = std::get_if<double>(&first);
  const auto* second_float = std::get_if<double>(&second);
  if (first_float != nullptr && second_float != nullptr && decimals < kExactFloatPlaces) {
    return round_for_comparison(*first_float, decimals) ==
           round_for_comparison(*second_float, decimals);
  }
  // OwnedCell's equality compares within one alternative only, and dates by
  // their calendar fields; a float pair compares under IEEE rules.
  return first == second;
}

}  // namespace quelt
