/*
 * Walks a bound derivation and its reads and answers with a PlanInvalidity for what the rows
 * cannot evaluate, or nullopt when they can. A scope with a count of catalogued names and a list
 * of sources sets the bounds, and nested() wraps a derivation in cases to show that the walk
 * reaches inner nodes and stops at a depth limit.
 */
#include "core/specification/rows/bound_derivation_nodes.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/expression/bound_expression.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/derivation_binding_context.h"

namespace quelt::rows {
namespace {

using binder::BoundDerivation;

// A case whose only arm's result is `inner`, `levels` times over.
BoundDerivation nested(BoundDerivation inner, std::size_t levels) {
  // Each pass moves the derivation into a new arm and then assigns the wrapped case back, so inner
  // is never used while moved from. Zero levels return it unchanged.
  for (std::size_t level = 0; level < levels; ++level) {
    binder::bound::Case node;
    binder::bound::CaseArm arm;
    arm.then = std::make_unique<BoundDerivation>(std::move(inner));
    node.arms.push_back(std::move(arm));
    inner = BoundDerivation(std::move(node));
  }
  return inner;
}

BoundDerivation row_read(std::uint64_t source) {
  return binder::bound::External{binder::ExternalBinding{binder::ExternalKind::RowRead, source}};
}

// The row operations evaluate what names the rows' sources and catalogued
// names within the nesting they walk; anything else is refused with its
// reason.
TEST(BoundDerivationNodes, RefusesWhatTheRowsCannotEvaluate) {
  // Two sources allow the indices 0 and 1, and the 4 below allows reads 0 to 3. The refused cases
  // use the first index past the end, 2 or 4, except the expression, which reads source 7.
  const std::vector<binder::BoundSource> sources(2);
  const BoundNodeScope scope{4, sources};
  struct Case {
    std::string name;
    BoundDerivation derivation;
    std::vector<std::uint64_t> reads;
    std::optional<PlanInvalidity> expected;
  };
  std::vector<Case> cases;
  cases.push_back({"reads within the rows",
                   nested(binder::bound::SourceColumn{1, 0, true}, 3),
                   {0, 3},
                   std::nullopt});
  cases.push_back({"a read past the catalogued names",
                   binder::bound::Literal{},
                   {4},
                   PlanInvalidity::InvalidColumns});
  cases.push_back({"a source column of no source",
                   nested(binder::bound::SourceColumn{2, 0, true}, 1),
                   {},
                   PlanInvalidity::InvalidSource});
  cases.push_back(
      {"an expression reading no source",
       BoundDerivation(binder::bound::Expression(
           nullptr, {binder::BoundRead{binder::ReadKind::SourceColumn, 7, 0, "X.A"}}, {})),
       {},
       PlanInvalidity::InvalidSource});
  cases.push_back(
      {"a row read of no source", row_read(2), {}, PlanInvalidity::InvalidIntermediate});
  // The limit is inclusive: exactly kBoundNodeDepthLimit cases around a literal pass and one more
  // is refused. The literal is accepted by itself, so depth alone decides.
  cases.push_back({"nesting at the limit",
                   nested(binder::bound::Literal{}, kBoundNodeDepthLimit),
                   {},
                   std::nullopt});
  cases.push_back({"nesting past the limit",
                   nested(binder::bound::Literal{}, kBoundNodeDepthLimit + 1),
                   {},
                   PlanInvalidity::InvalidColumns});
  for (const Case& c : cases) {
    EXPECT_EQ(check_bound_derivation_nodes(c.derivation, c.reads, scope), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quelt::rows
