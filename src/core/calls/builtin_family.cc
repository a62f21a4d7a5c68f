/*
 * Looks up an operation's family in a table built at compile time from the derivation kind list.
 */
#include "core/calls/builtin_family.h"

#include <array>
#include <cstddef>

#include "core/ast/call_operation.h"
#include "core/internal_error.h"

namespace quelt {

namespace {

// Entries that are no calls expand to nothing, so the calls' order in the list must match the
// operations' numeric values.
#define QUELT_BUILTIN_FAMILY_OF_CALL(kind, key, family, ...) BuiltinFamily::family,
#define QUELT_BUILTIN_FAMILY_NOT_A_CALL(...)
constexpr std::array<BuiltinFamily, kCallOperationCount> kFamilyOfCall = {
    QUELT_DERIVATION_KINDS(QUELT_BUILTIN_FAMILY_OF_CALL, QUELT_BUILTIN_FAMILY_NOT_A_CALL)};
#undef QUELT_BUILTIN_FAMILY_OF_CALL
#undef QUELT_BUILTIN_FAMILY_NOT_A_CALL

}  // namespace

BuiltinFamily builtin_family_of(CallOperation operation) {
  const auto code = static_cast<std::size_t>(operation);
  if (code >= kFamilyOfCall.size()) internal_error("a call operation has its family");
  return kFamilyOfCall[code];
}

}  // namespace quelt
