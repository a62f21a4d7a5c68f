/*
 * Checks how a compiled expression is joined with the reads found for its names. The helpers make
 * the two inputs, an expression bound in value mode and a declared-column read, and the tests hand
 * them to finish_bound_expression or attach_bound_references. A table fixes which failure each
 * mismatch gives, and the remaining tests look at the operands handed back on success.
 */
#include "core/specification/binder/expression_completion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/expression/binder.h"
#include "core/expression/bound_expression.h"

namespace quelt {
namespace {

using binder::BoundRead;
using binder::ReadKind;

// An empty path binds as well; the table below relies on this, so that EmptyPath comes from the
// finishing step and not from here.
BoundExpression compiled(std::string_view text, std::string_view path = "p") {
  auto bound = bind_expression(text, BindingMode::Value, path);
  EXPECT_TRUE(bound.has_value()) << text;
  return std::move(*bound);
}

BoundRead column_read(std::string name, std::uint64_t position = 0) {
  return BoundRead{ReadKind::DeclaredColumn, position, 0, std::move(name)};
}

TEST(FinishBoundExpression, FailuresInTheirOrder) {
  struct Case {
    const char* name;
    std::string text;
    std::string path;
    std::vector<BoundRead> reads;
    std::optional<SourceNameFailure> failure;
  };
  // Some rows meet two failures at once and so fix the order of the checks. The second has a
  // source column read and an empty path, and InvalidSource wins; the fourth reads A twice and has
  // no read for B, and DuplicateName wins.
  const std::vector<Case> cases = {
      {"no references and no reads", "1 + 2", "p", {}, std::nullopt},
      {"a source column read before anything else",
       "A + 1",
       "",
       {BoundRead{ReadKind::SourceColumn, 0, 0, "A"}},
       SourceNameFailure::InvalidSource},
      {"an expression without a path",
       "A + 1",
       "",
       {column_read("A")},
       SourceNameFailure::EmptyPath},
      {"a repeated read wins over a missing name",
       "A + B",
       "p",
       {column_read("A"), column_read("A")},
       SourceNameFailure::DuplicateName},
      {"a referenced name without a read",
       "A + B",
       "p",
       {column_read("A")},
       SourceNameFailure::MissingName},
      {"a read the expression does not reference",
       "A + 1",
       "p",
       {column_read("A"), column_read("B")},
       SourceNameFailure::UnusedName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto completed = binder::finish_bound_expression(compiled(c.text, c.path), c.reads);
    if (c.failure) {
      ASSERT_FALSE(completed.has_value());
      EXPECT_EQ(completed.error(), *c.failure);
    } else {
      EXPECT_TRUE(completed.has_value());
    }
  }
}

TEST(FinishBoundExpression, OperandsComeBackSortedByName) {
  auto completed = binder::finish_bound_expression(
      compiled("B + A"), {column_read("B", 2), BoundRead{ReadKind::NamedValue, 5, 0, "A"}});
  ASSERT_TRUE(completed.has_value());
  // The reads go in as B, A and come back as A, B. Kind and position move with the name: A stays a
  // NamedValue at 5, B a declared column at 2.
  EXPECT_EQ(completed->operands, (std::vector<BoundRead>{BoundRead{ReadKind::NamedValue, 5, 0, "A"},
                                                         column_read("B", 2)}));
  EXPECT_TRUE(completed->bindings.empty());
  ASSERT_NE(completed->expression, nullptr);
}

TEST(AttachBoundReferences, AdmitsSourceColumnReads) {
  // finish_bound_expression answers a read of this kind with InvalidSource, while this function
  // takes it as an operand.
  auto attached = binder::attach_bound_references(
      compiled("DM.AGE + 1"), {BoundRead{ReadKind::SourceColumn, 1, 0, "DM.AGE"}});
  ASSERT_TRUE(attached.has_value());
  EXPECT_EQ(attached->operands.size(), 1u);
}

}  // namespace
}  // namespace quelt
