#include "core/specification/binder/call_binding.h"

#include <string>
#include <utility>

#include "core/ast/literal_decoding.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/specification/binder/column_overrides.h"
#include "core/specification/binder/derivation_binder.h"
#include "core/specification/binder/name_resolution.h"
#include "core/specification/binder/row_source_expression.h"
#include "core/specification/binder/source_visibility.h"

namespace quelt::binder {
namespace {

std::unexpected<PlanError> call_internal() {
  return std::unexpected(PlanError(plan_error::Internal{}));
}

// Whether a finding is a generic unknown-name finding that a call's own
// finding for the argument replaces.
bool replaced_by_call_finding(const FindingCause& finding, bool qualified) {
  if (std::holds_alternative<finding_cause::UnknownReference>(finding)) return true;
  if (const auto* output = std::get_if<finding_cause::OutputReference>(&finding)) {
    return std::holds_alternative<output_reference_finding::UnknownField>(output->finding);
  }
  if (const auto* reference = std::get_if<finding_cause::QualifiedReference>(&finding)) {
    return qualified && std::holds_alternative<reference_finding::UnknownField>(reference->finding);
  }
  return false;
}

KindIndex argument_kind(const DerivationBindingContext& scope, KindRule rule, const BoundDerivation& bound,
                        std::string_view name) {
  switch (rule) {
    case KindRule::None:
    case KindRule::WholeCall:
      return kUnknownKind;
    case KindRule::RowOnly:
      if (!scope.row_scope()) return kUnknownKind;
      return typing_scope_kind(scope.typing_scope(), name);
    case KindRule::Declared:
      return typing_scope_kind(scope.typing_scope(), name);
    case KindRule::Dotted:
      return dotted_name_kind(scope, name);
    case KindRule::Source:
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

std::string candidate_path(std::string_view path, std::size_t position) {
  return std::string(path) + ".sources[" + std::to_string(position) + "]";
}

}  // namespace

CallFamily call_family_of(CallOperation operation) {
  switch (operation) {
    case CallOperation::Greatest:
    case CallOperation::Least:
      return CallFamily::GreatestLeast;
    case CallOperation::Mapping:
    case CallOperation::Cut:
      return CallFamily::MappingCut;
    case CallOperation::StrPad:
      return CallFamily::StrPad;
    case CallOperation::StrSubstr:
    case CallOperation::StrLength:
      return CallFamily::SubstrLength;
    case CallOperation::StrExtract:
    case CallOperation::StrReplace:
      return CallFamily::ExtractReplace;
    case CallOperation::StrTemplate:
      return CallFamily::Template;
    case CallOperation::StrCase:
      return CallFamily::StrCase;
    case CallOperation::RoundHalfAwayFromZero:
      return CallFamily::Rounding;
    case CallOperation::StrDecimal:
      return CallFamily::StrDecimal;
    case CallOperation::Impute:
    case CallOperation::Precision:
    case CallOperation::ImputationFlag:
    case CallOperation::ToDate:
    case CallOperation::DateText:
      return CallFamily::Imputation;
    case CallOperation::Diff:
    case CallOperation::StudyDay:
    case CallOperation::ToEpochDay:
    case CallOperation::Dtc:
    case CallOperation::TimeOfDay:
    case CallOperation::Shift:
    case CallOperation::DurationValue:
    case CallOperation::DurationText:
      return CallFamily::Temporal;
  }
  internal_error("a call operation has its family");
}

KindRule kind_rule_of(CallFamily family) {
  switch (family) {
    case CallFamily::GreatestLeast:
      return KindRule::WholeCall;
    case CallFamily::MappingCut:
      return KindRule::Dotted;
    case CallFamily::StrPad:
    case CallFamily::Rounding:
    case CallFamily::Imputation:
      return KindRule::None;
    case CallFamily::SubstrLength:
    case CallFamily::ExtractReplace:
    case CallFamily::Template:
      return KindRule::Declared;
    case CallFamily::StrCase:
      return KindRule::RowOnly;
    case CallFamily::StrDecimal:
    case CallFamily::Temporal:
      return KindRule::Source;
  }
  internal_error("a call family has its kind rule");
}

std::expected<BoundDerivation, PlanError> bind_call_node(DerivationBindingContext& scope, AstNodeId node,
                                                         std::uint64_t owner) {
  BinderServices& names = scope.names();
  const std::optional<CheckedCall> call = names.check_builtin_call(scope.ast(), node);
  if (!call) return call_internal();
  const std::size_t before = scope.findings.size();
  const bool template_form = call->family == CallFamily::Template;
  if (template_form && call->outcome_failure) {
    scope.findings.push_back(finding_cause::Scalar{*call->outcome_failure});
    return bound::Unbound{};
  }
  const KindRule rule = kind_rule_of(call->family);
  std::vector<BoundArgument> arguments;
  std::vector<std::string> argument_names;
  for (std::size_t position = 0; position < call->arguments.size(); ++position) {
    const CheckedArgument& argument = call->arguments[position];
    const std::size_t argument_before = scope.findings.size();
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
            names.decode_sourced_node(scope.ast(), argument.node);
        if (!source) return call_internal();
        name = source->variable;
        value = bind_source_expression(scope, *source, owner, argument.path);
        break;
      }
    }
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->unbound()) {
      if (!template_form && !call->carries_outcome) continue;
      std::optional<CallIdentifierFinding> own = names.call_identifier_finding(*call, position);
      if (!own || (!own->qualified && name.find('.') != std::string::npos)) continue;
      for (std::size_t i = argument_before; i < scope.findings.size(); ++i) {
        if (replaced_by_call_finding(scope.findings[i], own->qualified)) {
          scope.findings[i] = own->finding;
        }
      }
      continue;
    }
    const KindIndex kind = argument_kind(scope, rule, *value, name);
    if (kind != kUnknownKind) {
      if (std::optional<FindingCause> finding = names.check_argument_kind(*call, position, kind)) {
        scope.findings.push_back(std::move(*finding));
      }
    }
    argument_names.push_back(std::move(name));
    arguments.push_back(BoundArgument{std::move(*value), argument.path, owner});
  }
  bool outcome_failed = false;
  if (call->carries_outcome && call->outcome_failure) {
    scope.findings.push_back(finding_cause::Scalar{*call->outcome_failure});
    outcome_failed = true;
  }
  if (rule == KindRule::WholeCall) {
    if (std::optional<FindingCause> finding = names.check_call_arguments(*call, argument_names)) {
      scope.findings.push_back(std::move(*finding));
    }
  }
  if (template_form || rule == KindRule::WholeCall) {
    if (scope.findings.size() != before) return bound::Unbound{};
  } else if (outcome_failed) {
    return bound::Unbound{};
  }
  return names.build_bound_call(*call, std::move(arguments));
}

std::expected<BoundDerivation, PlanError> bind_function_node(DerivationBindingContext& scope,
                                                             const ast::FunctionNode& call) {
  if (!scope.project_functions) return call_internal();
  ProjectCallMode mode = ProjectCallMode::Row;
  if (!scope.row_scope()) {
    mode = scope.bind_named_values || scope.box_name_candidates ? ProjectCallMode::ColumnNamed
                                                                : ProjectCallMode::ColumnPlain;
  }
  BinderServices& names = scope.names();
  ProjectCallOutcome outcome = names.bind_project_call(scope, call, mode);
  if (auto* bound = std::get_if<project_call::Bound>(&outcome)) {
    scope.reads.insert(scope.reads.end(), bound->reads.begin(), bound->reads.end());
    return bound::External{bound->call};
  }
  if (const auto* failure = std::get_if<project_call::CatalogFailure>(&outcome)) {
    return std::unexpected(PlanError(plan_error::Catalog{failure->kind}));
  }
  auto* findings = std::get_if<project_call::Findings>(&outcome);
  if (findings == nullptr) return call_internal();
  QUELT_ASSIGN_OR_RETURN(
      std::vector<FindingCause> causes,
      names.convert_function_findings(std::move(findings->findings), call, scope));
  const std::size_t first = scope.findings.size();
  for (FindingCause& cause : causes) scope.findings.push_back(std::move(cause));
  refine_output_references(scope, first);
  return bound::Unbound{};
}

std::optional<DecodedCandidates> decode_candidate_list(BinderServices& services,
                                                       const AstTree& tree,
                                                       const ast::FirstAvailableNode& node) {
  DecodedCandidates decoded;
  decoded.sources.reserve(node.sources.size());
  for (const AstNodeId source : node.sources) {
    std::optional<SourceExpression> record = services.decode_sourced_node(tree, source);
    if (!record) return std::nullopt;
    decoded.sources.push_back(std::move(*record));
  }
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
    if (bound.unbound()) continue;
    list->candidates.push_back(bound::Candidate{std::move(source_path), std::move(bound)});
  }
  if (scope.findings.size() != before) return bound::Unbound{};
  list->missing = candidates.missing;
  return bound::Candidates{std::move(list)};
}

std::expected<BoundDerivation, PlanError> bind_candidates(DerivationBindingContext& scope,
                                                          bool box_name_candidates,
                                                          const DecodedCandidates& candidates,
                                                          std::string_view path,
                                                          std::uint64_t owner) {
  auto list = std::make_unique<bound::CandidateList>();
  for (std::size_t position = 0; position < candidates.sources.size(); ++position) {
    std::string source_path = candidate_path(path, position);
    QUELT_ASSIGN_OR_RETURN(BoundDerivation bound,
                           scope.names().bind_source_expression(scope, candidates.sources[position],
                                                                owner, source_path));
    if (bound.unbound()) continue;
    if (auto* name = std::get_if<bound::NameText>(&bound);
        name != nullptr && !box_name_candidates) {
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
