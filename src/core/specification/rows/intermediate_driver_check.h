// Whether a named intermediate may drive the rows of a row template: it may
// declare nothing that only a lookup needs and select no fields, and every
// field it appends must have a known kind. A pair relation drives rows with
// its own records, one per matching pair.
#pragma once

#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/plan_error.h"

namespace quelt::rows {

// Appends IntermediateDriverInvalid (with the offending "fields": the
// declared lookup options, then "dataset" for selected fields, "filter" and
// "derivations") or, when
// it declares none, IntermediateDriverType (with the visible appended
// "columns" of unknown kind) at `path`, the template's path followed by
// ".dataset". Fails only when no declared source has the intermediate's
// name, which the caller resolved already.
std::expected<void, PlanError> check_intermediate_driver(
    std::span<const binder::DeclaredSource> sources, std::string_view intermediate,
    std::string_view path, const binder::BoundSource& source, std::vector<FindingCause>& findings);

}  // namespace quelt::rows
