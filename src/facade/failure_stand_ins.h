// The refusal message of a failure, held apart so that the text service
// replaces this body with its own composition.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "facade/failures.h"

namespace quelt {

// "cannot <verb> <subject>", then ": " and the first issue's line with
// " (and k more issue(s))", or ": " and the detail; printable ASCII.
std::string refused_operation_message(const RefusedOperation& operation,
                                      std::span<const Issue> issues,
                                      std::optional<std::string_view> detail);

}  // namespace quelt
