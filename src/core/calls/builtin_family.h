// The families of built-in operations: operations of one family share their
// argument check, the value kinds their operands take and the evaluator node
// they become.
#pragma once

#include <cstdint>

#include "core/schema/derivation_kind_table.h"

namespace quelt {

enum class CallOperation : std::uint8_t;

// The families in the order of their list.
#define QUELT_BUILTIN_FAMILY_ENUMERATOR(family, ...) family,
enum class BuiltinFamily : std::uint8_t { QUELT_BUILTIN_FAMILIES(QUELT_BUILTIN_FAMILY_ENUMERATOR) };
#undef QUELT_BUILTIN_FAMILY_ENUMERATOR

// The family the derivation kind list gives the operation.
BuiltinFamily builtin_family_of(CallOperation operation);

}  // namespace quelt
