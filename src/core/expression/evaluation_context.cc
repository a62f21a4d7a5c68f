/*
 * Resolves an expression's identifiers to field slots once per row source, and boxes evaluation
 * failures with the context they arose in.
 */
#include "core/expression/evaluation_context.h"

#include "core/internal_error.h"

namespace quelt {

PreparedExpression::PreparedExpression(const BoundExpression& bound, const FieldResolver& fields)
    : bound_(&bound), slots_(bound.tree.nodes.size()) {
  const ExpressionTree& tree = bound.tree;
  for (NodeIndex index = 0; index < tree.nodes.size(); ++index) {
    if (tree.nodes[index].kind() != ExpressionNodeKind::Identifier) continue;
    // An unknown field is no error here: its slot stays empty, just like that of a node that is no
    // identifier.
    slots_[index] = fields.find_field(node_source_text(tree, index));
  }
}

std::optional<FieldSlot> PreparedExpression::field_slot(NodeIndex identifier) const {
  QUELT_CHECK_LT(identifier, slots_.size(), "an identifier node inside the arena");
  return slots_[identifier];
}

BoxedEvaluationFailure record_evaluation_failure(const EvaluationState& context,
                                                 EvaluationCause cause,
                                                 std::optional<SourceSpan> span) {
  const BoundExpression& bound = context.bound();
  // The route is copied now, because the enclosing RouteStepScope objects pop their steps as the
  // failure travels up.
  return std::make_unique<EvaluationFailure>(
      EvaluationFailure{std::move(cause), bound.spec_path, bound.tree.source, context.route, span});
}

}  // namespace quelt
