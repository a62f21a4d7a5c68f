/*
 * Turns the derivations of one intermediate into plan entries, in declaration order. Each
 * derivation passes the subtree check, then the donor argument check when bound calls are
 * supplied, and then has its references collected and its `unconvertible` literal decoded. The
 * first failure ends the collection, so a caller gets the full list or an error. The donor check
 * looks names up in `planned`, so the intermediates a derivation reads have to be planned before
 * it.
 */
#include <algorithm>

#include "core/ast/ast_access.h"
#include "core/ast/literal_decoding.h"
#include "core/ast/specification.h"
#include "core/ast/subtree_check.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/specification/binder/project_call_checks.h"
#include "core/specification/intermediates/intermediate_order.h"
#include "core/specification/intermediates/plan_lookups.h"

namespace quelt {

namespace {

constexpr std::string_view kDonorArgumentReason =
    "a donor function argument reads only named intermediates that declare a selection (keep or "
    "nearest)";

// Either clause is enough: a plan whose `keep` is None still declares a selection through
// `nearest`.
bool plan_declares_selection(const IntermediatePlan& plan) {
  return plan.keep != KeepPolicy::None || plan.nearest.has_value();
}

Diagnostic donor_function_diagnostic(const binder::BoundCallRecord& call,
                                     const binder::BoundCallArgument& argument,
                                     std::string_view intermediate) {
  // Points at the argument, not the call: argument `x` of a call at `p` is reported at `p.args.x`.
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::DonorFunctionIntermediate,
                                                 call.spec_path + ".args." + argument.name);
  diagnostic.with("function", JsonValue::string(call.function))
      .with("argument", JsonValue::string(argument.name))
      .with("intermediate", JsonValue::string(std::string(intermediate)))
      .with("reason", JsonValue::string(std::string(kDonorArgumentReason)));
  return diagnostic;
}

}  // namespace

std::expected<std::vector<Diagnostic>, SpecError> check_donor_function_arguments(
    const binder::CheckedProjectCalls& calls, AstNodeId node,
    std::span<const IntermediatePlan> planned) {
  std::vector<Diagnostic> diagnostics;
  // A node without a recorded call yields an empty list, the same result as a call whose arguments
  // pass.
  if (const std::optional<std::size_t> position = calls.call_at(node)) {
    if (*position >= calls.records.size()) return std::unexpected(spec_refusal());
    const binder::BoundCallRecord& call = calls.records[*position];
    for (const binder::BoundCallArgument& argument : call.arguments) {
      if (!argument.reference) continue;
      const std::string_view reference = *argument.reference;
      const std::size_t dot = reference.find('.');
      // Arguments that hold no reference, a reference without a dot, or a prefix that does not
      // resolve against `planned` are outside this check and are passed over.
      if (dot == std::string_view::npos) continue;
      if (!resolve_source_prefix(planned, reference)) continue;
      const std::string_view prefix = reference.substr(0, dot);
      // The id and the selection must hold for the same plan. For the reference `a.x` the prefix
      // is `a`: a plan `a` that keeps a row passes, while a plan `a` with neither `keep` nor
      // `nearest` is reported.
      const bool selected = std::ranges::any_of(planned, [&](const IntermediatePlan& plan) {
        return plan.id == prefix && plan_declares_selection(plan);
      });
      if (!selected) diagnostics.push_back(donor_function_diagnostic(call, argument, prefix));
    }
  }
  return diagnostics;
}

std::expected<std::vector<IntermediateDerivationEntry>, SpecError> collect_intermediate_derivations(
    const Specification& specification, const IntermediateDeclaration& intermediate,
    std::span<const IntermediatePlan> planned, const IntermediateOrderContext& context) {
  std::vector<IntermediateDerivationEntry> entries;
  const auto& derivations = intermediate.derivations;
  if (derivations.empty()) return entries;
  // The count is tested before any derivation is examined, so an overlong list is refused without
  // walking its expressions.
  if (derivations.size() > kIntermediateDerivationLimit) {
    return std::unexpected(SpecError(new_limit_error(
        "intermediate_derivations", kIntermediateDerivationLimit, derivations.size(),
        render_location(specification, intermediate.location) + ".derivations")));
  }
  entries.reserve(derivations.size());
  for (const IntermediateDerivation& derivation : derivations) {
    if (SubtreeCheck checked =
            check_expression_subtree(context.subtree, specification.tree, derivation.node, 0);
        !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    // Without bound calls there is nothing to look the node up in, and the check is skipped. The
    // same null test tells the reference collector below whether calls are bound.
    if (context.calls != nullptr) {
      std::expected<std::vector<Diagnostic>, SpecError> donors =
          check_donor_function_arguments(*context.calls, derivation.node, planned);
      if (!donors) return std::unexpected(std::move(donors.error()));
      // The diagnostics of one derivation travel together in one error. Later derivations are not
      // examined once this returns.
      if (!donors->empty()) {
        return std::unexpected(SpecError(spec_error::Diagnostics{*std::move(donors)}));
      }
    }
    std::expected<std::vector<std::string>, SpecError> reads = collect_expression_references(
        specification.tree, derivation.node, true, true, context.calls != nullptr);
    if (!reads) return std::unexpected(std::move(reads.error()));
    // Stays empty only when the derivation declares no `unconvertible`. A declared value that does
    // not decode is an error, so an entry never hides a failed literal behind an empty one.
    std::optional<OwnedCell> unconvertible;
    if (derivation.unconvertible.present()) {
      const std::string path =
          render_spec_path(specification.paths(), derivation.unconvertible.path);
      unconvertible = decode_literal_value(derivation.unconvertible);
      if (!unconvertible) {
        return std::unexpected(literal_required_error(derivation.unconvertible, path));
      }
    }
    entries.push_back(
        IntermediateDerivationEntry{derivation.name, *std::move(reads), derivation.node,
                                    render_node_spec_path(specification.tree, derivation.node),
                                    render_location(specification, derivation.location),
                                    derivation.type, std::move(unconvertible)});
  }
  return entries;
}

}  // namespace quelt
