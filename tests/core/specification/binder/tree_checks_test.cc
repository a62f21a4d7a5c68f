/*
 * Runs the two walks over a derivation's syntax tree and checks how they cooperate with the
 * derivation binder. One walk answers whether the tree holds a failed flag predicate; the other
 * records a finding for failed expressions in general. When the second walk has run into a scope's
 * findings, the scope must have suppress_flag_checks set before binding, so that a failure is
 * reported once. Failed expressions leave a derivation or a case arm unbound, while nodes that
 * cannot be bound at all give an internal error.
 */
#include "core/ast/specification.h"
#include "core/specification/binder/tree_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/specification/binder/derivation_binder.h"
#include "core/specification/finding_cause.h"
#include "support/fake_binder_services.h"
#include "support/front_end_report.h"

namespace quelt {
namespace {

using testing::BindingContextBuilder;
using testing::finding_summaries;

// The derivation is pasted into a one-line YAML mapping, so it has to be in flow style. The column
// is named C, hence the paths that begin with "columns.C.derivation".
Specification tree_check_column(const std::string& derivation) {
  return testing::decode_specification_text(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv}\nbase: DM\ncolumns:\n  - {name: C, derivation: " +
      derivation + "}\n");
}

struct TreeCheckCase {
  const char* name;
  std::string derivation;
  // Covers flags alone: a broken case condition or a broken plain expression leaves it false,
  // although the bind walk reports both.
  bool has_failures;
  std::vector<std::string> findings;  // of the bind walk, run either way
};

TEST(TreeChecks, CheckWalkAndBindWalk) {
  const std::vector<TreeCheckCase> cases = {
      {"a literal", "3", false, {}},
      {"a failed flag predicate",
       "{flag: {condition: 'AGE >'}}",
       true,
       {"Predicate ExpressionInvalid at columns.C.derivation.flag.condition"}},
      {"a case whose second then is a failed flag",
       "{case: [{when: 'A > 1', then: 1}, {when: 'A > 2', then: {flag: {condition: 'B >'}}}]}",
       true,
       {"Predicate ExpressionInvalid at columns.C.derivation.case[1].then.flag.condition"}},
      {"a failed case condition is not seen by the check walk",
       "{case: [{when: 'A >', then: 1}, {otherwise: 2}]}",
       false,
       {"Predicate ExpressionInvalid at columns.C.derivation.case[0].when"}},
      {"a failed expression is recorded by the bind walk only",
       "'AGE +'",
       false,
       {"Numeric at columns.C.derivation"}},
  };
  for (const TreeCheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Specification specification = tree_check_column(c.derivation);
    const AstNodeId node = specification.columns.at(0).derivation.value().node;
    // The call itself succeeds even when failures are found; the answer is the value inside. The
    // same holds for the bind walk below, whose findings go to the vector.
    auto checked = binder::check_node_tree(specification.tree, node);
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(*checked, c.has_failures);
    std::vector<FindingCause> findings;
    ASSERT_TRUE(binder::bind_node_tree(specification.tree, node, findings).has_value());
    EXPECT_EQ(finding_summaries(findings), c.findings);
  }
}

TEST(TreeChecks, ReportedFailuresAreNotRecordedTwice) {
  const Specification specification = tree_check_column("'AGE +'");
  const AstNodeId node = specification.columns.at(0).derivation.value().node;
  // In the first round the binder meets the failed expression and records it. In the second the
  // walk has already done so and the flag keeps the binder quiet. Both rounds must end with
  // exactly one finding and an unbound derivation.
  for (const bool reported : {false, true}) {
    BindingContextBuilder builder;
    binder::DerivationBindingContext scope = builder.column_scope(specification.tree);
    if (reported) {
      ASSERT_TRUE(binder::bind_node_tree(specification.tree, node, scope.findings)
                      .has_value());
      scope.suppress_flag_checks = true;
    }
    auto bound = binder::bind_derivation(scope, node, 0);
    ASSERT_TRUE(bound.has_value());
    EXPECT_TRUE(bound->unbound());
    EXPECT_EQ(scope.findings.size(), 1u);
  }
}

TEST(TreeChecks, ACaseDropsAnArmWhoseFailureWasReported) {
  const Specification specification =
      tree_check_column("{case: [{when: 'A > 1', then: 'X +'}, {otherwise: 2}]}");
  const AstNodeId node = specification.columns.at(0).derivation.value().node;
  BindingContextBuilder builder;
  // A is made known by name and by type so that the condition 'A > 1' can be bound, leaving the
  // broken 'X +' as the reason to drop the arm.
  builder.names().column("A", 0);
  builder.type("A", 1);
  binder::DerivationBindingContext scope = builder.column_scope(specification.tree);
  ASSERT_TRUE(binder::bind_node_tree(specification.tree, node, scope.findings)
                  .has_value());
  ASSERT_EQ(scope.findings.size(), 1u);
  scope.suppress_flag_checks = true;
  auto bound = binder::bind_derivation(scope, node, 0);
  ASSERT_TRUE(bound.has_value());
  // The first arm is gone and the otherwise value remains; the case as a whole is still bound.
  EXPECT_EQ(binder::debug_text(*bound), "Case[Literal(2)]");
}

TEST(TreeChecks, PlaceholdersAndLimitFailuresAreInternal) {
  // An operation name that is not known still decodes into a tree with a node for it, and binding
  // that node fails outright instead of returning an unbound derivation.
  const Specification specification = tree_check_column("{no_such_operation: {x: 1}}");
  BindingContextBuilder builder;
  binder::DerivationBindingContext scope = builder.column_scope(specification.tree);
  auto bound =
      binder::bind_derivation(scope, specification.columns.at(0).derivation.value().node, 0);
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error(), PlanError(plan_error::Internal{}));
  // An id outside the tree is answered with the same internal error.
  auto outside = binder::bind_derivation(scope, 100000, 0);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error(), PlanError(plan_error::Internal{}));
}

}  // namespace
}  // namespace quelt
