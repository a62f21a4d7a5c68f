// The scalar-function table of the expression language, shared by the
// binder, the type checker and the evaluators.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quelt {

// Positions 0 to 13, in this order.
enum class ScalarFunction : std::uint8_t {
  Abs,
  Ceil,
  Floor,
  Trunc,
  Sqrt,
  Power,
  Exp,
  Ln,
  Log10,
  NormCdf,
  NormInv,
  Mod,
  NullIf,
  StrContains,
};

inline constexpr std::size_t scalar_function_count = 14;

// The function a call's name writes: equal length, then equal bytes with
// ASCII letters folded to one case, tried in table order.
std::optional<ScalarFunction> lookup_scalar_function(std::string_view name);

// "ABS", "CEIL", ..., "NULLIF", "STR_CONTAINS".
std::string_view scalar_function_name(ScalarFunction function);

// 2 for POWER, MOD, NULLIF and STR_CONTAINS; 1 for the ten others.
std::uint64_t scalar_function_arity(ScalarFunction function);

}  // namespace quelt
