#include "core/specification/binder/call_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/specification/binder/derivation_binder.h"
#include "support/fake_binder_services.h"
#include "support/front_end_report.h"

namespace quelt {
namespace {

using testing::BindingContextBuilder;
using testing::finding_summaries;

Specification one_column(const std::string& derivation) {
  return testing::decode_specification_text(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv}\nbase: DM\ncolumns:\n  - {name: C, derivation: " +
      derivation + "}\n");
}

AstNodeId derivation_node(const Specification& specification) {
  return specification.columns.at(0).derivation.value().node;
}

TEST(BindCallNode, ArgumentsAreBoundAndCheckedByTheFamilysKindRule) {
  const Specification specification =
      one_column("{str_substr: {source: AGE, start: 1, length: 2}}");
  BindingContextBuilder builder;
  builder.names().column("AGE", 3);
  builder.type("AGE", 1);
  binder::DerivationBindingContext scope = builder.column_scope(specification.tree);
  auto bound = binder::bind_derivation(scope, derivation_node(specification), 0);
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(binder::debug_text(*bound).rfind("Call(", 0), 0u) << binder::debug_text(*bound);
  EXPECT_EQ(builder.names().log,
            (std::vector<std::string>{"check_argument_kind 0 1", "build_bound_call 1"}));
}

TEST(BindCallNode, AnArgumentOfUnknownKindIsNotKindChecked) {
  const Specification specification = one_column("{str_substr: {source: AGE, start: 1}}");
  BindingContextBuilder builder;
  builder.names().column("AGE", 3);  // no type: kind 5
  binder::DerivationBindingContext scope = builder.column_scope(specification.tree);
  ASSERT_TRUE(binder::bind_derivation(scope, derivation_node(specification), 0).has_value());
  EXPECT_EQ(builder.names().log, (std::vector<std::string>{"build_bound_call 1"}));
}

TEST(BindCallNode, TheCallsOwnFindingReplacesTheGenericOneInPlace) {
  const Specification specification = one_column("{str_pad: {source: AESEQ, width: 3}}");
  BindingContextBuilder builder;
  builder.names().identifier_finding = binder::CallIdentifierFinding{
      finding_cause::Scalar{new_diagnostic_at_path(DiagnosticKind::StrPadWidth, "own")}, false};
  binder::DerivationBindingContext scope = builder.column_scope(specification.tree);
  scope.findings.push_back(finding_cause::UnknownReference{"earlier", "X"});
  auto bound = binder::bind_derivation(scope, derivation_node(specification), 0);
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(
      finding_summaries(scope.findings),
      (std::vector<std::string>{"UnknownReference X at earlier", "Scalar StrPadWidth at own"}));
}

TEST(BindCallNode, AFailedOutcomeMakesTheCallUnbound) {
  const Specification specification = one_column("{str_pad: {source: AGE, width: 3}}");
  BindingContextBuilder builder;
  builder.names().column("AGE", 3);
  builder.names().call_failures[derivation_node(specification)] =
      new_diagnostic_at_path(DiagnosticKind::StrPadWidth, "w");
  binder::DerivationBindingContext scope = builder.column_scope(specification.tree);
  auto bound = binder::bind_derivation(scope, derivation_node(specification), 0);
  ASSERT_TRUE(bound.has_value());
  EXPECT_TRUE(bound->unbound());
  EXPECT_EQ(finding_summaries(scope.findings),
            (std::vector<std::string>{"Scalar StrPadWidth at w"}));
}

TEST(BindCallNode, GreatestChecksItsArgumentNamesTogether) {
  const Specification specification = one_column("{greatest: {sources: [A, B]}}");
  BindingContextBuilder builder;
  builder.names().column("A", 1).column("B", 2);
  binder::DerivationBindingContext scope = builder.column_scope(specification.tree);
  auto bound = binder::bind_derivation(scope, derivation_node(specification), 0);
  ASSERT_TRUE(bound.has_value()) << record_text(bound.error());
  EXPECT_EQ(builder.names().log,
            (std::vector<std::string>{"check_call_arguments A B", "build_bound_call 2"}));
}

TEST(BindFunctionNode, ProjectCalls) {
  const Specification specification = one_column("{function: {name: f, args: {x: AGE}}}");
  const AstNodeId node = derivation_node(specification);
  {
    BindingContextBuilder builder;
    binder::DerivationBindingContext scope = builder.column_scope(specification.tree);
    auto bound = binder::bind_derivation(scope, node, 0);
    ASSERT_FALSE(bound.has_value()) << "without a project catalogue";
    EXPECT_EQ(bound.error(), PlanError(plan_error::Internal{}));
  }
  {
    BindingContextBuilder builder;
    builder.names().project_outcome = binder::project_call::Findings{
        {FunctionFinding{"p", "f", std::nullopt, function_finding_cause::UnknownFunction{}}}};
    binder::DerivationBindingContext scope = builder.column_scope(specification.tree);
    scope.project_functions = true;
    auto bound = binder::bind_derivation(scope, node, 0);
    ASSERT_TRUE(bound.has_value());
    EXPECT_TRUE(bound->unbound());
    EXPECT_EQ(finding_summaries(scope.findings),
              (std::vector<std::string>{"ProjectFunction f at p"}));
  }
  {
    BindingContextBuilder builder;
    builder.names().project_outcome =
        binder::project_call::CatalogFailure{CatalogErrorKind::DuplicateOutput};
    binder::DerivationBindingContext scope = builder.column_scope(specification.tree);
    scope.project_functions = true;
    auto bound = binder::bind_derivation(scope, node, 0);
    ASSERT_FALSE(bound.has_value());
    EXPECT_EQ(bound.error(), PlanError(plan_error::Catalog{CatalogErrorKind::DuplicateOutput}));
  }
}

TEST(BindCandidates, ColumnScopesKeepNamesUnlessBoxed) {
  const Specification specification = one_column("{first_available: {sources: [AGE, TRT]}}");
  for (const bool boxed : {false, true}) {
    BindingContextBuilder builder;
    builder.names().column("AGE", 3).entry("TRT", 7);
    binder::DerivationBindingContext scope = builder.column_scope(specification.tree);
    scope.box_name_candidates = boxed;
    auto bound = binder::bind_derivation(scope, derivation_node(specification), 0);
    ASSERT_TRUE(bound.has_value());
    EXPECT_EQ(binder::debug_text(*bound), boxed ? "Candidates[DeclaredColumn(3), NameText(TRT)]"
                                                : "Candidates[DeclaredColumn(3), name TRT]");
  }
}

}  // namespace
}  // namespace quelt
