// Where a refusal of the plan points the user: the innermost declaration
// that knows its spec path places a refusal, and the ones around it leave it
// as it is.
#pragma once

#include <optional>
#include <string_view>

#include "core/plan/plan_records.h"

namespace quelt::resolved {

// The refusal placed at `spec_path` when it names no place yet; one already
// placed, and an empty path, leave it unchanged.
ResolutionError placed_at(ResolutionError error, std::string_view spec_path);

// The spec path a refusal names; none for one not placed.
std::optional<std::string_view> refusal_spec_path(const ResolutionError& error);

}  // namespace quelt::resolved
