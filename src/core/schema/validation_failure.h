// What ends a validation walk at once, as opposed to a finding, which is
// collected and the walk goes on.
#pragma once

#include <cstdint>

namespace quelt {

// The deepest nesting a validation walk may reach: every field value, union
// alternative and named type passed adds one level.
inline constexpr std::uint32_t kValidationDepthLimit = 128;

// The codes are fixed.
enum class ValidationFailureKind : std::uint8_t {
  // The walk went deeper than the limit; callers report the resource
  // "semantic_depth".
  DepthLimit = 0,
  // A type name that is neither built in, nor a class, nor a named type of
  // the bundle.
  UnresolvedTypeName = 1,
};

struct ValidationFailure {
  ValidationFailureKind kind{};
  // DepthLimit: the limit (128); 0 otherwise.
  std::uint32_t limit = 0;
  friend bool operator==(const ValidationFailure&, const ValidationFailure&) = default;
};

inline ValidationFailure validation_depth_failure() {
  return ValidationFailure{ValidationFailureKind::DepthLimit, kValidationDepthLimit};
}
inline ValidationFailure unresolved_type_name_failure() {
  return ValidationFailure{ValidationFailureKind::UnresolvedTypeName, 0};
}

}  // namespace quelt
