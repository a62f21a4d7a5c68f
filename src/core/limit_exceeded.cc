#include "core/limit_exceeded.h"

#include <fmt/format.h>

namespace quelt {

std::string limit_exceeded_display(const LimitExceeded& limit) {
  const std::string amount =
      limit.actual ? fmt::format("Some({})", *limit.actual) : std::string("None");
  return fmt::format("{}: required {}, limit {}", limit.resource, amount, limit.limit);
}

}  // namespace quelt
