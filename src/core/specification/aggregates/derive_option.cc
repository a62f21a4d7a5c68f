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

std::vector<std::string> reducer_call_forms(std::span<const ReducerCode> codes) {
  std::vector<std::string> forms;
  forms.reserve(codes.size());
  for (ReducerCode code : codes) forms.push_back(std::string(reducer_name(code)) + "(x)");
  return forms;
}

std::vector<std::string> options_applicable_to_reducer(std::span<const DeriveOption> options,
                                                       ReducerCode reducer,
                                                       const DeriveOptionTest& test) {
  std::vector<std::string> names;
  for (const DeriveOption& option : options) {
    if (option.kind != 1) continue;
    bool listed = false;
    for (ReducerCode code : option.reducers) listed = listed || code == reducer;
    if (listed && test.derive_option_applies(option)) names.push_back(option.name);
  }
  return names;
}

}  // namespace quelt
