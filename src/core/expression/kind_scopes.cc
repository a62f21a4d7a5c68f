/*
 * Answers what type a name has for the binders' smaller scopes, by looking the name up in lists of
 * columns that the caller owns. The scopes differ in how they turn the name into a column: as it
 * stands, by the text after its first dot, or by a listed position. A name that finds no column
 * gives nullopt, except in the lookup scope, which then asks its contract.
 */
#include "core/expression/kind_scopes.h"

#include "core/expression/value_type.h"
#include "core/internal_error.h"
#include "core/value/owned_cell.h"
#include "core/value/value_kinds.h"

namespace quelt {

namespace {

std::optional<ValueType> listed_column_type(const std::vector<NamedColumn>& columns,
                                            std::string_view name) {
  const std::optional<std::size_t> position = find_name_position(columns, name);
  if (!position) return std::nullopt;
  return value_type_of(columns[*position].type);
}

}  // namespace

std::optional<ValueType> ColumnListScope::type_of(std::string_view name) const {
  return listed_column_type(columns_, name);
}

std::optional<ValueType> QualifiedSourceColumnsScope::type_of(std::string_view name) const {
  // Without the npos test, dot + 1 would wrap to 0 and an unqualified name would be looked up
  // whole.
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return listed_column_type(columns_, name.substr(dot + 1));
}

std::optional<ValueType> OwnQualifierScope::type_of(std::string_view name) const {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || name.substr(0, dot) != own_name_) return std::nullopt;
  return listed_column_type(columns_, name.substr(dot + 1));
}

std::optional<ValueType> VerificationScope::type_of(std::string_view name) const {
  for (const auto& [listed, position] : names_) {
    if (listed != name) continue;
    QUELT_CHECK_LT(position, columns_.size(), "a verification name reads a listed column");
    return value_type_of(columns_[position]);
  }
  return std::nullopt;
}

ValueKinds LookupVerificationScope::name_kinds(std::string_view name) const {
  // A column found here ends the search whatever its declared type, so it hides a contract name
  // spelled the same.
  if (const std::optional<std::size_t> position = find_name_position(columns_, name)) {
    return value_kinds_of(value_type_of(columns_[*position].type));
  }
  return contract_.name_kinds(name);
}

}  // namespace quelt
