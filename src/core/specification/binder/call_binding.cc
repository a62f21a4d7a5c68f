/*
 * Binds built-in calls, project function calls and first_available lists into derivations. User
 * mistakes are appended to the scope's findings and give Unbound, while broken expectations and
 * failed services come back as a PlanError that stops the binding. bind_call_node compares the
 * findings count before and after its work, so the order in which findings are pushed and counted
 * matters. First_available lists go through decode_candidate_list and then one of two binders,
 * which differ in whether a finding discards the whole list.
 */
#include "core/specification/binder/call_binding.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <utility>

#include "core/ast/literal_decoding.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/calls/builtin_operand_kind.h"
#include "core/calls/operand_kind.h"
#include "core/specification/binder/builtin_call_binding.h"
#include "core/specification/binder/column_overrides.h"
#include "core/specification/binder/derivation_binder.h"
#include "core/specification/binder/name_resolution.h"
#include "core/specification/binder/row_source_expression.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/finding_cause.h"

namespace quelt::binder {
namespace {

// For states that earlier stages should have ruled out. It travels as an error, not a finding, so
// it is not reported as a mistake in the specification.
std::unexpected<PlanError> call_internal() {
  return std::unexpected(PlanError(plan_error::Internal{}));
}

// Whether a finding is a generic unknown-name finding that a call's own
// finding for a bare argument name replaces. Qualified names keep their own
// findings, which say more.
bool replaced_by_call_finding(const FindingCause& finding) {
  if (std::holds_alternative<finding_cause::UnknownReference>(finding)) return true;
  // Other output reference findings say more than that the name is unknown, so they are kept.
  if (const auto* output = std::get_if<finding_cause::OutputReference>(&finding)) {
    return std::holds_alternative<output_reference_finding::UnknownField>(output->finding);
  }
  return false;
}

// kUnknownKind means that nothing is known, and bind_call_node then skips the operand check.
KindIndex argument_kind(const DerivationBindingContext& scope, KindRule rule, const BoundDerivation& bound,
                        std::string_view name) {
  switch (rule) {
    case KindRule::None:
      return kUnknownKind;
    case KindRule::RowOnly:
      if (!scope.row_scope()) return kUnknownKind;
      return typing_scope_kind(scope.typing_scope(), name);
    case KindRule::Declared:
      return typing_scope_kind(scope.typing_scope(), name);
    case KindRule::Dotted:
      return dotted_name_kind(scope, name);
    case KindRule::Source:
    case KindRule::WholeCall:
      // A column that was read directly takes its kind from its source. An index out of range, a
      // source whose base failed, or a derivation that is no source column falls back to the name
      // tables. WholeCall finds kinds the same way as Source; only the caller treats it
      // differently.
      if (const auto* column = std::get_if<bound::SourceColumn>(&bound)) {
        if (column->source < scope.bound_sources.size() &&
            scope.bound_sources[column->source].base != SourceBase::Failed) {
          return source_column_kind(scope.column_kinds, scope.bound_sources[column->source],
                                    scope.inputs, column->column);
        }
      }
      return typing_scope_kind(scope.typing_scope(), name);
  }
  return kUnknownKind;
}

// A code that matches no operand kind becomes Unknown instead of raising an error.
OperandKind operand_kind_of_index(KindIndex kind) {
  return operand_kind_from_code(kind).value_or(OperandKind::Unknown);
}

void push_call_diagnostic(DerivationBindingContext& scope, Diagnostic diagnostic) {
  scope.findings.push_back(finding_cause::Scalar{std::move(diagnostic)});
}

// Positions count from zero: path "x" with position 2 gives "x.sources[2]".
std::string candidate_path(std::string_view path, std::size_t position) {
  return std::string(path) + ".sources[" + std::to_string(position) + "]";
}

}  // namespace

// The macro keeps only the rule column of each row in the family list. The table is indexed by the
// enum's value, so the rows must stand in enumerator order and each rule must name a KindRule
// enumerator.
KindRule kind_rule_of(BuiltinFamily family) {
#define QUELT_FAMILY_KIND_RULE(family, node, node_code, plan_node, plan_code, payload, \
                               payload_code, kernel, rule, ...)                        \
  KindRule::rule,
  static constexpr KindRule kRules[] = {QUELT_BUILTIN_FAMILIES(QUELT_FAMILY_KIND_RULE)};
#undef QUELT_FAMILY_KIND_RULE
  const auto code = static_cast<std::size_t>(family);
  // Guards the array access against a family value beyond the table.
  if (code >= std::size(kRules)) internal_error("a call family has its kind rule");
  return kRules[code];
}

std::expected<BoundDerivation, PlanError> bind_call_node(DerivationBindingContext& scope, AstNodeId node,
                                                         std::uint64_t owner) {
  std::optional<CheckedCall> call = check_call_node(scope.ast(), node);
  if (!call) return call_internal();
  // Any growth past this count by the end means the call has a finding and must not be assembled.
  const std::size_t before = scope.findings.size();
  // A refused template leaves nothing to bind its placeholders against.
  if (call->family == BuiltinFamily::Template && !call->failures.empty()) {
    for (Diagnostic& failure : call->failures) push_call_diagnostic(scope, std::move(failure));
    return bound::Unbound{};
  }
  const KindRule rule = kind_rule_of(call->family);
  std::vector<BoundArgument> arguments;
  std::vector<OperandKind> argument_kinds;
  // Tracked apart from the findings count, so an unbound argument blocks assembly even if it added
  // no finding.
  bool argument_unbound = false;
  for (std::size_t position = 0; position < call->arguments.size(); ++position) {
    const CheckedArgument& argument = call->arguments[position];
    // Marks where this argument's findings start, so the replacement below cannot touch those of
    // earlier arguments.
    const std::size_t argument_before = scope.findings.size();
    // Stays empty for a literal; for the other kinds it feeds the dot test and the kind lookup.
    std::string name;
    std::expected<BoundDerivation, PlanError> value = bound::Unbound{};
    switch (argument.kind) {
      case ArgumentKind::Name:
        name = argument.name;
        value = bind_identifier(scope, name, argument.path);
        break;
      case ArgumentKind::Literal:
        if (!argument.literal) return call_internal();
        value = bound::Literal{*argument.literal};
        break;
      case ArgumentKind::Node: {
        const std::optional<SourceExpression> source =
            decode_sourced_node(scope.ast(), argument.node);
        if (!source) return call_internal();
        name = source->variable;
        value = bind_source_expression(scope, *source, owner, argument.path);
        break;
      }
    }
    // An error ends the whole call at once, unlike an unbound argument, after which the remaining
    // arguments are still bound and reported.
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->unbound()) {
      argument_unbound = true;
      // A placeholder keeps this list aligned with the argument positions for the check after the
      // loop.
      argument_kinds.push_back(OperandKind::Unknown);
      // Without a record there is no call finding to ask for, and a dotted name such as "a.b"
      // keeps the finding it already has.
      if (!call->resolved || name.find('.') != std::string::npos) continue;
      std::optional<Diagnostic> own = unknown_call_source_diagnostic(*call->resolved, position);
      if (!own) continue;
      for (std::size_t i = argument_before; i < scope.findings.size(); ++i) {
        if (replaced_by_call_finding(scope.findings[i])) {
          // Replacing in place keeps the order of findings and adds no second report for the same
          // name.
          scope.findings[i] = finding_cause::Scalar{*own};
        }
      }
      continue;
    }
    // A literal has no name to look up, so its kind stays unknown and the operand check is
    // skipped.
    const KindIndex kind = argument.kind == ArgumentKind::Literal
                               ? kUnknownKind
                               : argument_kind(scope, rule, *value, name);
    argument_kinds.push_back(operand_kind_of_index(kind));
    // WholeCall families are left out because their kinds are compared with each other once all
    // are known.
    if (call->resolved && rule != KindRule::WholeCall && kind != kUnknownKind) {
      if (std::optional<Diagnostic> refused =
              check_builtin_operand_kind(*call->resolved, position, operand_kind_of_index(kind))) {
        push_call_diagnostic(scope, *std::move(refused));
      }
    }
    // Unbound arguments never get here, so this list can be shorter than the call's. That does no
    // harm, as argument_unbound then prevents assembly.
    arguments.push_back(BoundArgument{std::move(*value), argument.path, owner});
  }
  // Declaration failures follow the argument findings. Only a refused template reports them first,
  // since it returns before the loop.
  for (Diagnostic& failure : call->failures) push_call_diagnostic(scope, std::move(failure));
  // Both checks need the record, which a refused call does not have.
  if (call->resolved) {
    if (std::optional<Diagnostic> incomparable =
            check_extreme_call_kinds(*call->resolved, argument_kinds)) {
      push_call_diagnostic(scope, *std::move(incomparable));
    }
    for (Diagnostic& literal : check_temporal_integer_literals(*call->resolved)) {
      push_call_diagnostic(scope, std::move(literal));
    }
  }
  // Must come after the last push, or a call with a finding from the whole-call checks would still
  // be assembled.
  if (argument_unbound || scope.findings.size() != before) return bound::Unbound{};
  std::optional<AssembledCall> assembled = assemble_builtin_call(*call, std::move(arguments));
  // The lowering gives each family the operands its check reads, so a checked
  // call always assembles.
  if (!assembled) return call_internal();
  return bound::Call{std::make_unique<AssembledCall>(*std::move(assembled))};
}

std::expected<BoundDerivation, PlanError> bind_function_node(DerivationBindingContext& scope,
                                                             const ast::FunctionNode& call) {
  if (!scope.project_functions) return call_internal();
  // A row scope always uses Row. In a column scope, either of the two flags is enough to choose
  // ColumnNamed.
  ProjectCallMode mode = ProjectCallMode::Row;
  if (!scope.row_scope()) {
    mode = scope.bind_named_values || scope.box_name_candidates ? ProjectCallMode::ColumnNamed
                                                                : ProjectCallMode::ColumnPlain;
  }
  BinderServices& names = scope.names();
  ProjectCallOutcome outcome = names.bind_project_call(scope, call, mode);
  if (auto* bound = std::get_if<project_call::Bound>(&outcome)) {
    // Reads are added only for a bound call, so a refused one leaves no reads behind here.
    scope.reads.insert(scope.reads.end(), bound->reads.begin(), bound->reads.end());
    return bound::External{bound->call};
  }
  if (const auto* failure = std::get_if<project_call::CatalogFailure>(&outcome)) {
    // A catalog failure is no mistake in the call, so it goes back as an error and adds no
    // finding.
    return std::unexpected(PlanError(plan_error::Catalog{failure->kind}));
  }
  auto* findings = std::get_if<project_call::Findings>(&outcome);
  if (findings == nullptr) return call_internal();
  QUELT_ASSIGN_OR_RETURN(
      std::vector<FindingCause> causes,
      names.convert_function_findings(std::move(findings->findings), call, scope));
  // Taken after the conversion and before the pushes, so the refinement starts at the causes of
  // this call.
  const std::size_t first = scope.findings.size();
  for (FindingCause& cause : causes) scope.findings.push_back(std::move(cause));
  refine_output_references(scope, first);
  return bound::Unbound{};
}

// Decoding is all or nothing: one bad source gives none, so positions in the result match those in
// the node.
std::optional<DecodedCandidates> decode_candidate_list(const AstTree& tree,
                                                       const ast::FirstAvailableNode& node) {
  DecodedCandidates decoded;
  decoded.sources.reserve(node.sources.size());
  for (const AstNodeId source : node.sources) {
    std::optional<SourceExpression> record = decode_sourced_node(tree, source);
    if (!record) return std::nullopt;
    decoded.sources.push_back(std::move(*record));
  }
  // An absent default is valid and leaves missing empty; one that is present but does not decode
  // refuses the list.
  if (node.default_value.present()) {
    decoded.missing = decode_literal_value(node.default_value);
    if (!decoded.missing) return std::nullopt;
  }
  return decoded;
}

std::expected<BoundDerivation, PlanError> bind_candidates_row_aware(
    DerivationBindingContext& scope, const DecodedCandidates& candidates, std::string_view path,
    std::uint64_t owner) {
  const std::size_t before = scope.findings.size();
  auto list = std::make_unique<bound::CandidateList>();
  for (std::size_t position = 0; position < candidates.sources.size(); ++position) {
    std::string source_path = candidate_path(path, position);
    QUELT_ASSIGN_OR_RETURN(
        BoundDerivation bound,
        bind_row_source_expression(scope, candidates.sources[position], owner, source_path));
    // The loop goes on so that later sources are checked too. If the second of three adds a
    // finding, the third is still bound and can add its own before the list is given up.
    if (bound.unbound()) continue;
    list->candidates.push_back(bound::Candidate{std::move(source_path), std::move(bound)});
  }
  // An unbound candidate that added no finding is simply left out, and the rest of the list
  // stands.
  if (scope.findings.size() != before) return bound::Unbound{};
  list->missing = candidates.missing;
  return bound::Candidates{std::move(list)};
}

// Findings do not decide the result here: the list is returned even when candidates were dropped,
// and it may be empty.
std::expected<BoundDerivation, PlanError> bind_candidates(DerivationBindingContext& scope,
                                                          bool box_name_candidates,
                                                          const DecodedCandidates& candidates,
                                                          std::string_view path,
                                                          std::uint64_t owner) {
  auto list = std::make_unique<bound::CandidateList>();
  for (std::size_t position = 0; position < candidates.sources.size(); ++position) {
    std::string source_path = candidate_path(path, position);
    QUELT_ASSIGN_OR_RETURN(BoundDerivation bound,
                           bind_source_expression(scope, candidates.sources[position], owner,
                                                  source_path));
    // The paths keep the original positions: if the second of three sources is dropped, the kept
    // ones still end in ".sources[0]" and ".sources[2]".
    if (bound.unbound()) continue;
    if (auto* name = std::get_if<bound::NameText>(&bound);
        name != nullptr && !box_name_candidates) {
      // The name itself, not the derivation around it, goes into the candidate; with
      // box_name_candidates set, the whole derivation does.
      bound::NameText kept = std::move(*name);
      list->candidates.push_back(bound::Candidate{std::move(source_path), std::move(kept)});
      continue;
    }
    list->candidates.push_back(bound::Candidate{std::move(source_path), std::move(bound)});
  }
  list->missing = candidates.missing;
  return bound::Candidates{std::move(list)};
}

}  // namespace quelt::binder
