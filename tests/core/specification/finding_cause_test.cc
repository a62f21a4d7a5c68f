/*
 * Pins the parts of finding causes and plan errors that other code can come to depend on: the
 * position of alternatives in their variants, the debug text, and value semantics for the wrapper
 * that marks a cause as withheld.
 */
#include "core/specification/finding_cause.h"

#include <gtest/gtest.h>

#include <variant>

#include "core/specification/plan_error.h"

namespace quelt {
namespace {

namespace fc = finding_cause;

// Indexes are checked at chosen points and at the end of each variant, so inserting or moving an
// alternative fails here even if everything still compiles. Withheld is last, at 18 of 19, and
// Resolution is last, at 10 of 11.
TEST(FindingCause, VariantCodes) {
  EXPECT_EQ(std::variant_size_v<FindingCause>, 19u);
  EXPECT_EQ(FindingCause(fc::Odm{}).index(), 0u);
  EXPECT_EQ(FindingCause(fc::Lookup{}).index(), 7u);
  EXPECT_EQ(FindingCause(fc::RowFilterPhase{}).index(), 8u);
  EXPECT_EQ(FindingCause(fc::UnknownReference{}).index(), 15u);
  EXPECT_EQ(FindingCause(fc::Withheld(fc::UnknownReference{})).index(), 18u);
  EXPECT_EQ(std::variant_size_v<PlanError>, 11u);
  EXPECT_EQ(PlanError(plan_error::Invalid{}).index(), 5u);
  EXPECT_EQ(PlanError(plan_error::Resolution{}).index(), 10u);
}

// Strings are quoted, an absent optional prints None, and withholding a cause twice keeps both
// layers instead of folding them into one. The two RowFilterPhase rows swap their flags, which
// would expose the two being printed in each other's place.
TEST(FindingCause, DebugText) {
  struct Case {
    FindingCause cause;
    const char* text;
  };
  const Case cases[] = {
      {fc::RowFilterPhase{"rows.R.filter", "AGE", "R", true, false},
       "RowFilterPhase { path: \"rows.R.filter\", identifier: \"AGE\", row: \"R\", grouped: "
       "true, qualified: false }"},
      {fc::RowFilterPhase{"p", "A", "R", false, true},
       "RowFilterPhase { path: \"p\", identifier: \"A\", row: \"R\", grouped: false, qualified: "
       "true }"},
      {withheld_finding(withheld_finding(fc::UnknownReference{"p", "X"})),
       "Withheld(Withheld(UnknownReference { path: \"p\", name: \"X\" }))"},
      {fc::AggregateScope{"p", "SUM(X)", std::nullopt, "DM"},
       "AggregateScope { path: \"p\", expression: \"SUM(X)\", relation: None, driver: \"DM\" }"},
      {fc::Dependencies{{"A"}, {"columns.A"}, {column_dependency_finding::MissingKeyDerivation{0}}},
       "Dependencies { columns: [\"A\"], paths: [\"columns.A\"], diagnostics: "
       "[MissingKeyDerivation { column: 0 }] }"},
  };
  for (const Case& c : cases) EXPECT_EQ(record_text(c.cause), c.text);
}

// Withheld reaches its cause through a pointer, so a shallow copy would share it. The write below
// goes through the copy; were the cause shared, the original would change too and the two would
// still be equal.
TEST(FindingCause, WithheldCopiesDeeply) {
  FindingCause original = withheld_finding(fc::Scalar{});
  FindingCause copy = original;
  EXPECT_EQ(copy, original);
  std::get<fc::Scalar>(*std::get<fc::Withheld>(copy).cause).diagnostic.spec_paths = {"x"};
  EXPECT_NE(copy, original);
}

// An empty payload still prints its brackets.
TEST(PlanError, DebugTextKeepsPayloads) {
  EXPECT_EQ(record_text(PlanError{plan_error::Invalid{}}), "Invalid([])");
  EXPECT_EQ(record_text(PlanError{plan_error::InvalidPredicateBinding{
                SourceNameFailure::InvalidSource}}),
            "InvalidPredicateBinding(InvalidSource)");
  EXPECT_EQ(record_text(PlanError{plan_error::InvalidNumericBinding{
                SourceNameFailure::EmptyPath}}),
            "InvalidNumericBinding(EmptyPath)");
  // Ties the enumerator to its number, so adding one before it is noticed.
  EXPECT_EQ(static_cast<int>(SourceNameFailure::InvalidSource), 5);
}

}  // namespace
}  // namespace quelt
