// The `between` of an aggregate: a value of the current row and inclusive
// bounds among the columns of the aggregate's relation, bound with the range
// machinery of the lookups and reported as aggregate findings.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/specification/name_catalog.h"
#include "core/specification/intermediates/range_lookup.h"

namespace quelt {

struct PreparedAggregate;

// Nothing when the aggregate declares no `between` or a problem was
// recorded (as AggregateDiagnostic findings): neither bound declared, a
// bound that names no relation column, a value that does not resolve in
// `current_row`, or types that do not compare. Every relation column may be
// read as a bound. The value is a column of the row or a field of the
// dataset that drives the row (`driver`); a field of another input or of a
// named intermediate cannot be supplied to the reduction and is refused as
// a range reference.
std::expected<std::optional<BoundRange>, PlanError> bind_aggregate_between(
    const PreparedAggregate& aggregate, std::span<const CatalogName> relation_columns,
    const VariableScope& current_row, std::string_view driver, std::vector<FindingCause>& findings);

}  // namespace quelt
