/*
 * Resolves the names an aggregate uses to column positions and types, for its order terms, an
 * enclosing group key, and the typing of its reducer and filter. One lookup serves them all and
 * depends on the scope: output rows when no relation is set, the driver's catalog when a relation
 * has no input position, and the fields of one declared input when both are set. Column types
 * travel as one-byte codes and become ColumnType again only when an expression is typed.
 */
#include "core/specification/aggregates/aggregate_relation_scope.h"

#include "core/expression/typing_scope.h"
#include "core/expression/bound_expression.h"
#include "core/expression/numeric_kinds.h"
#include "core/expression/type_scope.h"
#include "core/expression/typing_drivers.h"
#include "core/expression/value_type.h"
#include "core/specification/aggregates/aggregate_preparation.h"
#include "core/specification/finding_cause.h"

namespace quelt {

namespace {

// Marks a column whose type is not known, including a field that lies beyond the scope's list of
// kinds.
constexpr std::uint8_t kUnknownColumnCode = 5;

std::uint8_t column_code_of(const std::optional<ColumnType>& type) {
  return type ? static_cast<std::uint8_t>(*type) : kUnknownColumnCode;
}

std::optional<ColumnType> column_type_of_code(std::uint8_t code) {
  // The bound is tested before the cast, so a code above DateTime gives no type and not an invalid
  // enum value.
  if (code > static_cast<std::uint8_t>(ColumnType::DateTime)) return std::nullopt;
  return static_cast<ColumnType>(code);
}

// The resolution without a finding: nothing when the name does not resolve.
std::optional<ResolvedAggregateName> find_aggregate_name(const AggregateRelationScope& scope,
                                                         std::string_view name) {
  const bool dotted = name.find('.') != std::string_view::npos;
  if (!scope.relation || !scope.input_position) {
    // Over output rows a bare output column resolves; over the driver a
    // dotted catalog field.
    if (dotted == !scope.relation) return std::nullopt;
    const std::optional<DottedNameHit> hit = lookup_dotted_name(scope.catalog, name);
    if (!hit) return std::nullopt;
    return ResolvedAggregateName{hit->column.position, column_code_of(hit->column.type)};
  }
  const std::string_view relation = *scope.relation;
  // For relation "orders", "orders.id" passes, "orders." is too short, and "orders2.id" has no dot
  // at index 6. The length test comes first so that the index is in range.
  if (name.size() <= relation.size() + 1 || !name.starts_with(relation) ||
      name[relation.size()] != '.') {
    return std::nullopt;
  }
  if (*scope.input_position >= scope.inputs.size()) return std::nullopt;
  // Everything after the relation's dot is the field name, further dots included.
  const std::string_view column = name.substr(relation.size() + 1);
  const std::vector<CatalogName>& fields = scope.inputs[*scope.input_position].fields;
  for (std::size_t position = 0; position < fields.size(); ++position) {
    if (fields[position].name != column) continue;
    // The type comes from field_kinds and not from the field itself; the two lists share
    // positions, but the kinds may be shorter.
    const std::uint8_t type =
        position < scope.field_kinds.size() ? scope.field_kinds[position] : kUnknownColumnCode;
    return ResolvedAggregateName{position, type};
  }
  return std::nullopt;
}

// The types an aggregate's expressions read: the relation's names first,
// then the derive bindings' columns by name.
class AggregateRelationTypes final : public ValueTypeScope {
 public:
  // Both arguments are held by reference or view, so the object must not outlive them; the
  // functions below use it as a temporary within one call.
  AggregateRelationTypes(const AggregateRelationScope& scope, std::span<const CatalogName> derived)
      : scope_(scope), derived_(derived) {}

  std::optional<ValueType> type_of(std::string_view name) const override {
    // A name found in the relation hides a derived column of the same name, even if the relation's
    // column has an unknown type.
    if (const std::optional<ResolvedAggregateName> found = find_aggregate_name(scope_, name)) {
      return value_type_of(column_type_of_code(found->type));
    }
    for (const CatalogName& column : derived_) {
      if (column.name == name) return value_type_of(column_type_of_code(column.type));
    }
    return std::nullopt;
  }

 private:
  const AggregateRelationScope& scope_;
  std::span<const CatalogName> derived_;
};

}  // namespace

// A failure adds a finding and returns a default result, so callers must test resolved() before
// they use the position.
ResolvedAggregateName resolve_aggregate_name(const AggregateRelationScope& scope,
                                             std::string_view name, std::string_view path,
                                             std::vector<FindingCause>& findings) {
  if (const std::optional<ResolvedAggregateName> found = find_aggregate_name(scope, name)) {
    return *found;
  }
  findings.push_back(finding_cause::UnknownReference{std::string(path), std::string(name)});
  return ResolvedAggregateName{};
}

std::vector<BoundAggregateOrderTerm> bind_aggregate_order_terms(
    const PreparedAggregate& aggregate, std::uint64_t column_count,
    const AggregateRelationScope& scope, std::vector<std::uint64_t>& dependencies,
    std::vector<FindingCause>& findings) {
  std::vector<BoundAggregateOrderTerm> terms;
  for (std::size_t term_idx = 0; term_idx < aggregate.order_by.size(); ++term_idx) {
    const AggregateOrderTerm& term = aggregate.order_by[term_idx];
    std::optional<std::uint64_t> position;
    if (aggregate.derivations) {
      const std::vector<DeriveBinding>& bindings = aggregate.derivations->bindings;
      for (std::size_t binding_idx = 0; binding_idx < bindings.size(); ++binding_idx) {
        // Here a derive binding wins over a relation column of the same name, the reverse of the
        // order used for typing.
        if (bindings[binding_idx].name != term.variable) continue;
        // Derived columns are numbered after the relation's own: with 4 columns, the second
        // binding gets position 5.
        position = column_count + binding_idx;
        break;
      }
    }
    if (!position) {
      const std::string path = aggregate.path + ".order_by[" + std::to_string(term_idx) + "]";
      const ResolvedAggregateName resolved =
          resolve_aggregate_name(scope, term.variable, path, findings);
      // An unresolved term is left out, so the result may be shorter than order_by; the path in
      // the finding still carries the written index.
      if (!resolved.resolved()) continue;
      position = resolved.position;
      // Only positions among output columns are recorded as dependencies. Derived columns and
      // relation fields are not, and a column named twice is added twice.
      if (!scope.relation) dependencies.push_back(*position);
    }
    terms.push_back(BoundAggregateOrderTerm{*position, term.descending, term.nulls});
  }
  return terms;
}

// Entry i is the type code of column i, so the order of the columns must be kept.
std::vector<std::uint8_t> aggregate_field_kinds(std::span<const CatalogName> columns) {
  std::vector<std::uint8_t> kinds;
  kinds.reserve(columns.size());
  for (const CatalogName& column : columns) kinds.push_back(column.type);
  return kinds;
}

std::expected<EnclosingGroupKey, PlanError> resolve_enclosing_group_key(
    const AggregateRelationScope& scope, std::string_view key, std::string_view path) {
  // The finding is dropped on purpose: an unresolved key is returned as an internal plan error
  // instead.
  std::vector<FindingCause> unused;
  const ResolvedAggregateName resolved = resolve_aggregate_name(scope, key, path, unused);
  if (!resolved.resolved()) return std::unexpected(PlanError(plan_error::Internal{}));
  const std::size_t dot = key.find('.');
  // Only the part up to the first dot is removed: "orders.region" gives "region", and a bare name
  // stays whole.
  const std::string_view column = dot == std::string_view::npos ? key : key.substr(dot + 1);
  return EnclosingGroupKey{std::string(column), resolved.position};
}

BoundExpression type_reducer_expression(const BoundExpression& reducer,
                                        const AggregateRelationScope& scope,
                                        std::span<const CatalogName> derived) {
  return copy_for_scope(reducer, AggregateRelationTypes(scope, derived));
}

BoundExpression type_filter_expression(const BoundExpression& filter,
                                       const AggregateRelationScope& scope) {
  // The filter gets no derived columns, unlike the reducer, so a name that only a derive binding
  // supplies has no type here.
  return copy_for_scope(filter, AggregateRelationTypes(scope, {}));
}

std::vector<TypeFinding> filter_type_findings(const BoundExpression& filter,
                                              const AggregateRelationScope& scope) {
  // Uses the same scope as type_filter_expression, so the findings match the types that the filter
  // is given.
  return collect_scope_type_findings(filter, AggregateRelationTypes(scope, {}), /*qualified_names=*/false);
}

}  // namespace quelt
