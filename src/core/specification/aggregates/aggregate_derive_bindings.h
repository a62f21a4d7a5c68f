// The derive step of an aggregate: per-record variables evaluated over each
// record of the aggregate's relation before the reduction, each over the
// relation's fields and the variables declared before it. Each variable gets
// an internal column name and is bound by the binder in a child context
// whose catalog holds the current-output columns, the earlier variables and
// the relation's fields.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/specification/aggregates/bound_aggregate.h"
#include "core/specification/name_catalog.h"
#include "core/specification/plan_error.h"

namespace quelt {

struct PreparedAggregate;
struct AggregateBindingContext;

struct DeriveBindingResult {
  // The bindings that bound without a finding of their own, in order.
  std::vector<BoundDeriveBinding> bindings;
  // The relation's columns followed by one (internal name, declared type)
  // column per declared binding; none without a derive step.
  std::optional<std::vector<CatalogName>> extended_columns;
};

// The internal column name of binding `index`: the aggregate's path,
// ".derive[index].", the binding's name, and one "$" for every time that
// name is already taken in either list.
std::string derive_column_name(std::string_view aggregate_path, std::size_t index,
                               std::string_view name, std::span<const CatalogName> relation,
                               std::span<const CatalogName> outputs);

std::expected<DeriveBindingResult, PlanError> bind_derive_bindings(
    const PreparedAggregate& aggregate, const AggregateBindingContext& context,
    const std::optional<std::string>& relation, std::span<const CatalogName> columns);

}  // namespace quelt
