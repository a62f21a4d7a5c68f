/*
 * Checks the step that ties a bound expression to the references its names stand for. References
 * are first matched one to one against identifiers and sorted by name; the packaging call then
 * adds the expression and its column list. Much of the file settles which error wins when several
 * apply, so reordering the checks shows up here.
 */
#include "core/specification/expression_binding.h"

#include <gtest/gtest.h>

#include "core/expression/binder.h"

namespace quelt {
namespace {

using Names = std::vector<std::string>;

BoundReference column(std::string name, std::uint64_t target = 0) {
  return BoundReference{BoundReadKind::Column, std::move(name), target};
}
BoundReference joined(std::string name) {
  return BoundReference{BoundReadKind::Join, std::move(name), 0};
}

// Binds a text as a predicate. The path travels with the expression, which is how an empty one
// reaches bind_column_references and is refused there.
BoundExpression bound(std::string_view text, std::string_view path = "filter") {
  auto result = bind_expression(text, BindingMode::Predicate, path);
  EXPECT_TRUE(result.has_value());
  return std::move(*result);
}

// Keeps the order of the references, so a comparison on names also checks the sorting.
Names names_of(const std::vector<BoundReference>& references) {
  Names names;
  for (const BoundReference& reference : references) names.push_back(reference.name);
  return names;
}

TEST(CollectBoundReferences, MatchesIdentifiersOneToOne) {
  EXPECT_EQ(collect_bound_references({}, {}), std::vector<BoundReference>{});

  const auto sorted =
      collect_bound_references({"b", "a", "B"}, {column("b", 1), column("a", 2), column("B", 3)});
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(names_of(*sorted), (Names{"B", "a", "b"}));  // byte order: capitals first
  EXPECT_EQ((*sorted)[1].target, 2u);                    // carried along unchanged

  // A name that is the beginning of another sorts before it.
  const auto prefix = collect_bound_references({"ab", "a"}, {column("ab"), column("a")});
  ASSERT_TRUE(prefix.has_value());
  EXPECT_EQ(names_of(*prefix), (Names{"a", "ab"}));
}

// A duplicate wins wherever it stands, before or after the unused q and with z missing as well; an
// unused name wins over a missing one. A column and a join both named a are duplicates too: the
// kind does not set them apart.
TEST(CollectBoundReferences, RefusesWithTheFirstFault) {
  struct Case {
    Names identifiers;
    std::vector<BoundReference> references;
    ReferenceError error;
  };
  const Case cases[] = {
      {{"a"}, {}, ReferenceError::MissingName},
      {{}, {column("a")}, ReferenceError::UnusedName},
      {{"a", "b"}, {column("c"), column("a")}, ReferenceError::UnusedName},  // b missing too
      {{"a", "b"}, {column("a")}, ReferenceError::MissingName},
      {{"a"}, {column("a"), joined("a")}, ReferenceError::DuplicateName},
      {{"a", "z"}, {column("a"), column("a"), column("q")}, ReferenceError::DuplicateName},
      {{"a", "z"}, {column("q"), column("a"), column("a")}, ReferenceError::DuplicateName},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(collect_bound_references(c.identifiers, c.references), std::unexpected(c.error));
  }
}

// Both lists come back sorted whatever order they were given in. The join DM.z is among the
// references but not among the columns.
TEST(BindColumnReferences, PackagesTheExpressionWithSortedColumns) {
  auto binding = bind_column_references(bound("y = 1 AND x = 2 AND DM.z = 3"),
                                        {column("x"), joined("DM.z"), column("y")}, {"y", "x"});
  ASSERT_TRUE(binding.has_value());
  EXPECT_EQ(names_of(binding->references), (Names{"DM.z", "x", "y"}));
  EXPECT_EQ(binding->columns, (Names{"x", "y"}));
  ASSERT_NE(binding->expression, nullptr);
  EXPECT_EQ(binding->expression->tree.source, "y = 1 AND x = 2 AND DM.z = 3");
}

// The first call also has an unused q and a repeated x, yet the empty path is what it reports. In
// the second the repeat lies in the column list, since x is referenced once. A listed column must
// have a column reference: DM.x is only a join and y has no reference, so both are an invalid
// source.
TEST(BindColumnReferences, RefusesInItsOrder) {
  EXPECT_EQ(bind_column_references(bound("x = 1", ""), {column("q")}, {"x", "x"}).error(),
            ReferenceError::EmptyPath);
  EXPECT_EQ(bind_column_references(bound("x = 1"), {column("x")}, {"x", "x"}).error(),
            ReferenceError::DuplicateName);
  EXPECT_EQ(bind_column_references(bound("DM.x = 1"), {joined("DM.x")}, {"DM.x"}).error(),
            ReferenceError::InvalidSource);
  EXPECT_EQ(bind_column_references(bound("x = 1"), {column("x")}, {"y"}).error(),
            ReferenceError::InvalidSource);
  EXPECT_EQ(bind_column_references(bound("x = y"), {column("x")}, {"x"}).error(),
            ReferenceError::MissingName);
}

}  // namespace
}  // namespace quelt
