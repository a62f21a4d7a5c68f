// The reducers of aggregate derive steps and the options a step may carry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

enum class ReducerCode : std::uint8_t {
  Sum = 0,
  Count = 1,
  Min = 2,
  Max = 3,
  Mean = 4,
  Only = 5,
  StrJoin = 6,
  Median = 7,
  Q1 = 8,
  Q3 = 9,
  Quantile = 10,
  Stddev = 11,
  Variance = 12,
  Geomean = 13,
};

// "SUM", "COUNT" … "GEOMEAN".
std::string_view reducer_name(ReducerCode code);
std::optional<ReducerCode> reducer_code_from_byte(std::uint8_t code);

// An option a derive step may declare: its name, its kind (1 for the options
// tied to reducers) and the reducers it applies to.
struct DeriveOption {
  std::string name;
  std::uint8_t kind = 0;
  std::vector<ReducerCode> reducers;
};

// Whether an option applies to the step being validated (its order_by and
// quantile settings decide); the aggregate validator supplies it.
class DeriveOptionTest {
 public:
  virtual ~DeriveOptionTest() = default;
  virtual bool derive_option_applies(const DeriveOption& option) const = 0;
};

// For each reducer, its name followed by "(x)": SUM(x), GEOMEAN(x) …
std::vector<std::string> reducer_call_forms(std::span<const ReducerCode> codes);

// The names of the options of kind 1 that list the reducer and that the
// step's test accepts, in option order.
std::vector<std::string> options_applicable_to_reducer(std::span<const DeriveOption> options,
                                                       ReducerCode reducer,
                                                       const DeriveOptionTest& test);

}  // namespace quelt
