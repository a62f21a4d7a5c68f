// What binding resolves once for evaluation, and the broken invariants the
// evaluators refuse to work past.
#include <gtest/gtest.h>

#include <string>

#include "core/expression/binder.h"
#include "core/internal_error.h"
#include "support/eval_support.h"

namespace quelt {
namespace {

// Scans the nodes in storage order. The kind is tested first, so skip counts down on matching
// nodes only: with Call and skip 1, the first call lowers skip to 0 and the second is returned.
// Without a match the test is marked as failed but runs on with node 0.
NodeIndex first_node_of(const BoundExpression& bound, ExpressionNodeKind kind, std::size_t skip) {
  for (NodeIndex i = 0; i < bound.tree.nodes.size(); ++i) {
    if (bound.tree.nodes[i].kind() == kind && skip-- == 0) return i;
  }
  ADD_FAILURE() << "no such node";
  return 0;
}

TEST(EvaluationTables, FunctionsAndLiteralLikePatternsAreResolvedAtBinding) {
  const auto bound = bind_expression(
      "abs(x) > sqrt(y) AND a LIKE 'a!%' ESCAPE '!' AND b LIKE ('b!') ESCAPE '!' AND c LIKE d",
      BindingMode::Predicate, "filter");
  ASSERT_TRUE(bound.has_value());
  // The tables run parallel to tree.nodes and are read by node index below, so a wrong length has
  // to stop the test here.
  ASSERT_EQ(bound->functions.size(), bound->tree.nodes.size());
  ASSERT_EQ(bound->like_patterns.size(), bound->tree.nodes.size());
  EXPECT_EQ(bound->functions[first_node_of(*bound, ExpressionNodeKind::Call, 0)],
            ScalarFunction::Abs);
  EXPECT_EQ(bound->functions[first_node_of(*bound, ExpressionNodeKind::Call, 1)],
            ScalarFunction::Sqrt);

  using Kind = LikeElement::Kind;
  // An entry has two layers. The outer one is empty when the pattern is not a literal, as for
  // column d; the inner one holds either the translated elements or the failure of the
  // translation, as for the grouped 'b!'.
  const auto& literal = bound->like_patterns[first_node_of(*bound, ExpressionNodeKind::Like, 0)];
  ASSERT_TRUE(literal.has_value() && literal->has_value());
  EXPECT_EQ((*literal)->elements,
            (std::vector<LikeElement>{{Kind::Literal, U'a'}, {Kind::Literal, U'%'}}));
  const auto& grouped = bound->like_patterns[first_node_of(*bound, ExpressionNodeKind::Like, 1)];
  ASSERT_TRUE(grouped.has_value());
  EXPECT_FALSE(grouped->has_value());  // the dangling escape, reported per row
  EXPECT_FALSE(bound->like_patterns[first_node_of(*bound, ExpressionNodeKind::Like, 2)]);
}

TEST(EvaluationTables, BrokenInvariantsEndTheEvaluation) {
  const testing::TestRow row{{"x", std::int64_t{1}}};
  const testing::Prepared predicate =
      testing::prepare("x = 1", BindingMode::Predicate, row, "filter");
  EvaluationContext context(*predicate.prepared, row);
  // Catching by hand lets the message be compared as well as the type; a normal return runs into
  // ADD_FAILURE.
  try {
    (void)evaluate_value(context, predicate.bound->tree.root);
    ADD_FAILURE() << "a comparison evaluated as a number";
  } catch (const InternalError& error) {
    EXPECT_EQ(error.text(),
              "internal error: entered unreachable code: the binder admits only numbers here");
  }
  try {
    (void)evaluate_truth_value(context,
                               first_node_of(*predicate.bound, ExpressionNodeKind::Identifier, 0));
    ADD_FAILURE() << "an identifier evaluated as a truth value";
  } catch (const InternalError& error) {
    EXPECT_EQ(error.text(),
              "internal error: entered unreachable code: the binder admits only truth values here");
  }
  // One context served both throwing calls, so neither may leave an entry behind in its route.
  EXPECT_TRUE(context.route.empty());

  // A literal without its decoded value.
  testing::Prepared stripped = testing::prepare("x = 1", BindingMode::Predicate, row, "filter");
  // The table keeps its length and loses only its values. The change comes after prepare() and
  // must still be seen through stripped.prepared, or nothing would be thrown.
  stripped.bound->literals.assign(stripped.bound->literals.size(), std::nullopt);
  try {
    (void)evaluate_truth_expression(*stripped.prepared, row);
    ADD_FAILURE() << "a literal without a decoded value";
  } catch (const InternalError& error) {
    EXPECT_EQ(error.text(), "a decoded literal");
  }
}

}  // namespace
}  // namespace quelt
