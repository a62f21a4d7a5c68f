// The errors of the resource port, through which the core reaches files and
// the host's resources.
#pragma once

#include <cstdint>
#include <variant>

#include "core/limit_exceeded.h"

namespace quelt {

// A problem with one named resource. The values are the port's error kinds;
// kinds 0 and 1 are a LimitExceeded (1 when its actual amount is known).
enum class ResourceProblem : std::uint8_t {
  Missing = 2,
  NotRegularFile = 3,
  UriScheme = 4,
  Backslash = 5,
  EmptySegment = 6,
  Symlink = 7,
  ContentChanged = 8,
};

using ResourceError = std::variant<LimitExceeded, ResourceProblem>;

// The port's error kind, 0 to 8.
std::uint8_t resource_error_kind(const ResourceError& error);

}  // namespace quelt
