/*
 * Runs the syntax-tree queries over small parsed expressions. Each test parses text with parse_ok,
 * starts a query at the root and compares the texts or nodes it yields. The two scanning queries
 * instead keep their progress in a SyntaxScan that the caller passes back in on each call.
 */
#include "core/expression/syntax_queries.h"

#include <gtest/gtest.h>

#include "support/tree_text.h"

namespace quelt {
namespace {

using testing::parse_ok;
using testing::tree_text;
using Texts = std::vector<std::string_view>;

TEST(SyntaxQueries, OperandHasQualifierLooksThroughGroups) {
  const ExpressionTree grouped = parse_ok("((DM.AGE))");
  EXPECT_TRUE(operand_has_qualifier(grouped, "DM", grouped.root));
  // Qualifiers are matched by exact case.
  EXPECT_FALSE(operand_has_qualifier(grouped, "dm", grouped.root));
  // Only the part before the dot is compared, so the full reference text does not match.
  EXPECT_FALSE(operand_has_qualifier(grouped, "DM.AGE", grouped.root));
  const ExpressionTree bare = parse_ok("AGE");
  EXPECT_FALSE(operand_has_qualifier(bare, "AGE", bare.root));
  const ExpressionTree call = parse_ok("f(DM.AGE)");
  // Groups are looked through, but a call is not: its argument's qualifier does not count for the
  // call.
  EXPECT_FALSE(operand_has_qualifier(call, "DM", call.root));
}

TEST(SyntaxQueries, CollectsReferenceTextsOutsidePredicates) {
  const auto references = [](std::string_view text) {
    const ExpressionTree tree = parse_ok(text);
    Texts out;
    collect_reference_texts(tree, tree.root, out);
    // The tree ends with this call, so the collected views are copied into owning strings first.
    return std::vector<std::string>(out.begin(), out.end());
  };
  using Strings = std::vector<std::string>;
  EXPECT_EQ(references("AE.X + COUNT(AE.*) * f(DM.Y)"), (Strings{"AE.X", "AE.*", "DM.Y"}));
  EXPECT_EQ(references("AE.X IS NULL"), Strings{});
  // Both sides of the comparison are collected, even under NOT and a sign, while the IN test
  // yields neither c nor d.
  EXPECT_EQ(references("NOT (a = -b) OR c IN (d) AND e"), (Strings{"a", "b", "e"}));
  EXPECT_EQ(references("x BETWEEN y AND z"), Strings{});
  EXPECT_EQ(references("a LIKE b"), Strings{});
}

TEST(SyntaxQueries, ReferencesOnlyOtherSources) {
  const auto only_other = [](std::string_view text, std::string_view name) {
    const ExpressionTree tree = parse_ok(text);
    return references_only_other_sources(tree, name, tree.root);
  };
  // No reference at all answers false, so true needs at least one.
  EXPECT_FALSE(only_other("1", "AE"));
  // The unqualified AGE is enough to answer false, although AE.X belongs to another source than
  // LB.
  EXPECT_FALSE(only_other("AE.X + AGE", "LB"));
  EXPECT_FALSE(only_other("SELF.X", "AE"));
  EXPECT_FALSE(only_other("LB.X + AE.Y", "AE"));
  EXPECT_TRUE(only_other("DM.AGE + LB.X", "AE"));
  EXPECT_TRUE(only_other("self.X", "AE"));  // only "SELF" in capitals is special
  EXPECT_TRUE(only_other("COUNT(LB.*)", "AE"));
}

TEST(SyntaxQueries, SplitsConjunctsThroughGroups) {
  const ExpressionTree tree = parse_ok("(a AND b) AND (c OR d)");
  std::vector<NodeIndex> conjuncts;
  collect_operand_nodes(tree, tree.root, conjuncts);
  // The grouped AND is split into a and b, while the OR stays whole as one conjunct.
  ASSERT_EQ(conjuncts.size(), 3u);
  EXPECT_EQ(tree_text(tree, conjuncts[0]), "a");
  EXPECT_EQ(tree_text(tree, conjuncts[1]), "b");
  EXPECT_EQ(tree_text(tree, conjuncts[2]), "(or c d)");

  const ExpressionTree single = parse_ok("((x = 1))");
  conjuncts.clear();
  collect_operand_nodes(single, single.root, conjuncts);
  ASSERT_EQ(conjuncts.size(), 1u);
  EXPECT_EQ(tree_text(single, conjuncts[0]), "(= x num:1)");
}

TEST(SyntaxQueries, ScansIdentifierQualifiers) {
  const ExpressionTree tree = parse_ok("DM.A + DM.A + DM.B + C + LB.X");
  SyntaxScan scan;
  Texts qualifiers;
  while (const auto qualifier = next_identifier_qualifier(tree, scan)) {
    qualifiers.push_back(*qualifier);
  }
  // The second DM.A is skipped because its full text was seen; DM.B is new and returns DM again. C
  // has no qualifier, so it is recorded but not returned.
  EXPECT_EQ(qualifiers, (Texts{"DM", "DM", "LB"}));
  EXPECT_EQ(scan.seen, (std::set<std::string_view>{"C", "DM.A", "DM.B", "LB.X"}));
  EXPECT_EQ(next_identifier_qualifier(tree, scan), std::nullopt);
}

TEST(SyntaxQueries, ScansNewStarQualifiers) {
  const ExpressionTree tree = parse_ok("COUNT(AE.*) + COUNT(AE.*) + COUNT(LB.*) + AE.X");
  SyntaxScan scan;
  Texts qualifiers;
  while (const auto qualifier = next_new_star_qualifier(tree, scan)) {
    qualifiers.push_back(*qualifier);
  }
  // This scan records qualifiers, not full texts, and AE.X adds nothing because it is not a star.
  EXPECT_EQ(qualifiers, (Texts{"AE", "LB"}));
  EXPECT_EQ(scan.seen, (std::set<std::string_view>{"AE", "LB"}));

  SyntaxScan seeded;
  // A qualifier put in beforehand counts as already returned.
  seeded.seen.insert("AE");
  EXPECT_EQ(next_new_star_qualifier(tree, seeded), std::optional<std::string_view>("LB"));
  EXPECT_EQ(next_new_star_qualifier(tree, seeded), std::nullopt);
}

}  // namespace
}  // namespace quelt
