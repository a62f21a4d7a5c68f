// The built-in operations a call node of the specification tree stands for,
// in the order the call checks number them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/schema/derivation_kind_table.h"

namespace quelt {

// The CALL rows of the derivation kind list, in its order.
#define QUELT_CALL_OPERATION_ENUMERATOR(kind, ...) kind,
#define QUELT_CALL_OPERATION_SKIP(...)
enum class CallOperation : std::uint8_t {
  QUELT_DERIVATION_KINDS(QUELT_CALL_OPERATION_ENUMERATOR, QUELT_CALL_OPERATION_SKIP)
};
#undef QUELT_CALL_OPERATION_ENUMERATOR

#define QUELT_CALL_OPERATION_ONE(...) +1
inline constexpr std::size_t kCallOperationCount =
    0 QUELT_DERIVATION_KINDS(QUELT_CALL_OPERATION_ONE, QUELT_CALL_OPERATION_SKIP);
#undef QUELT_CALL_OPERATION_ONE
#undef QUELT_CALL_OPERATION_SKIP

// The operation keyword as documents write it ("greatest" … "duration_text").
std::string_view call_operation_keyword(CallOperation operation);
std::optional<CallOperation> call_operation_from_keyword(std::string_view keyword);

}  // namespace quelt
