#include "core/expression/numeric_kinds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/expression/binder.h"
#include "core/expression/kind_scopes.h"
#include "core/expression/typing_scopes.h"
#include "core/internal_error.h"
#include "core/expression/value_type.h"
#include "core/value/value_kinds.h"

namespace quelt {
namespace {

constexpr std::uint8_t kS = ValueKinds::kStr;
constexpr std::uint8_t kI = ValueKinds::kInt;
constexpr std::uint8_t kF = ValueKinds::kFloat;
constexpr std::uint8_t kD = ValueKinds::kDate;

ValueKinds kinds(std::uint8_t bits) { return ValueKinds::from_bits(bits); }

BoundExpression bind_for_kinds(std::string_view text, BindingMode mode) {
  auto bound = bind_expression(text, mode, "columns.X.derivation");
  EXPECT_TRUE(bound.has_value()) << text;
  return bound ? std::move(*bound) : BoundExpression{};
}

// I int, F float, S str, D date, B bool; U is not in the scope.
const BaseRowScope& test_row_scope() {
  static const BaseRowScope scope = {{"I", ValueType::Int},  {"F", ValueType::Float},
                                     {"S", ValueType::Str},  {"D", ValueType::Date},
                                     {"B", ValueType::Bool}, {"N", std::nullopt}};
  return scope;
}

// The rule as a table over the int and float bits of both sides; every
// non-empty pair of the six-kind sets is tried, so that bits other than int
// and float are shown to change nothing.
TEST(NumericKinds, ArithmeticRuleOverEveryPairOfKindSets) {
  const auto expected = [](std::uint8_t left, std::uint8_t right) -> std::uint8_t {
    const bool li = left & kI, lf = left & kF, ri = right & kI, rf = right & kF;
    if (!li) return kF;
    if (lf && ri) return kI | kF;
    if (!ri) return kF;
    if (rf) return kI | kF;  // left int only, right both
    return kI;              // int with int
  };
  for (std::uint8_t left = 1; left <= ValueKinds::kAll; ++left) {
    for (std::uint8_t right = 1; right <= ValueKinds::kAll; ++right) {
      EXPECT_EQ(arithmetic_result_kinds(kinds(left), kinds(right)).bits(), expected(left, right))
          << int(left) << " with " << int(right);
    }
  }
}

TEST(NumericKinds, NumericProjection) {
  EXPECT_EQ(numeric_projection(kinds(0)).bits(), 0);
  EXPECT_EQ(numeric_projection(kinds(kS)).bits(), kI | kF);
  EXPECT_EQ(numeric_projection(kinds(kS | kI)).bits(), kI);
  EXPECT_EQ(numeric_projection(kinds(ValueKinds::kAll)).bits(), kI | kF);
}

TEST(NumericKinds, KindsOfTheRootInARowScope) {
  struct Case {
    const char* text;
    BindingMode mode;
    std::uint8_t expected;
  };
  const BindingMode V = BindingMode::Value;
  const BindingMode A = BindingMode::Aggregate;
  const BindingMode P = BindingMode::Predicate;
  const Case cases[] = {
      {"1 + 2", V, kI},
      {"1 + 2.0", V, kF},
      {"1 / 2", V, kF},
      {"1e3 - 1", V, kF},
      {"-(I * 2)", V, kI},
      {"NULL", V, 0},
      {"NULL + 1", V, 0},
      // Names of no numeric type count as either number.
      {"S", V, kI | kF},
      {"D", V, kI | kF},
      {"U", V, kI | kF},
      {"N * 2", V, kI | kF},
      {"S + I", V, kI | kF},
      {"ABS(I)", V, kI},
      {"MOD(I, 2)", V, kI},
      {"MOD(I, NULL)", V, 0},
      {"POWER(I, 2)", V, kF},
      {"CEIL(NULL)", V, 0},
      // NULLIF keeps the first argument's kinds only against a NULL.
      {"NULLIF(I, NULL)", V, kI},
      {"NULLIF(NULL, 1)", V, 0},
      {"NULLIF(I, 1.5)", V, kF},
      {"NULLIF(I, 0)", V, kI},
      {"NULLIF(F, 0.5)", V, kF},
      {"NULLIF(U, 0)", V, kI | kF},
      {"nullif(U, 0.5)", V, kF},
      {"SUM(S)", A, kI | kF},
      {"SUM(I)", A, kI},
      {"SUM(I + 0.5)", A, kF},
      {"COUNT(DM.*)", A, kI},
      {"STR_JOIN(S)", A, kS},
      {"MEAN(I)", A, kF},
      {"MIN(S)", A, kS},
      {"MAX(D)", A, kD},
      {"ONLY(U)", A, ValueKinds::kAll},
      {"SUM(I) / COUNT(I)", A, kF},
      {"STR_CONTAINS(S, 'x')", P, kF},
      {"I = 1", P, ValueKinds::kAll},
      {"'x'", V, ValueKinds::kAll},
  };
  const BaseRowTypeScope scope(test_row_scope());
  for (const Case& c : cases) {
    const BoundExpression bound = bind_for_kinds(c.text, c.mode);
    if (bound.tree.nodes.empty()) continue;
    EXPECT_EQ(infer_numeric_kinds(bound, bound.tree.root, scope).bits(), c.expected) << c.text;
  }
}

std::vector<std::string> float_nullif_texts(const BoundExpression& bound) {
  std::vector<std::string> texts;
  for (const NodeIndex node : bound.float_nullif_calls) {
    texts.emplace_back(node_source_text(bound.tree, node));
  }
  return texts;
}

TEST(NumericKinds, EachScopeCopyListsItsFloatNullifCalls) {
  const BoundExpression bound =
      bind_for_kinds("NULLIF(I, 1.5) + NULLIF(I, 0) + nullif(F, 0.5) + NULLIF(U, 0) + NULLIF(U, 0.5)",
           BindingMode::Value);
  const BaseRowTypeScope row(test_row_scope());
  const BoundExpression copy = copy_for_scope(bound, row);
  EXPECT_EQ(float_nullif_texts(copy),
            (std::vector<std::string>{"NULLIF(I, 1.5)", "nullif(F, 0.5)", "NULLIF(U, 0.5)"}));
  EXPECT_TRUE(bound.float_nullif_calls.empty());

  // In a scope where I is a float (and F unknown), the second call is a
  // float call too; the copy's list replaces the one the copied expression
  // carried.
  const BaseRowScope floats = {{"I", ValueType::Float}};
  const BoundExpression again = copy_for_scope(copy, BaseRowTypeScope(floats));
  EXPECT_EQ(float_nullif_texts(again),
            (std::vector<std::string>{"NULLIF(I, 1.5)", "NULLIF(I, 0)", "nullif(F, 0.5)",
                                      "NULLIF(U, 0.5)"}));

  EXPECT_TRUE(collect_float_nullif_calls(bind_for_kinds("ABS(F) + 1", BindingMode::Value), row).empty());
}

// The scopes binders list float NULLIF calls in, each with a name it knows
// as an int (a float against 0.5 stays listed) and one it does not.
TEST(NumericKinds, BinderScopesAnswerTheirOwnNames) {
  const std::vector<NamedColumn> columns = {{"A", ColumnType::Int}, {"B", ColumnType::Str}};
  const std::vector<std::pair<std::string, std::uint64_t>> names = {{"A", 0}, {"FAR", 5}};
  const std::vector<std::optional<ColumnType>> types = {ColumnType::Int};
  const BaseRowScope contract_types = {{"C", ValueType::Int}};
  const BaseRowTypeScope contract(contract_types);
  struct Case {
    const char* what;
    const TypeScope& scope;
    const char* known;  // typed int by the scope
    const char* other;  // unknown to the scope
  };
  const ColumnListScope list(columns);
  const QualifiedSourceColumnsScope qualified(columns);
  const OwnQualifierScope own("LB", columns);
  const VerificationScope verification(names, types);
  const LookupVerificationScope lookup(columns, contract);
  const Case cases[] = {
      {"column list", list, "A", "LB.A"},
      {"source columns by qualifier", qualified, "ANY.A", "A"},
      {"own qualifier", own, "LB.A", "XX.A"},
      {"verification", verification, "A", "B"},
      {"lookup verification, own column", lookup, "A", "D"},
      {"lookup verification, contract", lookup, "C", "LB.A"},
  };
  for (const Case& c : cases) {
    const std::string known = c.known;
    const std::string other = c.other;
    const BoundExpression bound = bind_for_kinds(
        "NULLIF(" + known + ", 1) + NULLIF(" + other + ", 1)", BindingMode::Value);
    const NodeIndex first = std::get<ArithmeticNode>(bound.tree.node(bound.tree.root).payload).left;
    const NodeIndex second =
        std::get<ArithmeticNode>(bound.tree.node(bound.tree.root).payload).right;
    EXPECT_EQ(infer_numeric_kinds(bound, first, c.scope).bits(), kI) << c.what;
    EXPECT_EQ(infer_numeric_kinds(bound, second, c.scope).bits(), kI | kF) << c.what;
  }
  // A verification name whose column lies past the list is a broken
  // invariant of the verification binder.
  EXPECT_THROW((void)verification.type_of("FAR"), InternalError);
}

}  // namespace
}  // namespace quelt
