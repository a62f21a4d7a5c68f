/*
 * Walks small hand-built syntax trees with collect_row_derivation_problems and checks which
 * problems come out, in which order, and when the walk gives up. FakeRowServices answers the
 * questions that the walk hands to its caller and logs the case entries it is asked about. Two
 * further tests cover row_source_kind, which sorts the nodes that produce rows, and
 * check_substring_operands, which checks the operands of a call.
 */
#include "core/specification/rows/row_derivation_problems.h"

#include <gtest/gtest.h>

#include "core/ast/ast_access.h"
#include "core/calls/substring_call.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "support/call_fixture.h"

namespace quelt {
namespace {

using testing::CallFixture;
using testing::TreeBuilder;

// Answers with fixed problems in place of real condition and predicate checks, so a test can tell
// from the path "cond" or "flag" which service a problem came from.
class FakeRowServices : public RowDerivationServices {
 public:
  std::optional<RowDerivationProblem> check_case_entry(
      const AstTree&, std::optional<AstNodeId> condition) const override {
    order.push_back(condition ? "condition" : "otherwise");
    // An otherwise entry has no condition and so never matches; it is logged but yields no
    // problem.
    if (condition && *condition == flagged_condition) {
      return RowDerivationProblem{new_diagnostic_at_path(DiagnosticKind::ExtractUnknown, "cond")};
    }
    return std::nullopt;
  }
  std::optional<std::vector<RowDerivationProblem>> compile_predicate_node(
      const AstTree&, AstNodeId) const override {
    // An empty optional means that the predicate could not be compiled at all, which ends the
    // walk; a returned list, by contrast, holds problems to collect.
    if (!predicate_compiles) return std::nullopt;
    return std::vector<RowDerivationProblem>{
        new_diagnostic_at_path(DiagnosticKind::TemporalOperand, "flag")};
  }

  AstNodeId flagged_condition = 9999;
  bool predicate_compiles = true;
  // Mutable because the service methods are const but still have to log their calls.
  mutable std::vector<std::string> order;
};

// The outer case has four entries. The first three give a flagged condition each, plus "A +" for
// the first and the pad call for the third; the fourth leads into the inner case, whose substring
// call gives the last problem. That makes 3 + 3 = 6.
TEST(RowDerivationProblemsTest, ProblemsInWalkOrder) {
  CallFixture f;
  TreeBuilder& b = f.builder();
  const SpecPathId at = f.at();
  const AstNodeId failed = b.refused_expression("A +", at);
  const AstNodeId limited =
      b.failed_expression("deep", TreeBuilder::limit_violation(NestingDepth{}, 128), at);
  const AstNodeId pad = f.call(CallOperation::StrPad, [](CallOptions& o) { o.width = "0"; });
  const AstNodeId substring = f.call(CallOperation::StrSubstr, [](CallOptions& o) {
    o.start = "2";
    o.piece = "1";
  });
  // One condition node is shared by three entries, and the walk must report it again for each of
  // them instead of once per node.
  const AstNodeId condition = b.condition("A > 1", at);
  const AstNodeId inner = b.case_node({CaseEntry{std::nullopt, substring, {}}}, at);
  const AstNodeId outer =
      b.case_node({CaseEntry{condition, failed, {}}, CaseEntry{condition, limited, {}},
                   CaseEntry{condition, pad, {}}, CaseEntry{std::nullopt, inner, {}}},
                  at);
  FakeRowServices services;
  services.flagged_condition = condition;
  std::vector<RowDerivationProblem> problems;
  ASSERT_TRUE(collect_row_derivation_problems(f.tree(), outer, services, problems));
  // Each of the three conditions is flagged; the expression that stopped at
  // a limit adds nothing.
  ASSERT_EQ(problems.size(), 6u);
  EXPECT_EQ(std::get<Diagnostic>(problems[0]).spec_paths[0], "cond");
  // The violation is read back from the tree, so the expected problem carries the same details
  // that the parser stored for "A +".
  const auto& invalid = std::get<violation::Invalid>(
      *ast_node(f.tree(), failed).get_if<ast::ExpressionNode>()->violation());
  EXPECT_EQ(std::get<ExpressionProblem>(problems[1]),
            (ExpressionProblem{testing::kCallPath, "A +", invalid}));
  EXPECT_TRUE(std::holds_alternative<Diagnostic>(problems[2]));
  EXPECT_TRUE(std::holds_alternative<Diagnostic>(problems[3]));
  // A call problem arrives together with the operand read it depends on, here X at the path of the
  // call's source.
  const auto& pending = std::get<PendingCallProblem>(problems[4]);
  EXPECT_EQ(pending.read, (OperandRead{std::string(testing::kCallPath) + ".source", 0, "X"}));
  EXPECT_EQ(pending.diagnostic.code, DiagnosticKind::StrPadWidth);
  const auto& refused = std::get<PendingCallProblem>(problems[5]);
  EXPECT_EQ(refused.read.name, "X");
  // The second "otherwise" belongs to the inner case, which shows that nested cases pass through
  // the same service.
  EXPECT_EQ(services.order, (std::vector<std::string>{"condition", "condition", "condition",
                                                      "otherwise", "otherwise"}));
}

// The return value tells whether the walk could finish, not whether it found problems: the first
// walk succeeds with one problem in the list.
TEST(RowDerivationProblemsTest, RefusalsEndTheWalk) {
  CallFixture f;
  TreeBuilder& b = f.builder();
  const AstNodeId condition = b.condition("A > 1", f.at());
  const AstNodeId flag = b.add(ast::FlagNode{condition, {}, {}, {}}, f.at());
  FakeRowServices services;
  std::vector<RowDerivationProblem> problems;
  ASSERT_TRUE(collect_row_derivation_problems(f.tree(), flag, services, problems));
  EXPECT_EQ(problems.size(), 1u);
  services.predicate_compiles = false;
  EXPECT_FALSE(collect_row_derivation_problems(f.tree(), flag, services, problems));

  const AstNodeId failing = f.call(CallOperation::Cut, [](CallOptions& o) { o.breaks = {1}; });
  // The list still holds the earlier problem, so from here on the return value alone is checked.
  EXPECT_FALSE(collect_row_derivation_problems(f.tree(), failing, services, problems));
  // Unlike the width "0" above, which is a reportable problem, the width "x" makes the check not
  // applicable, and that lets the walk go on.
  const AstNodeId not_applicable =
      f.call(CallOperation::StrPad, [](CallOptions& o) { o.width = "x"; });
  EXPECT_TRUE(collect_row_derivation_problems(f.tree(), not_applicable, services, problems));
}

// An aggregate counts as plain when its keys are chosen by name and its value has no dataset
// prefix. The two later variants each break one of these conditions and lose the flag.
TEST(RowSourceKindTest, OdmAndAggregates) {
  TreeBuilder b;
  const SpecPathId at = b.path({"rows", 0});
  const AstNodeId odm = b.add(ast::OdmNode{b.name("AE.AETERM", at), {}, {}, {}, {}}, at);
  EXPECT_EQ(row_source_kind(b.tree(), odm), (RowSourceKind{"odm", odm, false}));
  ast::AggregateNode aggregate;
  aggregate.key_selector = KeySelector::Names;
  aggregate.value = b.expression("AVAL", at, BindingMode::Aggregate);
  const AstNodeId plain = b.add(aggregate, at);
  EXPECT_TRUE(row_source_kind(b.tree(), plain)->plain);
  aggregate.value = b.expression("adsl.AGE", at, BindingMode::Aggregate);
  EXPECT_FALSE(row_source_kind(b.tree(), b.add(aggregate, at))->plain);
  // The unprefixed value is restored first, so the key selector is the sole difference from the
  // plain aggregate.
  aggregate.value = b.expression("AVAL", at, BindingMode::Aggregate);
  aggregate.key_selector = KeySelector::Terms;
  EXPECT_FALSE(row_source_kind(b.tree(), b.add(aggregate, at))->plain);
  // Here the optional itself is tested: a name node is no row source, so there is no kind to read
  // a flag from.
  EXPECT_FALSE(row_source_kind(b.tree(), b.name("X", at)));
}

// The same length call over the date operand X gives one finding with the last argument false and
// none with it true.
TEST(SubstringOperandTest, SkipFlagAndSources) {
  CallFixture f;
  const AstNodeId length = f.call(CallOperation::StrLength);
  const testing::FakeOperandKinds kinds{{"X", OperandKind::Date}};
  EXPECT_EQ(
      testing::operand_findings(check_substring_operands(f.tree(), length, kinds, false)).size(),
      1u);
  EXPECT_TRUE(
      testing::operand_findings(check_substring_operands(f.tree(), length, kinds, true)).empty());
  // When the source is an expression node and not a plain column, the operand check steps aside
  // with CallNotApplicable instead of reporting a finding.
  const AstNodeId expression = f.builder().expression("A", f.field("source"));
  const AstNodeId from_expression = f.call(CallOperation::StrLength, {TaggedNodeId{expression, 1}});
  EXPECT_TRUE(std::holds_alternative<CallNotApplicable>(
      check_substring_operands(f.tree(), from_expression, kinds, false)));
}

}  // namespace
}  // namespace quelt
