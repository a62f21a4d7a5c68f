// The `filter` of a plain intermediate bound through the binder's relation
// predicate: the donor's fields are the predicate's own columns (by bare
// name only over SELF), and a field of another input reads the current
// input record.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/specification/intermediates/bound_intermediate.h"
#include "core/specification/plan_error.h"

namespace quelt {

struct BoundExpression;
struct DonorField;

struct LookupFilterRequest {
  std::string_view id;
  std::string_view spec_path;  // the filter's
  std::string_view donor_name;
  bool self_donor = false;
  std::span<const DonorField> fields;
  // The inputs (pair relations registered after the declared ones) with
  // their schemas, and the base input's position among them.
  std::span<const LookupInputSchema> inputs;
  std::uint64_t base_input = 0;
  // Whether the filter's type findings are appended, rather than carried
  // with the bound filter.
  bool report_types = true;
};

// The bound filter, or none after its findings were appended.
std::expected<std::optional<BoundLookupFilter>, PlanError> bind_lookup_filter(
    const BoundExpression& predicate, const LookupFilterRequest& request,
    std::vector<FindingCause>& findings);

}  // namespace quelt
