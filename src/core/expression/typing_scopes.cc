/*
 * Finds the static type of a name in each kind of scope an expression can be typed in. Each
 * type_of override searches its own scope and answers none for an unknown type; scopes that store
 * column types have them converted to value types on the way out. name_kinds builds on whichever
 * override applies, so an unknown name widens to every kind instead of failing. The views hold
 * references, so a scope must outlive its view.
 */
#include "core/expression/typing_scopes.h"

#include "core/expression/typing_scope.h"
#include "core/expression/relation_scope.h"
#include "core/expression/value_type.h"
#include "core/value/owned_cell.h"
#include "core/value/value_kinds.h"

namespace quelt {

ValueKinds ValueTypeScope::name_kinds(std::string_view name) const {
  return value_kinds_of(type_of(name));
}

std::optional<std::size_t> find_name_position(const std::vector<NamedColumn>& columns,
                                              std::string_view name) {
  for (std::size_t position = 0; position < columns.size(); ++position) {
    if (columns[position].name == name) return position;
  }
  return std::nullopt;
}

std::optional<PairReference> lookup_pair_reference(const PairScope& scope, std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view side_name = name.substr(0, dot);
  // Later dots stay in the column name: "a.b.c" asks side "a" for a column called "b.c".
  const std::string_view column_name = name.substr(dot + 1);
  const PairSide* side = nullptr;
  std::uint64_t start = 0;
  if (side_name == scope.first.name) {
    side = &scope.first;
  } else if (side_name == scope.second.name) {
    side = &scope.second;
    // The second side's columns follow the first side's in the pair record. With 2 first-side
    // columns, position 1 of the second side becomes 2 + 1 = 3.
    start = scope.first.columns.size();
  } else {
    return std::nullopt;
  }
  const std::optional<std::size_t> position = find_name_position(side->columns, column_name);
  if (!position) return std::nullopt;
  return PairReference{start + *position, side->columns[*position].type};
}

std::optional<ValueType> aggregate_name_type(const AggregateScope& scope, std::string_view name) {
  for (const auto& [entry, position] : scope.names) {
    if (entry != name) continue;
    const std::size_t source_count = scope.source_column_types.size();
    if (position < source_count) return value_type_of(scope.source_column_types[position]);
    if (!scope.derived_column_types) return std::nullopt;
    // Cannot wrap, since positions below source_count have already returned. With 3 source and 2
    // derived types, position 4 reads derived entry 1 and position 5 is unknown.
    const std::uint64_t derived = position - source_count;
    if (derived >= scope.derived_column_types->size()) return std::nullopt;
    return value_type_of((*scope.derived_column_types)[derived]);
  }
  return std::nullopt;
}

std::optional<ValueType> DriverTypeScope::type_of(std::string_view name) const {
  return value_type_of(lookup_identifier_type(scope_, name));
}

std::optional<ValueType> RelationTypeScope::type_of(std::string_view name) const {
  return lookup_relation_type(scope_, name);
}

std::optional<ValueType> BaseRowTypeScope::type_of(std::string_view name) const {
  const auto found = scope_.find(name);
  if (found == scope_.end()) return std::nullopt;
  return found->second;
}

std::optional<ValueType> PairTypeScope::type_of(std::string_view name) const {
  const std::optional<PairReference> reference = lookup_pair_reference(scope_, name);
  // A name that is not found and a column found without a type both come out as none.
  if (!reference) return std::nullopt;
  return value_type_of(reference->type);
}

std::optional<ValueType> AggregateTypeScope::type_of(std::string_view name) const {
  return aggregate_name_type(scope_, name);
}

}  // namespace quelt
