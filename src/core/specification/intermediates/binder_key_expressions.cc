/*
 * Binds the node of a key expression by running the derivation binder on it with flat group keys
 * and the plain reader mode. An unbound derivation becomes an empty optional, which callers must
 * tell apart from an error.
 */
#include "core/specification/intermediates/binder_key_expressions.h"

#include <utility>

#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/derivation_binder.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/finding_cause.h"

namespace quelt {

std::expected<std::optional<binder::BoundDerivation>, PlanError>
BinderKeyExpressions::bind_derivation(AstNodeId node, std::string_view, const TypingScope& scope,
                                      std::vector<FindingCause>& findings) {
  binder::DerivationBindingContext context;
  context.group_keys = binder::group_keys::Flat{};
  context.mode = binder::ReaderMode::Plain;
  context.typing = &scope;
  // The key's names are resolved in this catalog, and so are the reads the
  // key check matches against them.
  context.catalog_scope = true;
  context.tree = &tree_;
  context.services = &services_;
  context.findings = std::move(findings);
  std::expected<binder::BoundDerivation, PlanError> bound =
      binder::bind_derivation(context, node, 0);
  // The findings were moved into the context for the call. They are taken back before the error
  // test, so the caller keeps its list on the failing path too.
  findings = std::move(context.findings);
  if (!bound) return std::unexpected(std::move(bound.error()));
  if (bound->unbound()) return std::nullopt;
  return *std::move(bound);
}

}  // namespace quelt
