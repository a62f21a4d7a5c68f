/*
 * Translates between call operations and the keywords documents write, using one table expanded
 * from the same macro list as the enumeration, so their order cannot drift apart.
 */
#include "core/ast/call_operation.h"

#include <array>

namespace quelt {

namespace {

#define QUELT_CALL_OPERATION_KEYWORD(kind, key, ...) key,
#define QUELT_CALL_OPERATION_NO_KEYWORD(...)
constexpr std::array<std::string_view, kCallOperationCount> kKeywords = {
    QUELT_DERIVATION_KINDS(QUELT_CALL_OPERATION_KEYWORD, QUELT_CALL_OPERATION_NO_KEYWORD)};
#undef QUELT_CALL_OPERATION_KEYWORD
#undef QUELT_CALL_OPERATION_NO_KEYWORD

}  // namespace

// The operation must be a listed enumerator, because its number indexes the table without a bounds
// check.
std::string_view call_operation_keyword(CallOperation operation) {
  return kKeywords[static_cast<std::size_t>(operation)];
}

std::optional<CallOperation> call_operation_from_keyword(std::string_view keyword) {
  for (std::size_t i = 0; i < kKeywords.size(); ++i) {
    if (kKeywords[i] == keyword) return static_cast<CallOperation>(i);
  }
  return std::nullopt;
}

}  // namespace quelt
