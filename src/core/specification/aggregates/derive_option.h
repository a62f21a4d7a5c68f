// The options an aggregate derive step may carry, and the forms its reducers
// are named by in the step's findings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/expression/reducer.h"

namespace quelt {

// An option a derive step may declare: its name, its kind (1 for the options
// the listed reducers require) and the reducers it belongs with.
struct DeriveOption {
  std::string name;
  std::uint8_t kind = 0;
  std::vector<Reducer> reducers;
};

// Whether an option applies to the step being validated (what the step
// declares decides); the aggregate validator supplies it.
class DeriveOptionTest {
 public:
  virtual ~DeriveOptionTest() = default;
  virtual bool derive_option_applies(const DeriveOption& option) const = 0;
};

// For each reducer, its written name followed by "(x)": SUM(x), GEOMEAN(x) …
std::vector<std::string> reducer_call_forms(std::span<const Reducer> reducers);

// The names of the options of kind 1 that list the reducer and that the
// step's test accepts, in option order.
std::vector<std::string> options_applicable_to_reducer(std::span<const DeriveOption> options,
                                                       Reducer reducer,
                                                       const DeriveOptionTest& test);

}  // namespace quelt
