/*
 * Answers name queries from the scope's own catalog or from the binder's services; a catalog scope
 * has no declared row, no prefix and no direct binding.
 */
#include "core/specification/binder/scope_names.h"

#include <algorithm>

#include "core/expression/typing_scope.h"

namespace quelt::binder {

bool binds_directly(const DerivationBindingContext& scope) {
  return !scope.catalog_scope && scope.names().direct_binding();
}

bool names_declared_row(const DerivationBindingContext& scope, std::string_view segment) {
  return !scope.catalog_scope && scope.names().find_declared_row(segment);
}

DeclaredName lookup_declared_name(const DerivationBindingContext& scope, std::string_view name) {
  // `catalog_bare_names` sends only undotted names to the catalog: `a` is looked up there, `a.b`
  // in the services.
  const bool from_catalog =
      scope.catalog_scope || (scope.catalog_bare_names && name.find('.') == std::string_view::npos);
  if (!from_catalog) return scope.names().lookup_dotted_name(name);
  const TypingScope& catalog = scope.typing_scope();
  const auto found = catalog.bare_names.find(name);
  if (found == catalog.bare_names.end()) return declared_name::NotFound{};
  const std::uint64_t position = found->second.position;
  // Without `available_names` no position is held back; with {0, 2}, a name at position 1 is
  // NotFound.
  if (scope.available_names && std::ranges::find(*scope.available_names, position) ==
                                   scope.available_names->end()) {
    return declared_name::NotFound{};
  }
  return declared_name::Column{position};
}

std::optional<std::string> first_declared_prefix(const DerivationBindingContext& scope) {
  if (scope.catalog_scope) return std::nullopt;
  return scope.names().first_declared_prefix();
}

}  // namespace quelt::binder
