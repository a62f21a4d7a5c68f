/*
 * Resolves dotted names to plan sources and binds a compiled predicate to the names admitted for
 * it. Binding builds a list of references and a scope of typed names side by side, copies the
 * expression for that scope, and attaches the references to the copy. The caller's expression
 * stays as it was, so it can be bound again in another scope.
 */
#include "core/specification/checks/verification_binder.h"

#include "core/expression/bound_expression.h"
#include "core/expression/kind_scopes.h"
#include "core/expression/numeric_kinds.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {

// The shortest matching prefix wins. With sources "a" and "a.b", the name "a.b.c" gives "a" and
// the rest "b.c"; with "a.b" alone it gives "c". A name without a dot gives none. The rest is a
// view into `name`.
std::optional<std::pair<std::size_t, std::string_view>> resolve_plan_source_prefix(
    std::span<const PlanSourceView> sources, std::string_view name) {
  for (std::size_t dot = name.find('.'); dot != std::string_view::npos;
       dot = name.find('.', dot + 1)) {
    const std::string_view prefix = name.substr(0, dot);
    for (std::size_t index = 0; index < sources.size(); ++index) {
      if (sources[index].name == prefix) return std::pair{index, name.substr(dot + 1)};
    }
  }
  return std::nullopt;
}

std::expected<std::shared_ptr<const BoundExpression>, ReferenceError> bind_predicate_names(
    const BoundExpression& compiled, std::span<const AdmittedName> names,
    std::span<const std::optional<ColumnType>> types) {
  QUELT_CHECK_EQ(names.size(), types.size(), "one scope type per admitted predicate name");
  std::vector<BoundReference> references;
  std::vector<std::string> columns;
  // The scope's names, each at the position of its type.
  std::vector<std::pair<std::string, std::uint64_t>> scope_names;
  references.reserve(names.size());
  scope_names.reserve(names.size());
  for (std::size_t index = 0; index < names.size(); ++index) {
    const AdmittedName& name = names[index];
    const bool column = name.kind == AdmittedNameKind::Column;
    // The reference carries the declared position, whereas the scope name below carries the index
    // into `types`; swapping them would give names the wrong types.
    references.push_back(BoundReference{column ? BoundReadKind::Column : BoundReadKind::Other,
                                        name.name, name.position});
    if (column) columns.push_back(name.name);
    scope_names.emplace_back(name.name, index);
  }
  const std::vector<std::optional<ColumnType>> scope_types(types.begin(), types.end());
  const VerificationScope scope(scope_names, scope_types);
  QUELT_ASSIGN_OR_RETURN(ExpressionBinding binding,
                         bind_column_references(copy_for_scope(compiled, scope),
                                                std::move(references), std::move(columns)));
  return std::shared_ptr<const BoundExpression>(std::move(binding.expression));
}

}  // namespace quelt
