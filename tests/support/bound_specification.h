// A specification text bound for the run driver the way the front end binds
// a checked specification: decoded, its intermediates ordered by the
// contract's own subtree checks, its verifications compiled with those
// derived from its submission metadata, its base input (else its only
// input) as the driver, and each input read as its declaration says.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/specification_run/dataset_run.h"

namespace quelt {
struct ContractProject;
}  // namespace quelt

namespace quelt::testing {

// The refusal names the step that failed. `project` absent binds it for a
// run with no project.
std::expected<BoundSpecification, std::string> bound_specification_of_text(
    std::string_view yaml, const ContractProject* project = nullptr);

}  // namespace quelt::testing
