/*
 * Binds one row expression through the derivation binder, then infers the kinds of value it can
 * yield and checks them against the field's declared type. A mismatch becomes a finding in the
 * context, while the error return carries broken preconditions and the binder's own errors. The
 * context and the set of reported keys outlive each call, so findings and keys accumulate across
 * calls.
 */
#include "core/specification/rows/row_item_binding.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/diagnostic/diagnostic_key.h"
#include "core/expression/typing_scope.h"
#include "core/result.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/derivation_binder.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/binding_diagnostics.h"
#include "core/specification/finding_cause.h"
#include "core/specification/value_kind_inference.h"

namespace quelt {
namespace rows {
namespace {

// The kinds of the names a row derivation reads, in its reader's context;
// project-function nodes may yield anything.
class RowReaderKinds final : public KindResolver {
 public:
  explicit RowReaderKinds(const binder::DerivationBindingContext& context) : context_(context) {}
  ValueKinds reference_kinds(const KindReference& reference) override {
    return binder::reference_kinds(context_, reference.name);
  }
  ValueKinds node_kinds(AstNodeId) override { return ValueKinds::all(); }

 private:
  const binder::DerivationBindingContext& context_;
};

}  // namespace

std::expected<binder::BoundDerivation, PlanError> bind_row_derivation(
    binder::DerivationBindingContext& context, AstNodeId expression, std::size_t position,
    bool copied, const RowConversionCheck& conversion) {
  // Both pointers default to null, and they are required even when `copied` would skip the check.
  // The bound on `position` protects the indexing of `row_fields` below.
  if (conversion.operation_kinds == nullptr || conversion.reported == nullptr ||
      position >= context.row_fields.size()) {
    return std::unexpected(PlanError(plan_error::Internal{}));
  }
  const std::size_t findings_before = context.findings.size();
  // The previous value is put back before the binder's error is propagated, so a failed binding
  // does not leave this position marked as the one being derived.
  const std::optional<std::uint64_t> enclosing = std::exchange(context.derived_field, position);
  std::expected<binder::BoundDerivation, PlanError> derived =
      binder::bind_derivation(context, expression, position);
  context.derived_field = enclosing;
  QUELT_ASSIGN_OR_RETURN(binder::BoundDerivation bound, std::move(derived));
  // Comparing counts singles out findings added by this call; those already in the context do not
  // suppress the check.
  if (bound.unbound() || copied || context.findings.size() != findings_before) return bound;
  const std::string& name = context.row_fields[position];
  const TypingScope& typing = context.typing_scope();
  // A name that is absent here or has no type leaves nothing to compare with, so the binding is
  // returned unchecked.
  const auto field = typing.bare_names.find(name);
  if (field == typing.bare_names.end() || !field->second.type) return bound;
  RowReaderKinds resolver(context);
  const ValueKinds kinds = infer_expression_kinds(context.ast(), expression, ScopeResolution{},
                                                  resolver, *conversion.operation_kinds);
  if (std::optional<Diagnostic> mismatch =
          check_conversion_result_type("columns." + name, kinds, *field->second.type)) {
    // Insertion succeeds only for a new key: if two templates give the same mismatch, the first
    // call appends it and the second appends nothing.
    if (conversion.reported->insert(diagnostic_identity_key(*mismatch)).second) {
      context.findings.push_back(finding_cause::Scalar{*std::move(mismatch)});
    }
  }
  return bound;
}

}  // namespace rows

}  // namespace quelt
