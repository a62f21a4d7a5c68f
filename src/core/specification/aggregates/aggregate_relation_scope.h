// The relation an aggregate reduces, as its names are resolved while it is
// bound: a declared input, the row template's driver, or, for a reduction
// over output rows, the current output columns. Group keys, order terms and
// key columns all resolve here; the reducer and the filter get their typed
// copies here.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/ast_terms.h"
#include "core/expression/type_finding.h"
#include "core/specification/finding_cause_fwd.h"
#include "core/specification/name_catalog.h"
#include "core/specification/plan_error.h"

namespace quelt {

struct BoundExpression;
struct PreparedAggregate;

struct AggregateRelationScope {
  // Absent for a reduction over output rows.
  std::optional<std::string> relation;
  // The relation's position among `inputs`; absent when it is the driver.
  std::optional<std::size_t> input_position;
  const TypingScope& catalog;
  // The declared inputs, each with its columns and their type codes.
  std::span<const CatalogDataset> inputs;
  // The type code of each relation column, by position.
  std::vector<std::uint8_t> field_kinds;
};

// The code of a name that did not resolve; its finding is already recorded.
inline constexpr std::uint8_t kUnresolvedAggregateName = 6;

struct ResolvedAggregateName {
  std::uint64_t position = 0;
  // Column type code str 0 … datetime 4, unknown 5, or kUnresolvedAggregateName.
  std::uint8_t type = kUnresolvedAggregateName;
  bool resolved() const noexcept { return type != kUnresolvedAggregateName; }
  friend bool operator==(const ResolvedAggregateName&, const ResolvedAggregateName&) = default;
};

// Over output rows only a bare output column resolves; over the driver only
// a dotted catalog field; over an input R only "R.<column>" with an exact
// column name. A name that does not resolve records UnknownReference
// {path, name}.
ResolvedAggregateName resolve_aggregate_name(const AggregateRelationScope& scope,
                                             std::string_view name, std::string_view path,
                                             std::vector<FindingCause>& findings);

struct BoundAggregateOrderTerm {
  std::uint64_t position = 0;
  bool descending = false;
  NullsPlacement nulls = NullsPlacement::Unspecified;
  friend bool operator==(const BoundAggregateOrderTerm&, const BoundAggregateOrderTerm&) = default;
};

// A term naming a derive binding takes the position after the relation's
// `column_count` columns at the binding's index; any other term resolves in
// the relation, and one that does not is dropped (its finding recorded).
// Over output rows a resolved position is also a dependency.
std::vector<BoundAggregateOrderTerm> bind_aggregate_order_terms(
    const PreparedAggregate& aggregate, std::uint64_t column_count,
    const AggregateRelationScope& scope, std::vector<std::uint64_t>& dependencies,
    std::vector<FindingCause>& findings);

// The type codes of the columns, in order.
std::vector<std::uint8_t> aggregate_field_kinds(std::span<const CatalogName> columns);

// A key of the enclosing grouped row template, resolved in the relation:
// its column name (the text after the first ".", or the whole name) and
// position. The keys were checked before, so a key that does not resolve is
// Internal.
struct EnclosingGroupKey {
  std::string column;
  std::uint64_t position = 0;
  friend bool operator==(const EnclosingGroupKey&, const EnclosingGroupKey&) = default;
};
std::expected<EnclosingGroupKey, PlanError> resolve_enclosing_group_key(
    const AggregateRelationScope& scope, std::string_view key, std::string_view path);

// Copies of the reducer and of the filter that record their NULLIF calls
// typed exactly float, with the names' types read in the relation (the
// reducer also reads the derive bindings' columns, by name).
BoundExpression type_reducer_expression(const BoundExpression& reducer,
                                        const AggregateRelationScope& scope,
                                        std::span<const CatalogName> derived);
BoundExpression type_filter_expression(const BoundExpression& filter,
                                       const AggregateRelationScope& scope);

// The typing findings of the filter over the relation's types.
std::vector<TypeFinding> filter_type_findings(const BoundExpression& filter,
                                              const AggregateRelationScope& scope);

}  // namespace quelt
