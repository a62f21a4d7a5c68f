/*
 * Turns one derivation node of the syntax tree into a bound derivation, choosing the binder by the
 * node's form. Problems in the specification are pushed onto the scope's findings and usually
 * yield Unbound, while a PlanError stops binding. Functions take the findings count before a step
 * and compare it afterwards to learn whether that step failed, so the order of marks, checks and
 * pushes matters. Expressions are bound in two stages: their names become reads, by row or column
 * rules, and finish_expression_binding attaches those reads to a prepared copy. Cases recurse into
 * their values through the same dispatcher.
 */
#include "core/specification/binder/derivation_binder.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "core/ast/literal_decoding.h"
#include "core/ast/spec_path.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/bound_expression.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/specification/binder/bare_names.h"
#include "core/specification/binder/binder_services.h"
#include "core/specification/binder/call_binding.h"
#include "core/specification/binder/case_predicate.h"
#include "core/specification/binder/expression_completion.h"
#include "core/specification/binder/flag_binding.h"
#include "core/specification/binder/name_resolution.h"
#include "core/specification/binder/odm_item_binding.h"
#include "core/specification/binder/row_intermediates.h"
#include "core/specification/binder/row_source_expression.h"
#include "core/specification/binder/scope_names.h"
#include "core/specification/binder/source_expression.h"
#include "core/specification/binder/source_lowering.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/binder/tree_checks.h"
#include "core/specification/finding_cause.h"

namespace quelt::binder {
namespace {

// For states that binding takes as impossible, such as a node index out of range or a form that
// does not decode. Unlike a finding, it ends the binding at once.
std::unexpected<PlanError> binder_internal() {
  return std::unexpected(PlanError(plan_error::Internal{}));
}

// The compiled expression's referenced names in byte order.
std::vector<std::string> sorted_references(const BoundExpression& expression) {
  // The names are copied because the compiled expression is shared and const. Sorting fixes the
  // order of the reads and findings, whatever order the expression lists its names in.
  std::vector<std::string> names = expression.identifiers;
  std::sort(names.begin(), names.end());
  return names;
}

// Column reads through a source use both indexes, source then column; the other two kinds use the
// first and leave the second at 0. Any other bound form gives nothing, which the row binder treats
// as an internal error.
std::optional<BoundRead> read_of_bound_name(const BoundDerivation& bound, std::string_view name) {
  if (const auto* value = std::get_if<bound::NamedValue>(&bound)) {
    return BoundRead{ReadKind::NamedValue, value->entry, 0, std::string(name)};
  }
  if (const auto* column = std::get_if<bound::DeclaredColumn>(&bound)) {
    return BoundRead{ReadKind::DeclaredColumn, column->position, 0, std::string(name)};
  }
  if (const auto* column = std::get_if<bound::SourceColumn>(&bound)) {
    return BoundRead{ReadKind::SourceColumn, column->source, column->column, std::string(name)};
  }
  return std::nullopt;
}

// The drivers entry is an array even though it holds one name, the scope's own dataset. The
// grouped flag changes only the diagnostic's kind, not its fields.
Diagnostic row_numeric_source_scope(const DerivationBindingContext& scope, std::string_view path,
                                    std::string_view name) {
  Diagnostic diagnostic = new_diagnostic_at_path(scope.driver_context.grouped
                                                     ? DiagnosticKind::GroupedRowNumericSourceScope
                                                     : DiagnosticKind::RowNumericSourceScope,
                                                 path);
  diagnostic.with("identifier", json_string_value(name));
  JsonArray drivers;
  drivers.push_back(json_string_value(scope.own_dataset));
  diagnostic.with("drivers", JsonValue::array(std::move(drivers)));
  return diagnostic;
}

// Row scopes: each referenced name through the row-aware resolution.
std::expected<std::vector<BoundRead>, PlanError> bind_row_expression_names(
    DerivationBindingContext& scope, const ast::ExpressionNode& node,
    const BoundExpression& expression, std::string_view path) {
  std::vector<BoundRead> reads;
  for (const std::string& name : sorted_references(expression)) {
    const std::optional<std::string_view> segment = first_segment(name);
    // The refusals below concern qualified names that match no declared source, in scopes that do
    // not bind directly. Other names go straight to bind_identifier.
    if (!binds_directly(scope) && segment &&
        !resolve_source_prefix(scope.declared_sources, name)) {
      // For a plain row, only a first segment that names a declared row is refused here; any other
      // unmatched qualifier still reaches bind_identifier. The continue keeps the refused name
      // from being resolved as well.
      if (scope.driver_context.variant == DriverVariant::PlainRow &&
          names_declared_row(scope, *segment)) {
        scope.findings.push_back(
            finding_cause::Lookup{{row_numeric_source_scope(scope, path, name)}});
        continue;
      }
      // This driver variant refuses every name that gets this far, whether or not its first
      // segment names a declared row.
      if (scope.driver_context.variant == DriverVariant::Other) {
        scope.findings.push_back(
            finding_cause::QualifiedNumericReference{std::string(path), node.text, name});
        continue;
      }
    }
    QUELT_ASSIGN_OR_RETURN(BoundDerivation bound, bind_identifier(scope, name, path));
    // No read is added for an unbound name, but the loop goes on so that the remaining names are
    // examined too.
    if (bound.unbound()) continue;
    std::optional<BoundRead> read = read_of_bound_name(bound, name);
    if (!read) return binder_internal();
    reads.push_back(std::move(*read));
  }
  return reads;
}

// A name read through a declared source: the source's own reads enter the
// scope and the name reads the column the source shows; a failed source
// leaves the name unknown.
std::expected<void, PlanError> bind_source_column_read(DerivationBindingContext& scope,
                                                       const SourcePrefix& prefix,
                                                       const std::string& name,
                                                       std::string_view path,
                                                       std::vector<BoundRead>& reads) {
  // The prefix's index comes from declared_sources but is used on bound_sources, so its range is
  // checked against the second list first.
  if (prefix.source >= scope.bound_sources.size()) return binder_internal();
  const BoundSource& entry = scope.bound_sources[prefix.source];
  if (entry.base == SourceBase::Failed) {
    scope.findings.push_back(finding_cause::UnknownReference{std::string(path), name});
    return {};
  }
  QUELT_ASSIGN_OR_RETURN(std::vector<std::uint64_t> unique,
                         collect_unique_reads(prefix.source, scope.bound_sources));
  // These reads are recorded before the column is looked up, so the scope holds them even when the
  // column is then refused.
  scope.reads.insert(scope.reads.end(), unique.begin(), unique.end());
  // A column the source holds but does not show (an intermediate's
  // `columns` leave it out) is refused like one it does not hold.
  const std::optional<std::size_t> column = readable_source_column(scope, entry, prefix.rest);
  if (!column) {
    scope.findings.push_back(unreadable_source_column(scope, entry, prefix.rest, path, name));
    return {};
  }
  // The two indexes are the source and the column within it. The full name is kept as the
  // expression wrote it, qualifier included.
  reads.push_back(BoundRead{ReadKind::SourceColumn, prefix.source, *column, name});
  return {};
}

// Column scopes: qualified names without a source, names read through a
// declared source, then bare names as output columns or declared names.
std::expected<std::vector<BoundRead>, PlanError> bind_column_expression_names(
    DerivationBindingContext& scope, const ast::ExpressionNode& node,
    const BoundExpression& expression, std::string_view path) {
  const std::vector<std::string> referenced = sorted_references(expression);
  std::vector<BoundRead> reads;
  // Three passes over the same sorted names group the results: refusals of qualified names come
  // first, then reads through sources, then bare names. For A and X.B, where X is a declared
  // source, the read of X.B therefore precedes that of A, although A sorts first.
  for (const std::string& name : referenced) {
    if (refuse_pair_relation_read(scope, name, path)) continue;
    if (first_segment(name) && !resolve_source_prefix(scope.declared_sources, name)) {
      scope.findings.push_back(
          finding_cause::QualifiedNumericReference{std::string(path), node.text, name});
    }
  }
  for (const std::string& name : referenced) {
    const std::optional<SourcePrefix> prefix = resolve_source_prefix(scope.declared_sources, name);
    // Names on the pair relation were dealt with in the first pass and are left out here, as are
    // names without a source, which the first pass has refused if they are qualified.
    if (!prefix || reads_pair_relation(scope, name)) continue;
    QUELT_RETURN_IF_ERROR(bind_source_column_read(scope, *prefix, name, path, reads));
  }
  for (const std::string& name : referenced) {
    if (first_segment(name)) continue;
    // Output columns are checked before declared names, so a name that is both is reported as an
    // output reference when the check refuses it, and its declared column is not read. A catalog
    // error here ends the binding instead of becoming a finding.
    auto checked = resolve_bare_name(scope, name, BareNameQuery{});
    if (!checked) return std::unexpected(PlanError(plan_error::Catalog{checked.error()}));
    if (checked->has_value() && refuses_output_column(**checked)) {
      // The position is taken before the push so that the refinement starts at the new finding and
      // leaves earlier ones alone.
      const std::size_t position = scope.findings.size();
      scope.findings.push_back(
          finding_cause::OutputReference{std::string(path), name, std::nullopt, **checked});
      refine_output_references(scope, position);
      continue;
    }
    const DeclaredName declared = lookup_declared_name(scope, name);
    if (const auto* column = std::get_if<declared_name::Column>(&declared)) {
      // A declared column is recorded twice, in the scope's reads by position and in the
      // expression's reads by name. A named value enters only the expression's reads.
      scope.reads.push_back(column->position);
      reads.push_back(BoundRead{ReadKind::DeclaredColumn, column->position, 0, name});
    } else if (const auto* entry = std::get_if<declared_name::Entry>(&declared)) {
      reads.push_back(BoundRead{ReadKind::NamedValue, entry->entry, 0, name});
    } else {
      scope.findings.push_back(finding_cause::UnknownReference{std::string(path), name});
    }
  }
  return reads;
}

// A case's then expression in a column scope: only declared sources (their
// visible columns) and declared columns may be read.
std::expected<std::vector<BoundRead>, PlanError> bind_case_value_names(
    DerivationBindingContext& scope, const BoundExpression& expression, std::string_view path) {
  // Stricter than the ordinary column rules: a name that resolves to a named value entry becomes
  // an unknown reference here, while bind_column_expression_names would read it. It also runs in a
  // single pass, so its findings follow the byte order of the names.
  std::vector<BoundRead> reads;
  for (const std::string& name : sorted_references(expression)) {
    if (refuse_pair_relation_read(scope, name, path)) continue;
    if (const std::optional<SourcePrefix> prefix =
            resolve_source_prefix(scope.declared_sources, name)) {
      QUELT_RETURN_IF_ERROR(bind_source_column_read(scope, *prefix, name, path, reads));
      continue;
    }
    const DeclaredName declared = lookup_declared_name(scope, name);
    if (const auto* column = std::get_if<declared_name::Column>(&declared)) {
      scope.reads.push_back(column->position);
      reads.push_back(BoundRead{ReadKind::DeclaredColumn, column->position, 0, name});
    } else {
      scope.findings.push_back(finding_cause::UnknownReference{std::string(path), name});
    }
  }
  return reads;
}

// A node holds either a violation or a compiled expression, so the violation must be ruled out
// before the compiled alternative is taken with std::get.
std::expected<BoundDerivation, PlanError> bind_expression_node(DerivationBindingContext& scope,
                                                               const ast::ExpressionNode& node) {
  const std::string path = render_spec_path(scope.ast().paths, node.path);
  if (const ExpressionPolicyViolation* failure = node.violation()) {
    // Limits are expected to have been reported before binding, so meeting one here is an internal
    // error and not a finding.
    if (node.limit_violation() != nullptr) return binder_internal();
    if (!scope.suppress_flag_checks) {
      scope.findings.push_back(finding_cause::Numeric{path, node.text, *failure, node.failure_place});
    }
    return bound::Unbound{};
  }
  const auto& expression = std::get<std::shared_ptr<const BoundExpression>>(node.compiled);
  if (expression == nullptr) return binder_internal();
  // Taken before any name is bound, so that findings from names also make
  // finish_expression_binding return Unbound.
  const std::size_t before = scope.findings.size();
  auto reads = scope.row_scope() ? bind_row_expression_names(scope, node, *expression, path)
                                 : bind_column_expression_names(scope, node, *expression, path);
  if (!reads) return std::unexpected(std::move(reads.error()));
  return finish_expression_binding(scope, node, std::move(*reads), before);
}

// Declared early because the calls form a cycle: the dispatcher binds a case, a case binds its
// values, and a value may go back to the dispatcher.
std::expected<BoundDerivation, PlanError> bind_derivation_node(DerivationBindingContext& scope,
                                                               AstNodeId id, std::uint64_t owner);

// In a column scope, compiled expressions use the stricter case rules and candidate lists use the
// row-aware binder. Other forms, and everything in a row scope, go to the dispatcher. A failed
// expression goes there too, so that its violation is handled in one place. The caller must have
// checked that the id is in range.
std::expected<BoundDerivation, PlanError> bind_case_value(DerivationBindingContext& scope,
                                                          AstNodeId id, std::string_view path,
                                                          std::uint64_t owner) {
  const AstNode& node = scope.ast().nodes[id];
  if (!scope.row_scope()) {
    if (const auto* expression = node.get_if<ast::ExpressionNode>();
        expression != nullptr && !expression->failed()) {
      const auto& compiled = std::get<std::shared_ptr<const BoundExpression>>(expression->compiled);
      if (compiled == nullptr) return binder_internal();
      const std::size_t before = scope.findings.size();
      QUELT_ASSIGN_OR_RETURN(std::vector<BoundRead> reads,
                             bind_case_value_names(scope, *compiled, path));
      return finish_expression_binding(scope, *expression, std::move(reads), before);
    }
    if (const auto* candidates = node.get_if<ast::FirstAvailableNode>()) {
      const std::optional<DecodedCandidates> decoded =
          decode_candidate_list(scope.ast(), *candidates);
      if (!decoded) return binder_internal();
      return bind_candidates_row_aware(scope, *decoded, path, owner);
    }
  }
  return bind_derivation_node(scope, id, owner);
}

std::expected<BoundDerivation, PlanError> bind_case_node(DerivationBindingContext& scope,
                                                         const ast::CaseNode& node,
                                                         std::uint64_t owner) {
  const AstTree& tree = scope.ast();
  // This mark serves twice: each predicate receives it as the start of the case, and the end of
  // the function compares against it to decide whether the case is bound.
  const std::size_t before = scope.findings.size();
  std::vector<bound::CaseArm> arms;
  for (const CaseEntry& entry : node.entries) {
    // Null stands for an entry without a condition. bind_case_predicate also gives null when it
    // records a finding, but that finding makes the whole case Unbound below, so such an arm is
    // not returned.
    std::shared_ptr<const BoundCondition> when;
    if (entry.condition) {
      if (*entry.condition >= tree.nodes.size()) return binder_internal();
      const auto* condition = tree.nodes[*entry.condition].get_if<ast::ExpressionNode>();
      if (condition == nullptr) return binder_internal();
      if (!condition->failed()) {
        QUELT_ASSIGN_OR_RETURN(when, bind_case_predicate(scope, *entry.condition, before));
      } else if (condition->limit_violation() != nullptr) {
        return binder_internal();
      } else if (!scope.suppress_flag_checks) {
        std::optional<Diagnostic> failure = record_key_failure(tree, true, *entry.condition);
        if (!failure) return binder_internal();
        scope.findings.push_back(finding_cause::Predicate{std::move(*failure)});
      }
    }
    if (entry.value >= tree.nodes.size()) return binder_internal();
    std::string then_path = render_spec_path(tree.paths, tree.nodes[entry.value].place.path);
    QUELT_ASSIGN_OR_RETURN(BoundDerivation then,
                           bind_case_value(scope, entry.value, then_path, owner));
    // Skipping the arm instead of returning lets the later entries be bound, so one run collects
    // their findings too.
    if (then.unbound()) continue;
    arms.push_back(bound::CaseArm{when, std::make_unique<BoundDerivation>(std::move(then)),
                                  std::move(then_path), owner});
  }
  // One finding discards all arms. If the count was 2 at the start and the second of three entries
  // adds one, the count of 3 gives Unbound even though the other two arms were bound.
  if (scope.findings.size() != before) return bound::Unbound{};
  return bound::Case{std::move(arms)};
}

// Checking and binding both run even when the check finds something, so findings from both are
// collected. Each call takes the window by value, and a copy is passed because it is needed twice.
std::expected<BoundDerivation, PlanError> bind_window(DerivationBindingContext& scope,
                                                      AstNodeId id) {
  BinderServices& names = scope.names();
  const std::optional<ExternalBinding> window = names.bind_window_function(scope.ast(), id);
  if (!window) return binder_internal();
  const std::size_t before = scope.findings.size();
  QUELT_RETURN_IF_ERROR(names.check_window_binding(scope, *window));
  // Settled before bind_window_node can add findings of its own, so only the check's findings
  // force Unbound here; otherwise the result of the binding step stands.
  const bool check_found = scope.findings.size() != before;
  QUELT_ASSIGN_OR_RETURN(BoundDerivation bound, names.bind_window_node(scope, *window));
  // Refinement covers the findings of both steps and must come before either return.
  refine_output_references(scope, before);
  if (check_found) return bound::Unbound{};
  return bound;
}

std::expected<BoundDerivation, PlanError> bind_flag_node(DerivationBindingContext& scope,
                                                         AstNodeId id) {
  std::expected<CompiledFlag, SpecError> compiled = compile_flag_node(scope.ast(), id);
  if (!compiled) {
    // Limits are reported before binding; any other refusal means the node
    // is no flag the lowering produced.
    if (const auto* limit = std::get_if<spec_error::ExpressionPolicy>(&compiled.error())) {
      return std::unexpected(PlanError(plan_error::ExpressionPolicy{limit->violation}));
    }
    return binder_internal();
  }
  // Two levels of failure: an error leaves the function through the macro, while an empty outcome
  // becomes Unbound.
  QUELT_ASSIGN_OR_RETURN(FlagOutcome flag, bind_flag(*compiled, scope));
  if (!flag) return bound::Unbound{};
  return bound::Flag{std::make_unique<BoundFlag>(std::move(*flag))};
}

// The first match wins: an explicit location overrides the scope, and a row scope counts as a row
// even if it also has a current intermediate.
OdmLocation odm_location_of(const DerivationBindingContext& scope) {
  if (scope.odm_location) return *scope.odm_location;
  if (scope.row_scope()) return OdmLocation::Row;
  if (scope.current_intermediate) return OdmLocation::Intermediate;
  return OdmLocation::Column;
}

std::expected<BoundDerivation, PlanError> bind_odm_node(DerivationBindingContext& scope,
                                                        AstNodeId id) {
  const std::optional<LoweredOdmItem> item =
      lower_odm_item(scope.ast(), id, odm_location_of(scope));
  if (!item) return binder_internal();
  // A column scope that binds named values into boxed candidates reads the
  // item without the rows' ODM scope, and says so through the caller flag.
  const bool empty_context =
      !scope.row_scope() && scope.bind_named_values && scope.box_name_candidates;
  const OdmRowScope own_scope = empty_context ? OdmRowScope{} : scope.odm_scope;
  // bind_odm_item writes straight into the scope's findings. An empty read is an Unbound item, and
  // an error stops the binding.
  QUELT_ASSIGN_OR_RETURN(std::optional<OdmItemRead> read,
                         bind_odm_item(*item, scope.typing_scope(), scope.own_dataset,
                                       scope.row_name(), own_scope, empty_context, scope.findings));
  if (!read) return bound::Unbound{};
  return bound::Odm{std::make_unique<OdmItemRead>(std::move(*read))};
}

// The dispatcher for nested nodes as well as the top one. The id is checked before the node is
// taken, so callers may pass an id straight from the tree; each case then relies on get_if
// matching the kind just tested.
std::expected<BoundDerivation, PlanError> bind_derivation_node(DerivationBindingContext& scope,
                                                               AstNodeId id, std::uint64_t owner) {
  const AstTree& tree = scope.ast();
  if (id >= tree.nodes.size()) return binder_internal();
  const AstNode& node = tree.nodes[id];
  BinderServices& names = scope.names();
  switch (node.kind()) {
    case AstFormKind::Literal: {
      std::optional<OwnedCell> value =
          decode_literal_value(node.get_if<ast::LiteralNode>()->literal);
      if (!value) return binder_internal();
      return bound::Literal{std::move(*value)};
    }
    // Both forms decode to the same SourceExpression and share one path; a node that does not
    // decode is an internal error.
    case AstFormKind::Name:
    case AstFormKind::Source: {
      const std::optional<SourceExpression> source = decode_sourced_node(tree, id);
      if (!source) return binder_internal();
      return bind_source_expression(scope, *source, owner,
                                    render_spec_path(tree.paths, node.place.path));
    }
    case AstFormKind::Expression:
      return bind_expression_node(scope, *node.get_if<ast::ExpressionNode>());
    case AstFormKind::Case:
      return bind_case_node(scope, *node.get_if<ast::CaseNode>(), owner);
    case AstFormKind::Flag:
      return bind_flag_node(scope, id);
    case AstFormKind::FirstAvailable: {
      const std::optional<DecodedCandidates> decoded =
          decode_candidate_list(tree, *node.get_if<ast::FirstAvailableNode>());
      if (!decoded) return binder_internal();
      const std::string path = render_spec_path(tree.paths, node.place.path);
      // Only the column route takes box_name_candidates into account. A candidate list that is the
      // value of a case does not come here in a column scope, since bind_case_value sends it to
      // the row-aware binder.
      if (scope.row_scope()) return bind_candidates_row_aware(scope, *decoded, path, owner);
      return bind_candidates(scope, scope.box_name_candidates, *decoded, path, owner);
    }
    case AstFormKind::Call:
      return bind_call_node(scope, id, owner);
    case AstFormKind::RowFunction:
      return bind_window(scope, id);
    case AstFormKind::Aggregate: {
      const std::size_t before = scope.findings.size();
      const std::optional<ExternalBinding> aggregate = names.decode_aggregate_node(scope, id);
      if (!aggregate) {
        // A refused preparation is reported when it left findings.
        if (scope.findings.size() > before) return bound::Unbound{};
        return binder_internal();
      }
      return names.bind_aggregate(scope, *aggregate);
    }
    case AstFormKind::Odm:
      return bind_odm_node(scope, id);
    case AstFormKind::Function:
      return bind_function_node(scope, *node.get_if<ast::FunctionNode>());
    // A node still in this form has not been through lowering, and there is nothing to bind.
    case AstFormKind::Unlowered:
      return binder_internal();
  }
  return binder_internal();
}

}  // namespace

std::expected<BoundDerivation, PlanError> bind_derivation(DerivationBindingContext& scope,
                                                          AstNodeId node, std::uint64_t owner) {
  // The mark limits the closing step to findings made by this derivation. That step runs once
  // after the whole node is bound, as nested case values go to bind_derivation_node and not
  // through here. It is skipped on a PlanError.
  const std::size_t mark = scope.findings.size();
  auto bound = bind_derivation_node(scope, node, owner);
  if (bound) record_unadmitted_reads(scope, scope.findings, mark);
#ifndef NDEBUG
  // An Unbound derivation is explained by the findings its scope holds.
  if (bound && bound->unbound()) {
    // The check looks at all findings of the scope, not just those since the mark, so one left by
    // an earlier derivation also satisfies it.
    QUELT_CHECK(!scope.findings.empty(), "an unbound derivation leaves a finding");
  }
#endif
  return bound;
}

// The caller must take findings_before ahead of binding the names. With 4 findings at that point
// and 5 on arrival, the result is Unbound even if this function adds none.
std::expected<BoundDerivation, PlanError> finish_expression_binding(DerivationBindingContext& scope,
                                                                    const ast::ExpressionNode& node,
                                                                    std::vector<BoundRead> reads,
                                                                    std::size_t findings_before) {
  const auto* compiled = std::get_if<std::shared_ptr<const BoundExpression>>(&node.compiled);
  if (compiled == nullptr || *compiled == nullptr) return binder_internal();
  const BoundExpression& expression = **compiled;
  const std::string path = render_spec_path(scope.ast().paths, node.path);
  // Runs before the count is compared, so that any finding it adds also prevents the binding. It
  // is called even if a name has already failed.
  project_numeric_findings(scope, expression, reads, path, node.text);
  if (scope.findings.size() != findings_before) return bound::Unbound{};
  // Both this call and the preparation borrow the reads, so they must come before the reads are
  // moved into attach_bound_references.
  ExternalBinding child = scope.names().child_binding_scope(scope, reads);
  // Works on a separate expression, since the compiled one belongs to the tree and is shared as
  // const.
  BoundExpression prepared = prepare_value_expression(scope, expression, reads);
  auto attached = attach_bound_references(std::move(prepared), std::move(reads));
  if (!attached) {
    return std::unexpected(PlanError(plan_error::InvalidNumericBinding{attached.error()}));
  }
  return bound::Expression{std::make_unique<BoundExpression>(std::move(attached->expression)),
                           std::move(attached->operands), child};
}

std::expected<BoundDerivation, PlanError> bind_source_expression(DerivationBindingContext& scope,
                                                                 const SourceExpression& source,
                                                                 std::uint64_t owner,
                                                                 std::string_view path) {
  // Row scopes bind the decoded source directly and are the only ones to use the owner. Column
  // scopes use just its node id, which is lowered again into a SourceBinding.
  if (scope.row_scope()) return bind_row_source_expression(scope, source, owner, path);
  std::expected<SourceBinding, SourceLoweringFailure> lowered =
      lower_source_binding(scope.ast(), source.node);
  if (!lowered) return binder_internal();
  // This is not recursion: the SourceBinding argument selects the other overload. An empty read is
  // not an error and is handed to bound_source_read as it is.
  QUELT_ASSIGN_OR_RETURN(std::optional<SourceRead> read,
                         bind_source_expression(scope, std::move(*lowered), path));
  return bound_source_read(std::move(read));
}

}  // namespace quelt::binder
