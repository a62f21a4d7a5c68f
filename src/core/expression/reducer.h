// The reduction functions of aggregate expressions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quelt {

// Codes 0 to 13, in this order.
enum class Reducer : std::uint8_t {
  Sum,
  Count,
  Min,
  Max,
  Mean,
  Only,
  StrJoin,
  Median,
  Q1,
  Q3,
  Quantile,
  StdDev,
  Variance,
  GeoMean,
};

inline constexpr std::size_t reducer_count = 14;

// The reducer a name writes: equal length and equal bytes with ASCII letters
// compared without regard to case, tried in code order; none for any other
// name (the code 14).
std::optional<Reducer> lookup_reducer(std::string_view name);

// The written form: "SUM", "COUNT", ..., "STR_JOIN", ..., "GEOMEAN".
std::string_view reducer_written_name(Reducer reducer);

// The variant name used in text forms: "Sum", "Count", ..., "StdDev", "GeoMean".
std::string_view reducer_variant_name(Reducer reducer);

// Whether the reducer accepts a record star (a qualifier followed by ".*")
// as its argument: COUNT alone.
bool reducer_accepts_record_star(Reducer reducer);

}  // namespace quelt
