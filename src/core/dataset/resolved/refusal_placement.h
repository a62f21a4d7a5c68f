// Where a refusal of the plan points the user: an Unsupported refusal names
// the spec path of the declaration it refuses, written after its text as
// " (at <spec path>)", so that the place (and with it the line and column
// in the documents) follows the refusal wherever it is shown.
#pragma once

#include <optional>
#include <string_view>

#include "core/plan/plan_records.h"

namespace quelt::resolved {

// The refusal placed at `spec_path` when it is an Unsupported refusal that
// names no place yet; the innermost declaration that knows its path places
// a refusal, and the ones around it leave it as it is. Other refusals, and
// an empty path, leave it unchanged.
ResolutionError placed_at(ResolutionError error, std::string_view spec_path);

// The spec path an Unsupported refusal names; none for one not placed and
// for the other refusals.
std::optional<std::string_view> refusal_spec_path(const ResolutionError& error);

}  // namespace quelt::resolved
