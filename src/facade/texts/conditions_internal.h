// Internal to the condition catalogue: the constant tables behind
// condition_registry() and retired_conditions().
#pragma once

#include <cstddef>
#include <string_view>

#include "facade/texts/conditions.h"

namespace quelt {

inline constexpr std::size_t kRegisteredConditionCount = 220;
inline constexpr std::size_t kRetiredConditionCount = 7;

extern const ConditionRegistryEntry kConditionRegistry[kRegisteredConditionCount];
extern const std::string_view kRetiredConditions[kRetiredConditionCount];

}  // namespace quelt
