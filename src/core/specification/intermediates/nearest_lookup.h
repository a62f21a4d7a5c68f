// `nearest` selections: among the donor records that match the key, the one
// whose date or datetime field lies nearest a value of the current row. The
// check runs source, source type, unit, reference type, then binds `to`.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/specification/intermediates/intermediate_plan.h"
#include "core/specification/intermediates/key_operand.h"
#include "core/specification/intermediates/plan_lookups.h"

namespace quelt {

Diagnostic lookup_nearest_source_reference_diagnostic(std::string_view path,
                                                      std::string_view intermediate,
                                                      std::string_view identifier);
// "actual" the source's kinds, "permitted" ["date", "datetime"].
Diagnostic lookup_nearest_source_type_diagnostic(std::string_view path,
                                                 std::string_view intermediate,
                                                 std::string_view identifier, ValueKinds actual);
Diagnostic lookup_nearest_reference_type_diagnostic(std::string_view path,
                                                    std::string_view intermediate,
                                                    ValueKinds expected, ValueKinds actual);

struct BoundNearest {
  std::uint64_t source = 0;  // the donor field's position
  NearestUnit unit;
  KeyBinding to;
};

// The checks in order; the first that fails appends its diagnostic as a
// Lookup finding and answers nothing. The binding of `to` may report, in
// which case nothing is answered either.
std::expected<std::optional<BoundNearest>, PlanError> check_nearest_lookup(
    const PlannedNearest& nearest, const DonorView& donor, const TypingScope& catalog,
    std::vector<FindingCause>& findings, bool lenient, const KeyBindingContext& context);

}  // namespace quelt
