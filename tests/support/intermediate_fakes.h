// Stand-ins for the services the planning and binding of intermediates and
// aggregates reach before their own subsystems exist: the binder's
// recursive step for key expressions, the lookup declaration checks, the
// binder of joined reads, and subtree check services that pass every node.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/ast/ast_access.h"
#include "core/ast/specification.h"
#include "core/ast/subtree_check.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/case_predicates/joined_reads.h"
#include "core/specification/intermediates/intermediate_order.h"
#include "core/specification/intermediate_derivations/intermediate_binding.h"
#include "core/specification/intermediates/key_operand.h"
#include "core/specification/pairs/pair_expressions.h"

namespace quelt::testing {

// Binds every key expression to one reference read per name it is asked
// about, or reports it (a finding at the path) when told to, or fails.
class FakeKeyExpressionBinder final : public KeyExpressionBinder {
 public:
  std::optional<BoundDerivation> bound;  // the answer; none reports
  std::optional<PlanError> error;
  // Reports without recording a finding.
  bool silent = false;
  std::vector<std::string> asked;

  std::expected<std::optional<BoundDerivation>, PlanError> bind_derivation(
      AstNodeId, std::string_view spec_path, const TypingScope&,
      std::vector<FindingCause>& findings) override {
    asked.emplace_back(spec_path);
    if (error) return std::unexpected(*error);
    if (!bound && !silent) {
      findings.push_back(finding_cause::UnknownReference{std::string(spec_path), "?"});
    }
    return bound;
  }
};

// Answers every joined read with one result, recording the names asked.
class FakeJoinedReferenceBinder final : public JoinedReferenceBinder {
 public:
  JoinedReadResult answer = joined_read::Bound{};
  std::vector<std::string> asked;

  JoinedReadResult bind_joined_reference(std::string_view name) override {
    asked.emplace_back(name);
    return answer;
  }
};

// The binder as a pair relation reaches it: binds every expression, or
// reports the nodes listed in `unknown` with the binder's unknown-name
// finding (wrapped as Withheld when `withhold`); binds every pair filter,
// or reports it with one finding when `filter_reports`.
class FakePairExpressionBinder final : public PairExpressionBinder {
 public:
  std::map<AstNodeId, std::string> unknown;
  bool withhold = false;
  bool filter_reports = false;
  struct Asked {
    AstNodeId node = 0;
    std::uint64_t column = 0;
    std::vector<std::uint64_t> visible;
  };
  std::vector<Asked> asked;

  std::expected<std::shared_ptr<const binder::BoundDerivation>, PlanError> bind_derivation(
      const PairExpressionRequest& request, std::vector<FindingCause>& findings) override {
    asked.push_back(Asked{request.node, request.column,
                          {request.visible.begin(), request.visible.end()}});
    const auto name = unknown.find(request.node);
    if (name == unknown.end()) return std::make_shared<const binder::BoundDerivation>();
    FindingCause finding = finding_cause::UnknownReference{"expr." + name->second, name->second};
    findings.push_back(withhold ? withheld_finding(std::move(finding)) : std::move(finding));
    return nullptr;
  }
  std::expected<std::shared_ptr<const BoundExpression>, PlanError> bind_pair_filter(
      const std::shared_ptr<const BoundExpression>& predicate, std::string_view pair_id,
      const PairRecordScope&, std::vector<FindingCause>& findings) override {
    if (!filter_reports) return predicate;
    findings.push_back(finding_cause::UnknownReference{"filter", std::string(pair_id)});
    return nullptr;
  }
  Diagnostic expression_failure_diagnostic(const ExpressionPolicyViolation&,
                                           std::string_view spec_path,
                                           std::string_view text) override {
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ExpressionInvalid, spec_path);
    diagnostic.with("expr", JsonValue::string(std::string(text)));
    return diagnostic;
  }
};

// Binds an intermediate's derivations by appending one field per
// derivation (its declared type, str when untyped) and reading as current
// every "<input>.<field>" of an input that is not the donor. Reports the
// ids in `reported` with one unknown name, and binds no plan, silently, for
// the ids in `unbound` (an intermediate they may read failed).
class FakeIntermediateDerivationBinder final : public IntermediateDerivationBinder {
 public:
  std::set<std::string> reported;
  std::set<std::string> unbound;

  std::expected<DerivationBindingResult, PlanError> bind_intermediate_derivations(
      const DerivationBindingRequest& request, std::vector<FindingCause>& findings) override {
    if (request.plan.derivations.empty()) return DerivationBindingResult{};
    DerivationBindingResult result;
    result.fields.emplace(request.donor_fields.begin(), request.donor_fields.end());
    auto plan = std::make_shared<DerivedIntermediatePlan>();
    plan->donor_field_count = request.donor_fields.size();
    for (const IntermediateDerivationEntry& derivation : request.plan.derivations) {
      const auto type = static_cast<std::uint8_t>(derivation.type);
      result.fields->push_back(IntermediateField{derivation.name, type == 5 ? std::uint8_t{0} : type});
      for (const std::string& read : derivation.reads) {
        const std::size_t dot = read.find('.');
        if (dot == std::string::npos || read.substr(0, dot) == request.donor_name) continue;
        for (std::uint64_t input = 0; input < request.inputs.size(); ++input) {
          if (request.inputs[input].name != read.substr(0, dot)) continue;
          const std::uint64_t slot =
              input == request.base_input ? 0 : input + (input < request.base_input ? 1 : 0);
          plan->current_reads.push_back(CurrentRowRead{slot, 0, read});
        }
      }
    }
    if (reported.contains(request.plan.id)) {
      findings.push_back(finding_cause::UnknownReference{request.plan.spec_path, "NOPE.X"});
      return result;
    }
    if (unbound.contains(request.plan.id)) return result;
    result.plan = std::move(plan);
    return result;
  }
};

// Binds every filter, reading the current row when its id is in
// `correlated`; reports the ids in `reported` with an unknown name read as
// `reported_name`.
class FakeRelationPredicateBinder final : public RelationPredicateBinder {
 public:
  std::set<std::string> correlated;
  std::set<std::string> reported;
  std::string reported_name = "NOPE";
  std::vector<bool> report_types;

  std::expected<std::optional<BoundLookupFilter>, PlanError> bind_relation_predicate(
      const std::shared_ptr<const BoundExpression>& predicate,
      const RelationPredicateRequest& request, std::vector<FindingCause>& findings) override {
    report_types.push_back(request.report_types);
    const std::string id(request.id);
    if (reported.contains(id)) {
      findings.push_back(
          finding_cause::UnknownReference{std::string(request.spec_path), reported_name});
      return std::nullopt;
    }
    BoundLookupFilter filter{predicate, std::string(request.spec_path), correlated.contains(id), {}};
    if (filter.reads_current) filter.reads.push_back(CurrentRowRead{0, 0, "USUBJID"});
    return filter;
  }
};

class PassingSubtreeServices final : public SubtreeCheckServices {
 public:
  std::optional<SpecError> bind_reference_node(const AstTree&, AstNodeId) override {
    return std::nullopt;
  }
  std::optional<SpecError> compile_predicate_node(const AstTree&, AstNodeId) override {
    return std::nullopt;
  }
  std::optional<CallCheckFailure> check_builtin_call(const AstTree&, AstNodeId) override {
    return std::nullopt;
  }
  std::optional<SpecError> check_aggregate_node(const AstTree&, AstNodeId,
                                                const SubtreeCheckContext&) override {
    return std::nullopt;
  }
  std::optional<SpecError> check_window_limits(const AstTree&, AstNodeId) override {
    return std::nullopt;
  }
  std::optional<SpecError> resolve_odm_reference(const AstTree&, AstNodeId) override {
    return std::nullopt;
  }
};

// A subtree check context over the specification's intermediates.
inline SubtreeCheckContext passing_subtree_context(PassingSubtreeServices& services,
                                                   const Specification& specification) {
  SubtreeCheckContext context;
  context.services = &services;
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    context.intermediates.push_back(
        KnownIntermediate{intermediate.id.text, intermediate.inner_join.has_value()});
  }
  return context;
}

}  // namespace quelt::testing
