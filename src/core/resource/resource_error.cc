/*
 * Flattens the error variant into one number: limits take 0 or 1, problems keep their enum value.
 */
#include "core/resource/resource_error.h"

namespace quelt {

std::uint8_t resource_error_kind(const ResourceError& error) {
  if (const auto* limit = std::get_if<LimitExceeded>(&error)) return limit->actual ? 1 : 0;
  return static_cast<std::uint8_t>(std::get<ResourceProblem>(error));
}

}  // namespace quelt
