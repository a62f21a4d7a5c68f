#include "core/specification/aggregates/derive_option.h"

#include <algorithm>

namespace quelt {

std::vector<std::string> reducer_call_forms(std::span<const Reducer> reducers) {
  std::vector<std::string> forms;
  forms.reserve(reducers.size());
  for (const Reducer reducer : reducers) {
    forms.push_back(std::string(reducer_written_name(reducer)) + "(x)");
  }
  return forms;
}

std::vector<std::string> options_applicable_to_reducer(std::span<const DeriveOption> options,
                                                       Reducer reducer,
                                                       const DeriveOptionTest& test) {
  std::vector<std::string> names;
  for (const DeriveOption& option : options) {
    if (option.kind != 1 || std::ranges::find(option.reducers, reducer) == option.reducers.end()) {
      continue;
    }
    if (test.derive_option_applies(option)) names.push_back(option.name);
  }
  return names;
}

}  // namespace quelt
