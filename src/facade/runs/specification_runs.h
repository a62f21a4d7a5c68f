// The operations behind `spec_run` and `spec_resolve`: a specification run
// as a graph of one member through the plans holder, and its resolution.
#pragma once

#include <expected>

#include "facade/texts/failures.h"
#include "facade/host/host_value.h"
#include "facade/runs/run_outcome.h"
#include "facade/runs/specification_request.h"

namespace quelt {

std::expected<RunOutcome, Failure> run_specification(const SpecificationRequest& request);

// The resolved-specification artifact as a host value, read back from its
// JSON text; a refused preparation or artifact answers its issues.
std::expected<HostValue, Failure> resolve_specification(const SpecificationRequest& request);

}  // namespace quelt
