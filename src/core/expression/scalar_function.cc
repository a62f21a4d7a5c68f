/*
 * Keeps the name and argument count of each scalar function in one table whose index is the enum's
 * value. Lookup by name casts the index it finds to the enum; the name and arity queries cast back
 * and share one range check.
 */
#include "core/expression/scalar_function.h"

#include <array>

#include "core/expression/ascii.h"
#include "core/internal_error.h"

namespace quelt {

namespace {

struct FunctionEntry {
  std::string_view name;
  std::uint64_t arity;
};

// Rows follow the enum's declaration order. A row out of place gives a function the wrong name and
// arity: with POWER and EXP swapped, the text POWER would be read as ScalarFunction::Exp.
constexpr std::array<FunctionEntry, scalar_function_count> functions{{
    {"ABS", 1},
    {"CEIL", 1},
    {"FLOOR", 1},
    {"TRUNC", 1},
    {"SQRT", 1},
    {"POWER", 2},
    {"EXP", 1},
    {"LN", 1},
    {"LOG10", 1},
    {"NORM_CDF", 1},
    {"NORM_INV", 1},
    {"MOD", 2},
    {"NULLIF", 2},
    {"STR_CONTAINS", 2},
}};

const FunctionEntry& entry_of(ScalarFunction function) {
  const auto position = static_cast<std::size_t>(function);
  QUELT_CHECK_LT(position, functions.size(), "a scalar function position");
  return functions[position];
}

}  // namespace

std::optional<ScalarFunction> lookup_scalar_function(std::string_view name) {
  for (std::size_t position = 0; position < functions.size(); ++position) {
    if (ascii_equal_ignoring_case(name, functions[position].name)) {
      return static_cast<ScalarFunction>(position);
    }
  }
  return std::nullopt;
}

std::string_view scalar_function_name(ScalarFunction function) { return entry_of(function).name; }

std::uint64_t scalar_function_arity(ScalarFunction function) { return entry_of(function).arity; }

}  // namespace quelt
