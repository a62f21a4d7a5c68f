/*
 * Decides, by walking a bound expression from a node down, whether the column path can evaluate
 * it, looking only at the prepared expression and at no rows. The role changes on the way down:
 * logical nodes pass Truth to their operands, comparisons, null tests and list membership pass
 * Operand, and signs and arithmetic pass Number. Answers are joined with "and", so one refused
 * node refuses the whole expression.
 */
#include "core/dataset/columnar/evaluator/column_path_shapes.h"

#include <algorithm>

#include "core/expression/evaluation_context.h"

namespace quelt {

// Whether every node under `node` has a shape the column path evaluates in
// its role. A shape left out here is one whose row evaluation may fail on
// every row (an unknown name, a text literal where a number is needed) or
// that reaches functions, reductions, lists, ranges and patterns.
bool column_path_takes(const PreparedExpression& prepared, NodeIndex node, ColumnNodeRole role) {
  const BoundExpression& bound = prepared.bound();
  const ExpressionTree& tree = bound.tree;
  // The index itself is replaced, because the literal and field slot lookups below go by the inner
  // node, not by the group around it.
  node = unwrap_groups(tree, node);
  const ExpressionNode& current = tree.node(node);
  const ExpressionNodeKind kind = current.kind();
  if (role == ColumnNodeRole::Truth) {
    switch (kind) {
      case ExpressionNodeKind::Truth:
        return true;
      case ExpressionNodeKind::Not:
        return column_path_takes(prepared, current.as<NotNode>().operand, ColumnNodeRole::Truth);
      case ExpressionNodeKind::And: {
        const auto& both = current.as<AndNode>();
        return column_path_takes(prepared, both.left, ColumnNodeRole::Truth) &&
               column_path_takes(prepared, both.right, ColumnNodeRole::Truth);
      }
      case ExpressionNodeKind::Or: {
        const auto& either = current.as<OrNode>();
        return column_path_takes(prepared, either.left, ColumnNodeRole::Truth) &&
               column_path_takes(prepared, either.right, ColumnNodeRole::Truth);
      }
      case ExpressionNodeKind::Comparison: {
        const auto& comparison = current.as<ComparisonNode>();
        return column_path_takes(prepared, comparison.left, ColumnNodeRole::Operand) &&
               column_path_takes(prepared, comparison.right, ColumnNodeRole::Operand);
      }
      case ExpressionNodeKind::NullTest:
        return column_path_takes(prepared, current.as<NullTestNode>().operand,
                                 ColumnNodeRole::Operand);
      // With no items `all_of` is true, so the subject alone decides.
      case ExpressionNodeKind::InList: {
        const auto& in = current.as<InListNode>();
        return column_path_takes(prepared, in.subject, ColumnNodeRole::Operand) &&
               std::all_of(in.items.begin(), in.items.end(), [&](NodeIndex item) {
                 return column_path_takes(prepared, item, ColumnNodeRole::Operand);
               });
      }
      default:
        return false;
    }
  }
  // Only Operand and Number get this far, so a bare name or number standing as a condition has
  // already been refused.
  if (is_literal_kind(kind)) {
    if (node >= bound.literals.size() || !bound.literals[node]) return false;
    if (role == ColumnNodeRole::Operand) return true;
    // Int, float and missing cells count as numbers: `x + 1` passes and `x + 'a'` does not, while
    // `x = 'a'` passes as an Operand above.
    return column_number_of(borrow_cell(*bound.literals[node])).has_value();
  }
  // The kind of the column is not examined, even for Number; rows whose cells turn out unfit are
  // marked unsure during evaluation.
  if (kind == ExpressionNodeKind::Identifier) return prepared.field_slot(node).has_value();
  switch (kind) {
    case ExpressionNodeKind::Sign:
      return column_path_takes(prepared, current.as<SignNode>().operand, ColumnNodeRole::Number);
    case ExpressionNodeKind::Arithmetic: {
      const auto& arithmetic = current.as<ArithmeticNode>();
      return column_path_takes(prepared, arithmetic.left, ColumnNodeRole::Number) &&
             column_path_takes(prepared, arithmetic.right, ColumnNodeRole::Number);
    }
    // Truth-valued nodes land here too, so a comparison used as an operand, as in `(a = b) = c`,
    // is refused.
    default:
      return false;
  }
}

}  // namespace quelt
