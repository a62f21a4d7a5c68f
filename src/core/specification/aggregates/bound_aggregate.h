// An aggregate derivation after binding: the relation it reduces with every
// name it reads resolved to a position, its key pairs, range, derive
// bindings, order terms and options, and the typed copies of its reducer and
// filter. The plan build turns it into the engine's aggregate plan.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/specification/aggregates/aggregate_relation_scope.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/intermediates/key_operand.h"
#include "core/specification/intermediates/range_lookup.h"
#include "core/specification/name_catalog.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct BoundExpression;

// One entry of the match key: the relation's donor column and the bound
// match value of the current row.
struct BoundAggregateKey {
  std::string donor;
  std::uint64_t donor_position = 0;
  std::string path;
  KeyBinding binding;
};

// One per-record variable of the derive step, bound in its child scope.
// `column` is its position among the current-output columns followed by the
// derive columns; `name` is the variable as the reducer and the order terms
// write it.
struct BoundDeriveBinding {
  binder::BoundDerivation derivation;
  std::string derivation_path;
  std::uint64_t column = 0;
  std::optional<OwnedCell> unconvertible;
  std::string spec_path;
  FieldTypeCode type = FieldTypeCode::Unknown;
  std::string name;
};

struct BoundAggregate {
  // The relation reduced; none for a reduction over output rows.
  std::optional<std::string> relation;
  std::string path;
  std::string expr_text;
  // The reducer typed over the relation's columns and the derive columns.
  std::shared_ptr<const BoundExpression> reducer;
  std::vector<BoundAggregateKey> keys;
  std::vector<std::uint64_t> group_positions;
  // The keys of the enclosing grouped row template; none outside one.
  std::optional<std::vector<EnclosingGroupKey>> grouped_row_keys;
  // Bound in a column derivation rather than a row template.
  bool column_scope = false;
  std::optional<BoundRange> range;
  std::vector<BoundDeriveBinding> derive_bindings;
  // The relation's columns followed by one column per derive binding; none
  // without a derive step.
  std::optional<std::vector<CatalogName>> extended_columns;
  std::vector<BoundAggregateOrderTerm> order_by;
  // The filter typed over the relation's columns, completed with its reads.
  std::shared_ptr<const BoundExpression> filter;
  std::string separator;
  bool distinct = false;
  double quantile = 0.0;
};

// A compact JSON text of the parts a reader of plans checks: relation, group
// positions, key pairs, range, derive columns, order terms and options.
std::string bound_aggregate_summary(const BoundAggregate& aggregate);

}  // namespace quelt
