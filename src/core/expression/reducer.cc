/*
 * Maps reducers to their two spellings and back through one table indexed by the enum's numeric
 * code. Lookup scans the written names and casts the matching index to a Reducer; the name
 * functions cast the other way and share one range-checked access.
 */
#include "core/expression/reducer.h"

#include <array>

#include "core/expression/ascii.h"
#include "core/internal_error.h"

namespace quelt {

namespace {

struct ReducerNames {
  std::string_view written;
  std::string_view variant;
};

// Row order must match the enum's declaration order, because the index is the code: with the MIN
// and MAX rows swapped, the text MIN would be found at index 3 and read as Reducer::Max.
constexpr std::array<ReducerNames, reducer_count> reducer_names{{
    {"SUM", "Sum"},
    {"COUNT", "Count"},
    {"MIN", "Min"},
    {"MAX", "Max"},
    {"MEAN", "Mean"},
    {"ONLY", "Only"},
    {"STR_JOIN", "StrJoin"},
    {"MEDIAN", "Median"},
    {"Q1", "Q1"},
    {"Q3", "Q3"},
    {"QUANTILE", "Quantile"},
    {"STDDEV", "StdDev"},
    {"VARIANCE", "Variance"},
    {"GEOMEAN", "GeoMean"},
}};

const ReducerNames& names_of(Reducer reducer) {
  const auto code = static_cast<std::size_t>(reducer);
  QUELT_CHECK_LT(code, reducer_names.size(), "a reducer code");
  return reducer_names[code];
}

}  // namespace

std::optional<Reducer> lookup_reducer(std::string_view name) {
  for (std::size_t code = 0; code < reducer_names.size(); ++code) {
    if (ascii_equal_ignoring_case(name, reducer_names[code].written)) {
      return static_cast<Reducer>(code);
    }
  }
  return std::nullopt;
}

std::string_view reducer_written_name(Reducer reducer) { return names_of(reducer).written; }

std::string_view reducer_variant_name(Reducer reducer) { return names_of(reducer).variant; }

bool reducer_accepts_record_star(Reducer reducer) { return reducer == Reducer::Count; }

}  // namespace quelt
