/*
 * Binds short expression texts in Predicate, Aggregate and Value mode and checks both outcomes.
 * Refusals are compared by failure, message and source position; accepted texts are compared by
 * what the bind records, such as identifiers, reductions, compiled patterns and decoded literals.
 * Accepted texts go through bind_ok, which turns an unexpected refusal into a test failure.
 * Patterns and literals are looked up by node index, so the expected numbers depend on the tree
 * storing operands before the node that uses them.
 */
#include "core/expression/binder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/internal_error.h"
#include "support/tree_text.h"

namespace quelt {
namespace {

using namespace expression_error;
using Strings = std::vector<std::string>;

// A refusal is recorded with ADD_FAILURE because the ASSERT macros need a function that returns
// void. The empty BoundExpression returned after it lets the caller go on to its own checks.
BoundExpression bind_ok(std::string_view text, BindingMode mode) {
  auto bound = bind_expression(text, mode, "columns.X.derivation");
  if (!bound) {
    ADD_FAILURE() << "'" << text << "' refused: " << describe_policy_violation(bound.error());
    return BoundExpression{};
  }
  return std::move(*bound);
}

// Where a text breaks more than one rule, its row also fixes which one is reported. FOO(1 = 2)
// gives the comparison at byte 6, and FOO(x > 1) = 1 the truth value at byte 6, although the
// unknown name FOO stands at byte 0 in both.
TEST(BindExpression, RefusesWhatTheModeDoesNotAdmit) {
  constexpr auto P = BindingMode::Predicate;
  constexpr auto A = BindingMode::Aggregate;
  constexpr auto V = BindingMode::Value;
  // The byte is a zero-based offset into the text. For a lone x in Predicate mode it is 1, the end
  // of the text, where the Boolean operator was expected.
  struct Case {
    std::string_view text;
    BindingMode mode;
    ExpressionError failure;
    std::string_view message;
    std::uint64_t byte;
  };
  const std::string not_admitted = "the function is not admitted here";
  const std::string wrong_count = "the function takes another number of arguments";
  // Of two prohibited constructs the earlier is reported: 'x' = a gives the string at byte 0, a =
  // 'x' the comparison at byte 2. Nested reductions are reported as the innermost pair, at the
  // outer one of the two, so SUM(MAX(MIN(y))) gives Max and Min at byte 4. When one reduction
  // holds two others side by side, the first is named.
  const Case cases[] = {
      {"x", P, Syntax{}, "operand must be followed by a Boolean operator", 1},
      {"x + 1 AND y > 2", P, Syntax{}, "operand must be followed by a Boolean operator", 6},
      {"x > 1", V, ProhibitedConstruct{ConstructKind::Comparison},
       "comparison is not admitted here", 2},
      {"TRUE", V, ProhibitedConstruct{ConstructKind::Boolean}, "boolean is not admitted here", 0},
      {"x + 'a'", A, ProhibitedConstruct{ConstructKind::String}, "string is not admitted here", 4},
      {"SUM(x) + DATE '2020-01-01'", A, ProhibitedConstruct{ConstructKind::Temporal},
       "temporal is not admitted here", 9},
      {"'x' = a", A, ProhibitedConstruct{ConstructKind::String}, "string is not admitted here", 0},
      {"a = 'x'", A, ProhibitedConstruct{ConstructKind::Comparison},
       "comparison is not admitted here", 2},
      {"NOT x", V, ProhibitedConstruct{ConstructKind::Boolean}, "boolean is not admitted here", 0},
      {"x IS NULL", A, ProhibitedConstruct{ConstructKind::Comparison},
       "comparison is not admitted here", 2},
      {"(x > 1) + 1", P, Syntax{}, "a truth value is not an operand", 3},
      {"NOT (x + 1) OR y = 1", P, Syntax{}, "operand must be followed by a Boolean operator", 10},
      {"ABS(x, y)", V, ProhibitedFunction{"ABS", 2}, wrong_count, 0},
      {"power(x)", V, ProhibitedFunction{"power", 1}, wrong_count, 0},
      {"FOO(x)", V, ProhibitedFunction{"FOO", std::nullopt}, not_admitted, 0},
      {"FOO(1 = 2)", V, ProhibitedConstruct{ConstructKind::Comparison},
       "comparison is not admitted here", 6},
      {"FOO(x > 1) = 1", P, Syntax{}, "a truth value is not an operand", 6},
      {"STR_CONTAINS(x, 'ab')", V, ProhibitedFunction{"STR_CONTAINS", std::nullopt}, not_admitted,
       0},
      {"STR_CONTAINS(x, y)", P, PatternNotLiteral{},
       "str_contains pattern must be a string literal", 16},
      {"str_contains(x, ('a'))", P, PatternNotLiteral{},
       "str_contains pattern must be a string literal", 16},
      {"STR_CONTAINS(x)", P, ProhibitedFunction{"STR_CONTAINS", 1}, wrong_count, 0},
      {"STR_CONTAINS(x, 'a') + 1 > 0", P, Syntax{}, "a truth value is not an operand", 0},
      {"STR_CONTAINS(x > 1, 'a')", P, Syntax{}, "a truth value is not an operand", 15},
      {"SUM(x + MAX(y) + MIN(z))", A, NestedReduction{Reducer::Sum, Reducer::Max},
       "reductions do not nest", 0},
      {"SUM(MAX(MIN(y)))", A, NestedReduction{Reducer::Max, Reducer::Min}, "reductions do not nest",
       4},
      {"1 + SUM(x)", V, ProhibitedFunction{"SUM", std::nullopt}, not_admitted, 4},
      {"Sum(x) > 1", P, ProhibitedFunction{"Sum", std::nullopt}, not_admitted, 0},
      // The construct scan runs before the role walk.
      {"STR_CONTAINS(x, 'a')", A, ProhibitedConstruct{ConstructKind::String},
       "string is not admitted here", 16},
      {"x = 1 AND 2", P, Syntax{}, "operand must be followed by a Boolean operator", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto bound = bind_expression(c.text, c.mode, "p");
    ASSERT_FALSE(bound.has_value());
    const auto* invalid = std::get_if<violation::Invalid>(&bound.error());
    // The error can also hold another alternative, such as Limit. The pointer is dereferenced
    // below, so a wrong alternative has to end the test here.
    ASSERT_NE(invalid, nullptr) << describe_policy_violation(bound.error());
    EXPECT_EQ(invalid->failure, c.failure) << describe_expression_error(invalid->failure);
    EXPECT_EQ(invalid->message, c.message);
    EXPECT_EQ(invalid->position.byte, c.byte);
  }
}

TEST(BindExpression, HandsParseFailuresBackUnchanged) {
  // Positions count bytes and characters separately. The accented letter takes two bytes in UTF-8,
  // so the end of this text, where the right operand is absent, is byte 6 but character 5.
  const auto bound = bind_expression("'\u00e9' +", BindingMode::Value, "p");
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(violation_position(bound.error()), (SourcePosition{6, 5}));
  // Nesting that goes too deep comes back as Limit and not as Invalid, even though the parentheses
  // balance.
  const auto deep =
      bind_expression(std::string(128, '(') + "x" + std::string(128, ')'), BindingMode::Value, "p");
  ASSERT_FALSE(deep.has_value());
  EXPECT_TRUE(std::holds_alternative<violation::Limit>(deep.error()));
}

TEST(BindExpression, AdmitsEachModesForms) {
  // Identifiers are listed in order of first appearance. With no reduction in the text, the row
  // identifiers are the same list.
  const BoundExpression predicate =
      bind_ok("x > 1 AND NOT (y IS NULL OR z IN (1, 2))", BindingMode::Predicate);
  EXPECT_EQ(predicate.mode, BindingMode::Predicate);
  EXPECT_EQ(predicate.spec_path, "columns.X.derivation");
  EXPECT_TRUE(predicate.reductions.empty());
  EXPECT_EQ(predicate.identifiers, (Strings{"x", "y", "z"}));
  EXPECT_EQ(predicate.row_identifiers, (Strings{"x", "y", "z"}));

  // Function names match in any letter case, as abs and Abs show.
  bind_ok("abs(x) + Abs(y) * POWER(2, -x) - NULLIF(x, 0) + MOD(x, 2)", BindingMode::Value);
  bind_ok("TRUE", BindingMode::Predicate);
  bind_ok("(x)", BindingMode::Value);
  // A lone string or temporal literal is admitted in Value mode, while the refusal table shows
  // both kinds turned down in Aggregate mode.
  bind_ok("'a'", BindingMode::Value);
  bind_ok("DATE '2020-01-01'", BindingMode::Value);
  // Aggregate mode does not insist on a reduction being present.
  bind_ok("NULL", BindingMode::Aggregate);
  bind_ok("x LIKE y", BindingMode::Predicate);  // a LIKE pattern is an ordinary operand
  // A scalar function may wrap reductions; it is a reduction inside a reduction that is refused.
  bind_ok("FLOOR(SUM(x) / COUNT(x))", BindingMode::Aggregate);
}

TEST(BindExpression, CompilesStrContainsPatternsIntoTheCallSlot) {
  const BoundExpression bound = bind_ok("STR_CONTAINS(x, 'ab') OR y = 1", BindingMode::Predicate);
  // The patterns run parallel to the nodes, one slot per node, which is what lets a node index be
  // used on them below.
  ASSERT_EQ(bound.patterns.size(), bound.tree.nodes.size());
  const NodeIndex call = 2;  // x, 'ab', then the call
  ASSERT_EQ(bound.tree.node(call).kind(), ExpressionNodeKind::Call);
  // The compiled pattern belongs to the call at node 2, and the slot of the literal at node 1
  // stays empty.
  for (NodeIndex i = 0; i < bound.patterns.size(); ++i) {
    EXPECT_EQ(bound.patterns[i].has_value(), i == call) << i;
  }
  EXPECT_EQ(bound.patterns[call]->source(), "ab");
}

TEST(BindExpression, ReportsRefusedPatternsAtThePatternLiteral) {
  const auto refused =
      bind_expression("x = 1 OR str_contains(x, '(')", BindingMode::Predicate, "p");
  ASSERT_FALSE(refused.has_value());
  const auto* invalid = std::get_if<violation::Invalid>(&refused.error());
  ASSERT_NE(invalid, nullptr) << describe_policy_violation(refused.error());
  const auto* regex = std::get_if<InvalidRegex>(&invalid->failure);
  ASSERT_NE(regex, nullptr) << describe_expression_error(invalid->failure);
  // The reason is taken from the failure itself, so the test fixes the prefix without depending on
  // the wording of the regex compiler.
  EXPECT_EQ(invalid->message, "invalid regex in str_contains pattern: " + regex->reason);
  EXPECT_EQ(invalid->position, (SourcePosition{25, 25}));

  // One level more than the limit of 128 expected below.
  const std::string deep = std::string(129, '(') + "a" + std::string(129, ')');
  // The skip depends on what the regex compiler does with the same pattern. It comes after the
  // checks on the malformed pattern, so those run either way.
  if (compile_portable_regex(deep).has_value()) GTEST_SKIP() << "pattern depth not enforced";
  const auto too_deep =
      bind_expression("STR_CONTAINS(x, '" + deep + "')", BindingMode::Predicate, "p");
  ASSERT_FALSE(too_deep.has_value());
  const auto* limit = std::get_if<violation::Limit>(&too_deep.error());
  ASSERT_NE(limit, nullptr) << describe_policy_violation(too_deep.error());
  EXPECT_EQ(limit->resource, PolicyResource{RegexLimit::Depth});
  EXPECT_EQ(limit->limit, 128u);
  // The pattern's limit is also reported at its opening quote, which follows the 16 bytes of the
  // call's name, parenthesis, first argument, comma and space.
  EXPECT_EQ(limit->position, (SourcePosition{16, 16}));
  EXPECT_EQ(policy_resource_name(limit->resource), "semantic_depth");
}

TEST(BindExpression, CollectsReductions) {
  const BoundExpression sum = bind_ok("SUM(x)", BindingMode::Aggregate);
  ASSERT_EQ(sum.reductions.size(), 1u);
  EXPECT_EQ(sum.reductions[0].argument, ReductionArgument(reduction_argument::Column{"x"}));
  EXPECT_EQ(sum.reductions[0].text, "SUM(x)");
  EXPECT_EQ(sum.reductions[0].reducer, Reducer::Sum);
  // The root reduction is an index into the reductions, set when the whole expression is a single
  // reduction.
  EXPECT_EQ(sum.root_reduction, 0u);

  // Parentheses around the call or its argument change neither the root reduction nor the Column
  // form of the argument. They do take up nodes: DM.x is node 0, its group node 1 and the call
  // node 2.
  const BoundExpression grouped = bind_ok("(SUM((DM.x)))", BindingMode::Aggregate);
  EXPECT_EQ(grouped.root_reduction, 0u);
  EXPECT_EQ(grouped.reductions[0].argument, ReductionArgument(reduction_argument::Column{"DM.x"}));
  EXPECT_EQ(grouped.reductions[0].argument_node, 0u);
  EXPECT_EQ(grouped.reductions[0].node, 2u);

  // The root is a division here, so there is no root reduction. The argument x + 1 is more than a
  // bare column and is recorded as Expression.
  const BoundExpression ratio = bind_ok("SUM(x) / count(x + 1)", BindingMode::Aggregate);
  ASSERT_EQ(ratio.reductions.size(), 2u);
  EXPECT_EQ(ratio.root_reduction, std::nullopt);
  EXPECT_EQ(ratio.reductions[1].argument, ReductionArgument(reduction_argument::Expression{}));
  EXPECT_EQ(ratio.reductions[1].text, "count(x + 1)");
  // The lookup goes from a node index to a position in the reductions. Node 0 is the column x and
  // not a reduction call, so asking for it throws.
  EXPECT_EQ(find_admitted_reduction(ratio, ratio.reductions[1].node), 1u);
  EXPECT_THROW(static_cast<void>(find_admitted_reduction(ratio, 0)), InternalError);

  const BoundExpression stars =
      bind_ok("COUNT(q.*) + COUNT(AE.*) + COUNT(q.*)", BindingMode::Aggregate);
  EXPECT_EQ(stars.reductions[0].argument, ReductionArgument(reduction_argument::RecordStar{"q"}));
  // The qualifier q is used twice but listed once, in order of first appearance.
  EXPECT_EQ(stars.qualifiers, (Strings{"q", "AE"}));

  const BoundExpression names = bind_ok("SUM(a) + b + a + MAX(b) + a", BindingMode::Aggregate);
  EXPECT_EQ(names.identifiers, (Strings{"a", "b"}));
  // Row identifiers leave out names read inside a reduction. The first name outside one is b and
  // then a, so the order differs from the full list, where the a in SUM(a) comes first.
  EXPECT_EQ(names.row_identifiers, (Strings{"b", "a"}));
}

TEST(BindExpression, DecodesEveryLiteralOnce) {
  // A sign belongs to its literal and adds no node. This matters for the last item, whose digits
  // without the minus would exceed the int64 range.
  const BoundExpression bound = bind_ok(
      "x IN (7, -7, 1.0, 1e999, -1e999, 1e-999, -2.5E-3, +4, 'it''s', NULL, "
      "DATE '2020-02-29', DATETIME '2020-02-29T23:59', -9223372036854775808) OR TRUE",
      BindingMode::Predicate);
  ASSERT_EQ(bound.literals.size(), bound.tree.nodes.size());
  // The written form picks the type: 7 is an integer and 1.0 a double. A number too large for a
  // double, such as 1e999, becomes Missing, while 1e-999 becomes zero. A doubled quote stands for
  // one quote, and absent seconds are read as 0.
  const std::vector<OwnedCell> expected = {
      std::int64_t{7},
      std::int64_t{-7},
      1.0,
      Missing{},
      Missing{},
      0.0,
      -2.5e-3,
      std::int64_t{4},
      std::string("it's"),
      Missing{},
      CalendarDate{2020, 2, 29},
      DateTime{CalendarDate{2020, 2, 29}, 23, 59, 0},
      std::numeric_limits<std::int64_t>::min(),
  };
  // Node 0 is x, then the items in order; then the InList, TRUE and the Or.
  EXPECT_EQ(bound.literals[0], std::nullopt);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // An empty slot means that the node is no literal. A NULL literal has a filled slot that holds
    // Missing.
    ASSERT_TRUE(bound.literals[i + 1].has_value()) << i;
    EXPECT_EQ(*bound.literals[i + 1], expected[i]) << i;
  }
  // With 13 items after x at node 0, the list is node 14, TRUE is node 15 and the Or is node 16.
  const NodeIndex in_list = expected.size() + 1;
  EXPECT_EQ(bound.literals[in_list], std::nullopt);
  EXPECT_EQ(bound.literals[in_list + 1], OwnedCell(true));
  EXPECT_EQ(bound.literals[in_list + 2], std::nullopt);

  // A literal that underflows keeps its sign.
  const BoundExpression negative_zero = bind_ok("-1e-999", BindingMode::Value);
  // Negative and positive zero compare equal, so the sign bit has to be tested directly.
  EXPECT_TRUE(std::signbit(std::get<double>(*negative_zero.literals[0])));
}

}  // namespace
}  // namespace quelt
