#include "core/specification/intermediates/binder_key_expressions.h"

#include <memory>
#include <utility>
#include <variant>

#include "core/expression/bound_expression.h"
#include "core/expression/typing_scope.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/derivation_binder.h"
#include "core/specification/binder/derivation_binding_context.h"

namespace quelt {
namespace {

// The reference of one read of a bound key expression, resolved by its
// name in the catalog the key was bound against.
std::optional<BoundReference> key_expression_reference(const TypingScope& catalog,
                                                       std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    const auto found = catalog.bare_names.find(name);
    if (found == catalog.bare_names.end()) return std::nullopt;
    return BoundReference{BoundReadKind::Other, std::string(name), found->second.position};
  }
  const auto qualifier = catalog.qualified_names.find(name.substr(0, dot));
  if (qualifier == catalog.qualified_names.end()) return std::nullopt;
  const auto column = qualifier->second.columns.find(name.substr(dot + 1));
  if (column == qualifier->second.columns.end()) return std::nullopt;
  return BoundReference{BoundReadKind::Column, std::string(name), column->second.position};
}

}  // namespace

std::optional<BoundDerivation> key_check_tree(const binder::BoundDerivation& bound,
                                              const TypingScope& catalog) {
  BoundDerivation tree;
  if (bound.unbound()) return std::nullopt;
  if (std::holds_alternative<binder::bound::Literal>(bound)) {
    tree.form = derivation_form::kLeaf;
    return tree;
  }
  const auto* expression = std::get_if<binder::bound::Expression>(&bound);
  if (expression == nullptr || expression->expression == nullptr) {
    tree.form = derivation_form::kExempt;
    return tree;
  }
  ExpressionDerivation derivation;
  derivation.expression = std::make_shared<const BoundExpression>(*expression->expression);
  for (const binder::BoundRead& read : expression->reads) {
    std::optional<BoundReference> reference = key_expression_reference(catalog, read.name);
    if (!reference) return std::nullopt;
    derivation.references.push_back(*std::move(reference));
  }
  tree.form = derivation_form::kExpression;
  tree.expression = std::move(derivation);
  return tree;
}

std::expected<std::optional<BoundDerivation>, PlanError> BinderKeyExpressions::bind_derivation(
    AstNodeId node, std::string_view, const TypingScope& scope,
    std::vector<FindingCause>& findings) {
  binder::DerivationBindingContext context;
  context.group_keys = binder::group_keys::Flat{};
  context.mode = binder::ReaderMode::Plain;
  context.typing = &scope;
  context.tree = &tree_;
  context.services = &services_;
  context.findings = std::move(findings);
  std::expected<binder::BoundDerivation, PlanError> bound =
      binder::bind_derivation(context, node, 0);
  findings = std::move(context.findings);
  if (!bound) return std::unexpected(std::move(bound.error()));
  std::optional<BoundDerivation> tree = key_check_tree(*bound, scope);
  if (!tree && !bound->unbound()) {
    // Every name the expression reads was found in the catalog before it
    // was bound.
    return std::unexpected(PlanError(plan_error::Internal{}));
  }
  return tree;
}

}  // namespace quelt
