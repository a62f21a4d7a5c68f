#include "core/specification/aggregates/derive_option.h"

namespace quelt {

namespace {
constexpr std::string_view kReducerNames[] = {"SUM",      "COUNT",    "MIN",      "MAX",    "MEAN",
                                              "ONLY",     "STR_JOIN", "MEDIAN",   "Q1",     "Q3",
                                              "QUANTILE", "STDDEV",   "VARIANCE", "GEOMEAN"};
}  // namespace

std::string_view reducer_name(ReducerCode code) {
  return kReducerNames[static_cast<std::uint8_t>(code)];
}

std::optional<ReducerCode> reducer_code_from_byte(std::uint8_t code) {
  if (code > 13) return std::nullopt;
  return static_cast<ReducerCode>(code);
}

}  // namespace quelt
