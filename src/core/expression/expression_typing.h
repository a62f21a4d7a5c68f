// Static typing of a bound expression: the type of each operand in the scope
// that reads it, and the findings of operands that cannot stand where they
// are. Typing never fails an expression; it only collects findings, in the
// order it meets them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/expression/expression_tree.h"
#include "core/expression/type_finding.h"

namespace quelt {

struct BoundExpression;
class ValueTypeScope;

// What one typing walk works in. The route stack holds the operands of NOT,
// AND and OR stepped into from the root; a finding copies it.
struct TypeCheckContext {
  TypeCheckContext(const BoundExpression& bound, const ValueTypeScope& scope,
                   std::vector<TypeFinding>& findings)
      : bound(bound), scope(scope), findings(findings) {}

  // Operand texts already reported as NumericInputType: each once per walk.
  std::set<std::string, std::less<>> reported_texts;
  std::vector<RouteStep> route;
  const BoundExpression& bound;
  const ValueTypeScope& scope;
  std::vector<TypeFinding>& findings;
};

// The static type of an operand (through groups): a literal by its decoded
// value, a name by the scope, a sign, arithmetic or call by its numeric kinds
// when those are exactly int or exactly float and nothing below it is
// non-numeric; unknown otherwise.
std::optional<ValueType> operand_value_type(const TypeCheckContext& context, NodeIndex node);

// Whether the subtree holds a string or temporal literal, or a name of type
// str, bool, date or datetime.
bool mentions_non_numeric(const TypeCheckContext& context, NodeIndex node);

// Walks a value expression and reports every string or temporal literal and
// every non-numeric name that stands in a numeric position: an operand of a
// sign or of arithmetic, or an argument of a call.
void check_value_operands(TypeCheckContext& context, NodeIndex node, bool numeric_position);

// Reports two operands of known types that have no order between them.
void check_comparable_pair(TypeCheckContext& context, NodeIndex left, NodeIndex right);

// Walks a truth-valued expression: the value operands of each predicate
// first, then its pair or text findings.
void check_predicate_operands(TypeCheckContext& context, NodeIndex node);

// The identifier names of a subtree, each once, in order of first
// appearance; views into the expression's text.
std::vector<std::string_view> collect_identifier_names(const BoundExpression& bound,
                                                       NodeIndex node);

}  // namespace quelt
