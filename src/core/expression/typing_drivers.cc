/*
 * Types one bound expression against a scope and gathers what does not fit. Each public driver
 * wraps its own kind of scope in an adapter that answers type_of, then calls
 * collect_scope_type_findings, which chooses the check by binding mode. Predicates and values are
 * walked from the tree root, while aggregates get a flat pass over the reductions and then over
 * the row identifiers. All of them append to one vector, so the order of the steps is the order of
 * the findings.
 */
#include "core/expression/typing_drivers.h"

#include <set>
#include <string>

#include "core/expression/bound_expression.h"
#include "core/expression/expression_typing.h"

namespace quelt {

namespace {

// An empty type means the scope cannot tell, and that gives false: an unknown name raises no
// finding.
bool is_known_non_numeric(std::optional<ValueType> type) {
  return type && !is_numeric_value_type(*type);
}

// A reducer not listed counts as numeric, so a new one that accepts other types must be added to
// the cases.
bool is_numeric_reducer(Reducer reducer) {
  switch (reducer) {
    case Reducer::Min:
    case Reducer::Max:
    case Reducer::Only:
    case Reducer::Count:
    case Reducer::StrJoin:
      return false;
    default:
      return true;
  }
}

void check_aggregate_expression(const BoundExpression& bound, const ValueTypeScope& scope,
                                bool qualified_names, std::vector<TypeFinding>& findings) {
  // When the whole expression is one reduction, no arithmetic reads its result, so its result type
  // is not checked; its argument still is.
  const bool single_reduction = bound.root_reduction.has_value();
  // Reduction texts already reported as AggregateNumericOperand.
  std::set<std::string, std::less<>> reported;
  // Keyed by text alone: a reduction written twice with the same text is reported once, with the
  // type given first.
  const auto report_operand = [&](ValueType type, const std::string& text) {
    if (reported.insert(text).second) {
      findings.emplace_back(std::in_place_type<type_finding::AggregateNumericOperand>, type, text);
    }
  };

  for (const AdmittedReduction& reduction : bound.reductions) {
    if (const auto* column = std::get_if<reduction_argument::Column>(&reduction.argument)) {
      // With the flag set, a column such as "t.price" gets no type and so no finding; without it,
      // the full dotted name goes to the scope.
      const bool skipped = qualified_names && column->name.find('.') != std::string::npos;
      const std::optional<ValueType> type = skipped ? std::nullopt : scope.type_of(column->name);
      if (is_known_non_numeric(type)) {
        // This holds for a lone reduction too: Sum over a Str column gives ReducerInputType with
        // Sum, Str and the column name.
        if (is_numeric_reducer(reduction.reducer)) {
          findings.emplace_back(std::in_place_type<type_finding::ReducerInputType>,
                                reduction.reducer, *type, column->name);
        } else if (reduction.reducer != Reducer::Count && reduction.reducer != Reducer::StrJoin &&
                   !single_reduction) {
          // Reached by Min, Max and Only, whose result is taken to have the column's type. StrJoin
          // is left out because reporting the column's type here would make the set drop the Str
          // report below.
          report_operand(*type, reduction.text);
        }
      }
    } else if (std::holds_alternative<reduction_argument::Expression>(reduction.argument)) {
      // Names inside an argument expression must be numeric whatever the reducer, Count included.
      // The set is not used, so two reductions that read the same bad name each report it.
      for (const std::string_view name : collect_identifier_names(bound, reduction.argument_node)) {
        const std::optional<ValueType> type = scope.type_of(name);
        if (is_known_non_numeric(type)) {
          findings.emplace_back(std::in_place_type<type_finding::NumericInputType>, *type,
                                std::string(name));
        }
      }
    }
    // A STR_JOIN yields text, which the arithmetic around it cannot read.
    if (!single_reduction && reduction.reducer == Reducer::StrJoin) {
      report_operand(ValueType::Str, reduction.text);
    }
  }

  if (single_reduction) return;
  // These names bypass the set of reported texts, which covers reductions only.
  for (const std::string& name : bound.row_identifiers) {
    const std::optional<ValueType> type = scope.type_of(name);
    if (is_known_non_numeric(type)) {
      findings.emplace_back(std::in_place_type<type_finding::AggregateNumericOperand>, *type, name);
    }
  }
}

}  // namespace

std::vector<TypeFinding> collect_scope_type_findings(const BoundExpression& bound,
                                                     const ValueTypeScope& scope,
                                                     bool qualified_names) {
  std::vector<TypeFinding> findings;
  switch (bound.mode) {
    case BindingMode::Predicate: {
      TypeCheckContext context(bound, scope, findings);
      check_predicate_operands(context, bound.tree.root);
      break;
    }
    case BindingMode::Value: {
      TypeCheckContext context(bound, scope, findings);
      check_value_operands(context, bound.tree.root, false);
      break;
    }
    case BindingMode::Aggregate:
      // Only this mode reads qualified_names; the two walks ignore it.
      check_aggregate_expression(bound, scope, qualified_names, findings);
      break;
  }
  return findings;
}

std::vector<TypeFinding> collect_type_findings_for_drivers(const BoundExpression& bound,
                                                           const TypingScope& scope,
                                                           bool qualified_names) {
  // The adapter is a temporary that lives until the call returns. The findings own their strings
  // and routes, so none of them refers back to it.
  return collect_scope_type_findings(bound, DriverTypeScope(scope), qualified_names);
}

std::vector<TypeFinding> collect_type_findings_for_relations(const BoundExpression& bound,
                                                             const RelationScope& scope,
                                                             bool qualified_names) {
  return collect_scope_type_findings(bound, RelationTypeScope(scope), qualified_names);
}

std::vector<TypeFinding> collect_type_findings(const BoundExpression& bound,
                                               const BaseRowScope& scope, bool qualified_names) {
  return collect_scope_type_findings(bound, BaseRowTypeScope(scope), qualified_names);
}

std::vector<TypeFinding> collect_type_findings_for_pairs(const BoundExpression& bound,
                                                         const PairScope& scope,
                                                         bool qualified_names) {
  return collect_scope_type_findings(bound, PairTypeScope(scope), qualified_names);
}

std::vector<TypeFinding> collect_type_findings_for_aggregates(const BoundExpression& bound,
                                                              const AggregateScope& scope,
                                                              bool qualified_names) {
  return collect_scope_type_findings(bound, AggregateTypeScope(scope), qualified_names);
}

}  // namespace quelt
