/*
 * Feeds texts to parse_expression and checks what comes back: a violation with its message and
 * position, or an ExpressionTree. Trees are compared through tree_text, which writes the operator
 * before its operands, while spans, anchors and depths are read from the nodes directly. Nodes lie
 * in one vector with operands ahead of the node that joins them, so the fixed indices used below
 * depend on that creation order. The last tests cover the helpers on trees, the text forms of
 * errors and the lookup of reducer names.
 */
#include "core/expression/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "core/internal_error.h"
#include "support/tree_text.h"

namespace quelt {
namespace {

using testing::parse_ok;
using testing::tree_text;

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Every refusal of the syntax: the text, the message, the byte and code-point
// positions and the failure kind.
TEST(ParseExpression, RefusesEachSyntaxFaultAtItsPosition) {
  using namespace expression_error;
  // The failure defaults to Syntax, so only rows with another kind name it.
  struct Case {
    std::string text;
    std::string_view message;
    std::uint64_t byte;
    std::uint64_t character;
    ExpressionError failure = Syntax{};
  };
  // Twenty nines exceed the 64-bit range, yet the expected fault is the stray x at byte 21. The
  // range of a literal may therefore be reported only once the syntax of the whole text has been
  // accepted.
  const std::string twenty_nines = repeat("9", 20);
  // Positions count bytes and code points separately. In the third row the quoted é takes four
  // bytes but three code points, so the end of the text, where the operand is missing, is byte 6
  // and character 5. The no-break space and U+3000 count as blanks. An overflowing signed literal
  // is reported at its sign, and its text drops the blank between sign and digits.
  const Case cases[] = {
      {"", "expected an operand", 0, 0},
      {"   ", "expected an operand", 3, 3},
      {"'\u00e9' +", "expected an operand", 6, 5},
      {"\u00a0)", "expected an operand", 2, 1},
      {"a\u3000!", "unexpected character", 4, 2},
      {"\u00e9", "unexpected character", 0, 0},
      {"a.b.c", "unexpected character", 3, 3},
      {"a.", "invalid qualified identifier", 0, 0},
      {"a.1", "invalid qualified identifier", 0, 0},
      {"x + ab.-", "invalid qualified identifier", 4, 4},
      {"1e", "unexpected trailing token", 1, 1},
      {"1.", "unexpected character", 1, 1},
      {".5", "unexpected character", 0, 0},
      {"a ; b", "unexpected character", 2, 2},
      {"9223372036854775808", "integer literal is outside the signed 64-bit range", 0, 0,
       IntegerOverflow{"9223372036854775808"}},
      {"-9223372036854775809", "integer literal is outside the signed 64-bit range", 0, 0,
       IntegerOverflow{"-9223372036854775809"}},
      {"x + - 9223372036854775809", "integer literal is outside the signed 64-bit range", 4, 4,
       IntegerOverflow{"-9223372036854775809"}},
      {twenty_nines + " x", "unexpected trailing token", 21, 21},
      {"- -5", "expected an operand", 2, 2},
      {"+-1", "expected an operand", 1, 1},
      {"'abc", "unterminated string literal", 0, 0},
      {"x = 'it''", "unterminated string literal", 4, 4},
      {"a != b", "unexpected character", 2, 2},
      {"a == b", "expected an operand", 3, 3},
      {"a = b = c", "unexpected trailing token", 6, 6},
      {"a = b IS NULL", "unexpected trailing token", 6, 6},
      {"x IS 1", "expected NULL after IS", 5, 5},
      {"x IS NOT", "expected NULL after IS", 8, 8},
      {"x NOT NULL", "NOT must precede IN, BETWEEN, or LIKE", 6, 6},
      {"x IN ()", "expected an operand", 6, 6},
      {"x IN 1", "expected '(' after IN", 5, 5},
      {"x IN (1, 2", "expected ')' after IN operands", 10, 10},
      {"x BETWEEN 1 OR 2", "expected AND in BETWEEN", 12, 12},
      {"x LIKE 'a!' ESCAPE '!'", "LIKE pattern has a dangling escape", 7, 7, InvalidEscape{}},
      {"x LIKE 'a\u00e9' ESCAPE '\u00e9'", "LIKE pattern has a dangling escape", 7, 7,
       InvalidEscape{}},
      {"x LIKE 'a' ESCAPE '!!'", "ESCAPE requires exactly one code point", 18, 18, InvalidEscape{}},
      {"x LIKE 'a' ESCAPE ''", "ESCAPE requires exactly one code point", 18, 18, InvalidEscape{}},
      {"x LIKE 'a' ESCAPE y", "ESCAPE requires a string literal", 18, 18},
      {"DATE '2021-02-30'", "invalid date literal", 5, 5,
       InvalidTemporal{TemporalKind::Date, DateTextError::InvalidDate}},
      {"date '2021-2-3'", "invalid date literal", 5, 5,
       InvalidTemporal{TemporalKind::Date, DateTextError::InvalidForm}},
      {"DATETIME '2021-01-01T24:00'", "invalid datetime literal", 9, 9,
       InvalidTemporal{TemporalKind::DateTime, DateTextError::InvalidTime}},
      {"DATETIME '2021-02-29T10:00'", "invalid datetime literal", 9, 9,
       InvalidTemporal{TemporalKind::DateTime, DateTextError::InvalidDate}},
      {"SUM(AE.*)", "a record star is only the argument of COUNT", 4, 4},
      {"AE.*", "a record star is only the argument of COUNT", 0, 0},
      {"SUM(a, b)", "a reducer takes exactly one argument", 5, 5},
      {"COUNT()", "expected an operand", 6, 6},
      {"f(a,)", "expected an operand", 4, 4},
      {"f(a b)", "expected ')' to close a call", 4, 4},
      {"(a", "expected ')' to close a group", 2, 2},
      {"x = OR", "expected an operand", 4, 4},
      {"NOT", "expected an operand", 3, 3},
      {"x = NOT y", "expected an operand", 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_expression(c.text);
    // error() may be read only when there is no value, so a text that parses by mistake ends the
    // test here and shows its tree.
    ASSERT_FALSE(parsed.has_value()) << tree_text(*parsed);
    // A refusal can also be a Limit, which has no message or failure kind to compare.
    const auto* invalid = std::get_if<violation::Invalid>(&parsed.error());
    ASSERT_NE(invalid, nullptr) << describe_policy_violation(parsed.error());
    EXPECT_EQ(invalid->message, c.message);
    EXPECT_EQ(invalid->position, (SourcePosition{c.byte, c.character}));
    EXPECT_EQ(invalid->failure, c.failure) << describe_expression_error(invalid->failure);
  }
}

TEST(ParseExpression, BuildsTheTreeOfEachForm) {
  struct Case {
    std::string_view text;
    std::string_view tree;
  };
  // A sign directly before a number becomes part of the literal, which lets -9223372036854775808
  // through although its digits alone are out of range; before anything else it makes a neg or pos
  // node. DATE is a literal only before a string, a call before a parenthesis and otherwise a
  // name. Reducers print under one fixed spelling, other calls as written. Escapes print as
  // decimal code points, so U+33 is the exclamation mark. A grouped pattern with a dangling escape
  // parses, while the ungrouped one is refused.
  const Case cases[] = {
      {"1e5", "float:1e5"},
      {"1.5", "float:1.5"},
      {"2.5E-3", "float:2.5E-3"},
      {"12", "num:12"},
      {"1e+7", "float:1e+7"},
      {"- 5", "num:-5"},
      {"+5", "num:+5"},
      {"-9223372036854775808", "num:-9223372036854775808"},
      {"9223372036854775807", "num:9223372036854775807"},
      {"9223372036854775808.0", "float:9223372036854775808.0"},
      {"-(-5)", "(neg (group num:-5))"},
      {"+x", "(pos x)"},
      {"'it''s'", "str:it's"},
      {"''", "str:"},
      {"'a\u00e9\u2028b'", "str:a\u00e9\u2028b"},
      {"TRUE", "true"},
      {"false", "false"},
      {"Null", "null"},
      {"(a = b) IS NULL", "(is-null (group (= a b)))"},
      {"x is not null", "(is-not-null x)"},
      {"x IN (1)", "(in x num:1)"},
      {"x not in (1, 'a', y + 1)", "(not-in x num:1 str:a (+ y num:1))"},
      {"x NOT BETWEEN a AND b + 1", "(not-between x a (+ b num:1))"},
      {"x LIKE 'a!%' ESCAPE '!'", "(like x str:a!% escape=U+33)"},
      {"x LIKE 'a!!' ESCAPE '!'", "(like x str:a!! escape=U+33)"},
      {"x LIKE ('a!') ESCAPE '!'", "(like x (group str:a!) escape=U+33)"},
      {"x NOT LIKE 'a%'", "(not-like x str:a%)"},
      {"x LIKE 'a' ESCAPE '\u00e9'", "(like x str:a escape=U+233)"},
      {"date '2021-02-28'", "date:2021-02-28"},
      {"DateTime '2021-02-28T10:30'", "datetime:2021-02-28T10:30"},
      {"DATETIME '2021-02-28T10:30:59'", "datetime:2021-02-28T10:30:59"},
      {"DATE", "DATE"},
      {"date(x)", "(call:date x)"},
      {"DATE + 1", "(+ DATE num:1)"},
      {"COUNT(AE.*)", "(Count AE.*)"},
      {"count(DM.AGE)", "(Count DM.AGE)"},
      {"sum(x)", "(Sum x)"},
      {"Str_Join((x))", "(StrJoin (group x))"},
      {"SUM(x + MAX(y))", "(Sum (+ x (Max y)))"},
      {"f()", "(call:f)"},
      {"POWER(x, 2)", "(call:POWER x num:2)"},
      {"f(a = 1, b OR c)", "(call:f (= a num:1) (or b c))"},
      {"ESCAPE", "ESCAPE"},
      {"DM.AGE >= 18", "(>= DM.AGE num:18)"},
      {"a <> b", "(<> a b)"},
      {"a <= b", "(<= a b)"},
      {"a<b", "(< a b)"},
      {"a>b", "(> a b)"},
      {"_x1 = a_b.c_2", "(= _x1 a_b.c_2)"},
      {"\tx\n=\u00a0\u3000y ", "(= x y)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ExpressionTree tree = parse_ok(c.text);
    EXPECT_EQ(tree_text(tree), c.tree);
    // The source is kept unchanged, blanks included, because the spans of the nodes are offsets
    // into it.
    EXPECT_EQ(tree.source, c.text);
  }
}

TEST(ParseExpression, FollowsPrecedenceAndGrouping) {
  struct Case {
    std::string_view text;
    std::string_view tree;
  };
  // From loosest to tightest the order is OR, AND, NOT, comparisons, sums, products, sign.
  // Operators of one level group to the left, so a - b - c is (a - b) - c. The first AND after
  // BETWEEN separates its bounds and only the next one is a conjunction. In x--1 the second minus
  // belongs to the number.
  const Case cases[] = {
      {"NOT a = b", "(not (= a b))"},
      {"a AND NOT b OR c", "(or (and a (not b)) c)"},
      {"-a * b", "(* (neg a) b)"},
      {"a - b - c", "(- (- a b) c)"},
      {"a / b * c", "(* (/ a b) c)"},
      {"a + b * c", "(+ a (* b c))"},
      {"x BETWEEN 1 AND 2 AND y", "(and (between x num:1 num:2) y)"},
      {"x = 1 OR y IS NULL AND z", "(or (= x num:1) (and (is-null y) z))"},
      {"a OR b OR c", "(or (or a b) c)"},
      {"NOT NOT a", "(not (not a))"},
      {"a + 1 > b * 2 AND c", "(and (> (+ a num:1) (* b num:2)) c)"},
      {"x - -1", "(- x num:-1)"},
      {"x--1", "(- x num:-1)"},
      {"a and b Or c", "(or (and a b) c)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tree_text(parse_ok(c.text)), c.tree);
  }
}

TEST(ParseExpression, RecordsSpansAnchorsAndNextTokens) {
  const ExpressionTree tree = parse_ok("x NOT IN (1, -2) AND SUM(y)");
  // Nodes in creation order: x, 1, -2, InList, y, Sum, And.
  ASSERT_EQ(tree.nodes.size(), 7u);
  const ExpressionNode& in_list = tree.nodes[3];
  EXPECT_EQ(in_list.kind(), ExpressionNodeKind::InList);
  // Spans are half-open byte ranges: the closing parenthesis is byte 15, so the end is 16.
  EXPECT_EQ(in_list.span, (SourceSpan{0, 16}));
  EXPECT_EQ(in_list.anchor, 2u);  // the NOT
  // The start of the token that follows, here the AND, with the blank at byte 16 skipped.
  EXPECT_EQ(in_list.next_token, 17u);
  // A leaf has depth 1, and a parent is one deeper than its deepest operand.
  EXPECT_EQ(in_list.depth, 2u);

  const ExpressionNode& minus_two = tree.nodes[2];
  EXPECT_EQ(minus_two.as<NumberNode>().text, "-2");
  EXPECT_EQ(minus_two.span, (SourceSpan{13, 15}));
  EXPECT_EQ(minus_two.anchor, 13u);

  const ExpressionNode& sum = tree.nodes[5];
  // The name has a span of its own, so SUM can be pointed at without its argument.
  EXPECT_EQ(sum.as<ReductionNode>().name, (SourceSpan{21, 24}));
  EXPECT_EQ(sum.span, (SourceSpan{21, 27}));
  EXPECT_EQ(sum.next_token, 27u);  // the end of the text

  const ExpressionNode& conjunction = tree.nodes[6];
  EXPECT_EQ(conjunction.kind(), ExpressionNodeKind::And);
  // The anchor is where the operator stands, whereas the span starts at the left operand.
  EXPECT_EQ(conjunction.anchor, 17u);
  EXPECT_EQ(conjunction.span, (SourceSpan{0, 27}));
  EXPECT_EQ(node_source_text(tree, 6), "x NOT IN (1, -2) AND SUM(y)");
  EXPECT_EQ(node_source_text(tree, 3), "x NOT IN (1, -2)");

  const ExpressionTree signed_number = parse_ok("- 5");
  ASSERT_EQ(signed_number.nodes.size(), 1u);
  // The span covers the blank between sign and digit, although the text of the number is stored as
  // -5 without it.
  EXPECT_EQ(signed_number.nodes[0].span, (SourceSpan{0, 3}));

  const ExpressionTree group = parse_ok(" ( a )  ");
  EXPECT_EQ(group.nodes[1].span, (SourceSpan{1, 6}));
  // Nothing follows the group, so the next token is the end of the text at byte 8, after the
  // trailing blanks.
  EXPECT_EQ(group.nodes[1].next_token, 8u);
  // The = stands at byte 8. Before it lie two quotes and a blank of one byte each, é with two
  // bytes and U+3000 with three, which makes five code points.
  EXPECT_EQ(character_offset(parse_ok("'\u00e9\u3000' = x"), 8), 5u);
}

TEST(ParseExpression, CutsNestingAt128Levels) {
  // The texts passed in are pure ASCII, so one number serves as both byte and character position.
  // An ASSERT that fails in here leaves only the lambda, and the calls after it still run.
  const auto expect_limit = [](const std::string& text, std::uint64_t byte) {
    const auto parsed = parse_expression(text);
    ASSERT_FALSE(parsed.has_value());
    const auto* limit = std::get_if<violation::Limit>(&parsed.error());
    ASSERT_NE(limit, nullptr) << describe_policy_violation(parsed.error());
    EXPECT_EQ(limit->limit, 128u);
    EXPECT_EQ(limit->resource, PolicyResource{NestingDepth{}});
    EXPECT_EQ(policy_resource_name(limit->resource), "semantic_depth");
    EXPECT_EQ(limit->position, (SourcePosition{byte, byte}));
  };

  // 127 groups around a leaf of depth 1 reach exactly 128, the deepest tree that is accepted.
  const ExpressionTree parens = parse_ok(repeat("(", 127) + "x" + repeat(")", 127));
  EXPECT_EQ(parens.nodes[parens.root].depth, 128u);
  // One more level is reported at the x, behind the 128 opening parentheses. The NOT and call
  // forms below follow the same count, with 128 times 4 and 128 times 2 bytes before the x.
  expect_limit(repeat("(", 128) + "x" + repeat(")", 128), 128);

  parse_ok(repeat("NOT ", 127) + "x");
  expect_limit(repeat("NOT ", 128) + "x", 512);

  std::string sum127 = "a";
  // A chain of sums groups to the left, so each further term adds a level although the text has no
  // nesting.
  for (int i = 0; i < 127; ++i) sum127 += "+a";
  EXPECT_EQ(parse_ok(sum127).nodes.back().depth, 128u);
  // The excess shows only when the last sum is joined, and it is reported at byte 0, where that
  // node begins.
  expect_limit(sum127 + "+a", 0);

  parse_ok(repeat("f(", 127) + "x" + repeat(")", 127));
  expect_limit(repeat("f(", 128) + "x" + repeat(")", 128), 256);
  // The IN list uses up one level itself, so 127 parentheses inside it are already too many; the x
  // stands at 6 + 127 = 133.
  expect_limit("y IN (" + repeat("(", 127) + "x" + repeat(")", 127) + ")", 133);

  // A sign over 127 groups makes a node of depth 129.
  expect_limit("z + -" + repeat("(", 127) + "x" + repeat(")", 127), 4);
}

TEST(ExpressionTree, SlicesAndUnwrapsGroups) {
  const ExpressionTree tree = parse_ok("((DM.AGE)) + 1");
  // Node 0 is the name, node 1 the inner group and node 2 the outer one.
  const NodeIndex outer_group = 2;
  EXPECT_EQ(tree.node(outer_group).kind(), ExpressionNodeKind::Group);
  EXPECT_EQ(unwrap_groups(tree, outer_group), 0u);
  // A node that is not a group comes back unchanged.
  EXPECT_EQ(unwrap_groups(tree, tree.root), tree.root);
  EXPECT_EQ(source_slice(tree, 2, 8), "DM.AGE");
  // The tree has five nodes, so index 99 is refused with an exception instead of being read.
  // Asking a node for the payload of another kind ends the same way.
  EXPECT_THROW(static_cast<void>(tree.node(99)), InternalError);
  EXPECT_THROW(static_cast<void>(tree.node(0).as<StringNode>()), InternalError);

  const ExpressionTree accented = parse_ok("'\u00e9'");
  // Byte 2 lies inside the two-byte é, and a slice may not cut through a code point.
  EXPECT_THROW(static_cast<void>(source_slice(accented, 2, 4)), InternalError);
  EXPECT_EQ(character_offset(accented, 0), 0u);
  EXPECT_EQ(character_offset(accented, 3), 2u);
}

TEST(ExpressionTree, ComparesPayloadsWithoutPositions) {
  const ExpressionTree a = parse_ok("x + 1");
  const ExpressionTree b = parse_ok("  y   +   1");
  EXPECT_TRUE(node_payload_equal(a.nodes[2], b.nodes[2]));  // same children, other spans
  // The names x and y differ and the nodes still compare equal, so equal payloads do not mean
  // equal expressions; the source text has to be compared for that.
  EXPECT_TRUE(node_payload_equal(a.nodes[0], b.nodes[0]));  // identifiers have no fields
  EXPECT_FALSE(node_payload_equal(a.nodes[0], a.nodes[1]));
  const ExpressionTree c = parse_ok("x - 1");
  // Both nodes join children 0 and 1 and differ only in the operator.
  EXPECT_FALSE(node_payload_equal(a.nodes[2], c.nodes[2]));
}

TEST(ExpressionError, HasItsTextForms) {
  using namespace expression_error;
  EXPECT_EQ(describe_expression_error(Syntax{}), "Syntax");
  EXPECT_EQ(describe_expression_error(
                InvalidTemporal{TemporalKind::DateTime, DateTextError::InvalidTime}),
            "InvalidTemporal { kind: DateTime, error: InvalidTime }");
  // An absent count prints as None and a present one as Some with its number.
  EXPECT_EQ(describe_expression_error(ProhibitedFunction{"Foo", std::nullopt}),
            "ProhibitedFunction { function: \"Foo\", argument_count: None }");
  EXPECT_EQ(describe_expression_error(ProhibitedFunction{"ABS", 2}),
            "ProhibitedFunction { function: \"ABS\", argument_count: Some(2) }");
  // Quotes and line breaks inside the reason are escaped, so the form stays on one line.
  EXPECT_EQ(describe_expression_error(InvalidRegex{3, "bad \"x\"\n"}),
            "InvalidRegex { byte: 3, reason: \"bad \\\"x\\\"\\n\" }");
  EXPECT_EQ(describe_expression_error(NestedReduction{Reducer::StdDev, Reducer::GeoMean}),
            "NestedReduction { outer: StdDev, inner: GeoMean }");
  EXPECT_EQ(describe_expression_error(ProhibitedConstruct{ConstructKind::Temporal}),
            "ProhibitedConstruct { construct: Temporal }");
  EXPECT_EQ(describe_source_position(SourcePosition{2, 1}),
            "SourcePosition { byte: 2, character: 1 }");
  // The depth limit of a regex shares its name with the nesting limit of expressions, so this name
  // alone does not tell the two apart.
  EXPECT_EQ(policy_resource_name(RegexLimit::Depth), "semantic_depth");
  EXPECT_EQ(policy_resource_name(RegexLimit::Size), "regex_size");
}

TEST(Reducer, MatchesNamesWithoutRegardToAsciiCase) {
  EXPECT_EQ(lookup_reducer("sum"), Reducer::Sum);
  EXPECT_EQ(lookup_reducer("Str_Join"), Reducer::StrJoin);
  EXPECT_EQ(lookup_reducer("geomean"), Reducer::GeoMean);
  EXPECT_EQ(lookup_reducer("q3"), Reducer::Q3);
  // The whole name has to match; a known name with a letter added is not found.
  EXPECT_EQ(lookup_reducer("SUMS"), std::nullopt);
  EXPECT_EQ(lookup_reducer("STR-JOIN"), std::nullopt);
  EXPECT_EQ(lookup_reducer(""), std::nullopt);
}

}  // namespace
}  // namespace quelt
