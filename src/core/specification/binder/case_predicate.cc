/*
 * Binds the predicate of a case branch and puts its findings in the terms used for case
 * predicates. bind_case_predicate takes the compiled expression from the tree, binds it, and then
 * rewrites the findings this added to the scope, leaving older ones alone. The two qualifier
 * lookups search the typing scope for the name that can stand before a column, one by dataset id
 * and one by column name. prepare_predicate is a separate step that copies a predicate with its
 * names typed for the current scope.
 */
#include "core/specification/binder/case_predicate.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/ast/spec_path.h"
#include "core/conversion/value_json.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/bound_expression.h"
#include "core/expression/numeric_kinds.h"
#include "core/expression/typing_scope.h"
#include "core/expression/typing_scopes.h"
#include "core/expression/value_type.h"
#include "core/result.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/binder/expression_completion.h"
#include "core/specification/binder/flag_binding.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/finding_cause.h"

namespace quelt::binder {
namespace {

// PredicateUnresolvableName for `name`, suggesting it behind `qualifier`.
FindingCause case_unresolvable_name(std::string_view path, std::string_view name,
                                    std::string_view qualifier) {
  JsonObject context;
  context.insert("identifier", json_string_value(name));
  // Name "age" with qualifier "people" gives the suggestion "people.age".
  std::string suggestion(qualifier);
  suggestion += ".";
  suggestion += name;
  context.insert("suggestion", json_string_value(suggestion));
  return finding_cause::Predicate{
      predicate_diagnostic(DiagnosticKind::PredicateUnresolvableName, path, std::move(context))};
}

std::expected<void, PlanError> rewrite_case_predicate_finding(FindingCause& finding,
                                                              const TypingScope& scope) {
  if (auto* withheld = std::get_if<finding_cause::Withheld>(&finding)) {
    // The wrapper stays and its cause is rewritten in place, so a withheld finding remains
    // withheld. An empty wrapper has nothing to rewrite.
    if (withheld->cause == nullptr) return {};
    return rewrite_case_predicate_finding(*withheld->cause, scope);
  }
  if (const auto* unknown = std::get_if<finding_cause::UnknownReference>(&finding)) {
    // The replacement is built before the assignment, because unknown points into the finding that
    // the assignment overwrites.
    FindingCause rewritten = unknown_field_diagnostic(unknown->path, unknown->name);
    finding = std::move(rewritten);
    return {};
  }
  if (const auto* output = std::get_if<finding_cause::OutputReference>(&finding)) {
    if (std::holds_alternative<output_reference_finding::UnknownField>(output->finding)) {
      FindingCause rewritten = unknown_field_diagnostic(output->path, output->name);
      finding = std::move(rewritten);
    } else if (const auto* declared =
                   std::get_if<output_reference_finding::UnresolvableName>(&output->finding)) {
      // The finding holds only a dataset id, while the suggestion needs the qualifier's text. An
      // id without a qualifier means the finding and the scope disagree, which is an internal
      // error.
      const std::optional<std::string_view> qualifier =
          find_qualifier_by_id(scope, declared->dataset);
      if (!qualifier) return std::unexpected(PlanError(plan_error::Internal{}));
      FindingCause rewritten = case_unresolvable_name(output->path, output->name, *qualifier);
      finding = std::move(rewritten);
    }
    return {};
  }
  if (const auto* qualified = std::get_if<finding_cause::QualifiedReference>(&finding)) {
    // Other findings on qualified names pass through unchanged.
    if (std::holds_alternative<reference_finding::UnknownField>(qualified->finding)) {
      FindingCause rewritten = unknown_field_diagnostic(qualified->path, qualified->name);
      finding = std::move(rewritten);
    }
  }
  return {};
}

}  // namespace

std::expected<void, PlanError> rewrite_predicate_findings(std::vector<FindingCause>& findings,
                                                          std::size_t start,
                                                          const TypingScope& scope) {
  // Entries before start belong to earlier work and keep their form. An error stops the loop, with
  // the entries before it already rewritten.
  for (std::size_t i = start; i < findings.size(); ++i) {
    QUELT_RETURN_IF_ERROR(rewrite_case_predicate_finding(findings[i], scope));
  }
  return {};
}

// Goes in two steps: the id indexes dataset_positions, and the value found there is the key into
// qualified_names. A miss in either gives none. The result is a view of the map's key, not a copy,
// so it must not outlive that entry.
std::optional<std::string_view> find_qualifier_by_id(const TypingScope& scope, std::uint64_t id) {
  if (id >= scope.dataset_positions.size()) return std::nullopt;
  const auto entry = scope.qualified_names.find(scope.dataset_positions[id]);
  if (entry == scope.qualified_names.end()) return std::nullopt;
  return std::string_view(entry->first);
}

// Gives a qualifier only when exactly one fits. If both "a" and "b" have a column "id", the answer
// for "id" is none, since either could be meant.
std::optional<std::string_view> unique_qualifier_for_name(const DerivationBindingContext& context,
                                                          std::string_view name) {
  const TypingScope& scope = context.typing_scope();
  std::optional<std::string_view> candidate;
  for (const auto& [qualifier, columns] : scope.qualified_names) {
    if (!columns.columns.contains(name)) continue;
    if (candidate) return std::nullopt;
    candidate = qualifier;
  }
  // A joined input counts only when it declares a key.
  for (const auto& [input, source] : scope.fallback_sources) {
    const bool keyed = std::ranges::any_of(context.input_declarations,
                                           [&](const InputDeclaration& declaration) {
                                             return declaration.name == input &&
                                                    declaration.keys.has_value();
                                           });
    if (!keyed || !source.columns.contains(name)) continue;
    // The candidate carries over from the first loop, so a name found in a dataset and again in a
    // keyed input is ambiguous too.
    if (candidate) return std::nullopt;
    candidate = input;
  }
  return candidate;
}

BoundExpression prepare_predicate(const DerivationBindingContext& context,
                                  const BoundExpression& predicate) {
  if (context.row_scope()) {
    // A row scope already has types for its names, so no table needs to be built.
    return copy_for_scope(predicate, DriverTypeScope(context.typing_scope()));
  }
  // Each name typed by the kind the context resolves it to.
  BaseRowScope typing;
  // Assigning instead of inserting makes a name that is listed twice harmless.
  for (const std::string& name : predicate.identifiers) {
    typing.insert_or_assign(name, value_type_of_kind(resolve_reference_column_kind(context, name)));
  }
  return copy_for_scope(predicate, BaseRowTypeScope(typing));
}

// Success with a null pointer means that no condition was bound, which callers must tell apart
// from both an error and a usable condition.
std::expected<std::shared_ptr<const BoundCondition>, PlanError> bind_case_predicate(
    DerivationBindingContext& scope, AstNodeId when, std::size_t case_mark) {
  const AstTree& tree = scope.ast();
  if (when >= tree.nodes.size()) return std::unexpected(PlanError(plan_error::Internal{}));
  const auto* node = tree.nodes[when].get_if<ast::ExpressionNode>();
  // Tested before the std::get below, which throws if compiled holds another alternative.
  if (node == nullptr || node->failed()) return std::unexpected(PlanError(plan_error::Internal{}));
  const auto& expression = std::get<std::shared_ptr<const BoundExpression>>(node->compiled);
  if (expression == nullptr) return std::unexpected(PlanError(plan_error::Internal{}));

  // Two marks with different uses: start bounds the rewrite to findings of this predicate, while
  // mark goes to bind_predicate. In a row scope mark is the caller's case_mark, which can take in
  // earlier findings of the case; in a column scope it equals start.
  const std::size_t start = scope.findings.size();
  const std::size_t mark = scope.row_scope() ? case_mark : start;
  const std::string path = render_spec_path(tree.paths, node->path);
  std::expected<std::optional<BoundCondition>, PlanError> bound = bind_predicate(
      scope, *expression, path, node->text, mark, BareNameSuggestion::UniqueQualifier);
  // Runs before the result is examined, so findings are rewritten even when binding failed. If
  // both fail, the rewrite's error is the one returned.
  QUELT_RETURN_IF_ERROR(rewrite_predicate_findings(scope.findings, start, scope.typing_scope()));
  if (!bound) return std::unexpected(std::move(bound.error()));
  if (!*bound) return nullptr;
  return std::make_shared<const BoundCondition>(std::move(**bound));
}

}  // namespace quelt::binder
