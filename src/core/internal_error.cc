/*
 * Both functions end in a throw; the second appends the operands, so "in range" with 7 < 5 reads
 * "in range (7 < 5)".
 */
#include "core/internal_error.h"

#include <fmt/format.h>

namespace quelt {

void internal_error(std::string_view invariant) { throw InternalError(std::string(invariant)); }

void internal_error_operands(std::string_view invariant, std::string_view op, std::uint64_t lhs,
                             std::uint64_t rhs) {
  throw InternalError(fmt::format("{} ({} {} {})", invariant, lhs, op, rhs));
}

}  // namespace quelt
