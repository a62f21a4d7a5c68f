/*
 * Walks a derivation tree depth first with an explicit stack, appending what it finds to the
 * caller's list in entry order, and classifies row sources in a separate lookup.
 * collect_row_derivation_problems descends only through case entries; expressions, flags and
 * built-in calls are leaves that it checks directly or hands to the supplied services. A refusal
 * stops the walk at once and leaves the problems gathered so far in the list.
 */
#include "core/specification/rows/row_derivation_problems.h"

#include "core/ast/ast_access.h"
#include "core/calls/resolved_call.h"
#include "core/calls/builtin_call_check.h"
#include "core/calls/builtin_argument_types.h"

namespace quelt {

namespace {

// One step of the walk: a node to visit, or the condition of a case entry
// to check before its value is visited.
struct WalkStep {
  // A condition step may carry no node; a visiting step must have one, since the walk dereferences
  // it.
  bool is_condition = false;
  std::optional<AstNodeId> node;
};

void add_call_problems(const ResolvedCall& resolved, std::vector<RowDerivationProblem>& problems) {
  // The first read stands for the whole call; a pad or substring call without reads adds no
  // problem.
  const OperandRead* read = resolved.reads.empty() ? nullptr : &resolved.reads.front();
  if (const auto* pad = std::get_if<PadCall>(&resolved.form); pad && pad->pending && read) {
    problems.push_back(PendingCallProblem{*read, *pad->pending});
  } else if (const auto* substring = std::get_if<SubstringCall>(&resolved.form);
             substring && read) {
    if (const auto* held = std::get_if<Diagnostic>(&substring->operation)) {
      problems.push_back(PendingCallProblem{*read, *held});
    }
  } else if (const auto* verb = std::get_if<TemporalVerbCall>(&resolved.form)) {
    for (Diagnostic& diagnostic : check_builtin_argument_types(*verb)) {
      problems.push_back(std::move(diagnostic));
    }
  }
}

}  // namespace

std::expected<void, RowWalkRefused> collect_row_derivation_problems(
    const AstTree& tree, AstNodeId id, const RowDerivationServices& services,
    std::vector<RowDerivationProblem>& problems) {
  std::vector<WalkStep> stack;
  stack.push_back(WalkStep{false, id});
  while (!stack.empty()) {
    const WalkStep step = stack.back();
    stack.pop_back();
    if (step.is_condition) {
      if (auto problem = services.check_case_entry(tree, step.node)) {
        problems.push_back(*std::move(problem));
      }
      continue;
    }
    const AstNodeId node_id = *step.node;
    const AstNode& node = ast_node(tree, node_id);
    if (const auto* expression = node.get_if<ast::ExpressionNode>()) {
      const ExpressionPolicyViolation* failure = expression->violation();
      // Only Invalid failures are gathered; another kind of violation passes through here without
      // a problem or a refusal.
      if (const auto* invalid = failure ? std::get_if<violation::Invalid>(failure) : nullptr) {
        problems.push_back(ExpressionProblem{render_spec_path(tree.paths, expression->path),
                                             expression->text, *invalid});
      }
    } else if (const auto* case_node = node.get_if<ast::CaseNode>()) {
      // The stack is last in, first out, so entries go on in reverse and each value goes on before
      // its condition. For two entries the steps come off as condition 0, value 0 with all below
      // it, condition 1, value 1.
      for (auto entry = case_node->entries.rbegin(); entry != case_node->entries.rend(); ++entry) {
        stack.push_back(WalkStep{false, entry->value});
        stack.push_back(WalkStep{true, entry->condition});
      }
    } else if (const auto* flag = node.get_if<ast::FlagNode>()) {
      auto compiled = services.compile_predicate_node(tree, flag->condition);
      if (!compiled) return std::unexpected(RowWalkRefused{});
      for (RowDerivationProblem& problem : *compiled) problems.push_back(std::move(problem));
    } else if (node.get_if<ast::CallNode>() != nullptr) {
      CallResolution resolution = check_builtin_call(tree, node_id);
      if (std::holds_alternative<CallFailure>(resolution)) {
        return std::unexpected(RowWalkRefused{});
      }
      if (const auto* resolved = std::get_if<ResolvedCall>(&resolution)) {
        add_call_problems(*resolved, problems);
      }
    }
  }
  return {};
}

std::optional<RowSourceKind> row_source_kind(const AstTree& tree, AstNodeId id) {
  const AstNode& node = ast_node(tree, id);
  if (node.get_if<ast::OdmNode>() != nullptr) return RowSourceKind{"odm", id, false};
  const auto* aggregate = node.get_if<ast::AggregateNode>();
  if (aggregate == nullptr) return std::nullopt;
  bool plain = false;
  if (aggregate->key_selector == KeySelector::Names) {
    const auto* value = ast_node(tree, aggregate->value).get_if<ast::ExpressionNode>();
    if (value != nullptr && !value->failed() && value->wholesale.empty()) {
      // One dotted name is enough to clear the flag; a value that reads no names stays plain.
      plain = true;
      for (const std::string& name : value->names) {
        if (name.find('.') != std::string::npos) plain = false;
      }
    }
  }
  return RowSourceKind{"aggregate", id, plain};
}

}  // namespace quelt
