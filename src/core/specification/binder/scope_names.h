// The name tables a binding context answers from: in a scope over a catalog
// of its own, that catalog (a bare name is one of its columns, readable only
// at a visible position; no output column and no row template is in
// scope); otherwise the binder's services.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/specification/binder/binder_services.h"

namespace quelt::binder {

// Whether row scopes bind every name directly.
bool binds_directly(const DerivationBindingContext& scope);
// Whether `segment` names a declared row.
bool names_declared_row(const DerivationBindingContext& scope, std::string_view segment);
DeclaredName lookup_declared_name(const DerivationBindingContext& scope, std::string_view name);
// The first prefix of the declared-names table, none when it is empty.
std::optional<std::string> first_declared_prefix(const DerivationBindingContext& scope);

}  // namespace quelt::binder
