/*
 * Checks bind_aggregate_between, which resolves the range condition of an aggregate: the bounds
 * are looked up among the relation's columns, the value among what the current row can read. The
 * fixture holds both sides, and each case passes it a declaration and looks at the range and the
 * findings together. A faulty declaration is not a plan error: the outer expected still succeeds,
 * the optional inside is empty and the reason is in the findings, so both layers have to be
 * checked.
 */
#include "core/specification/aggregates/aggregate_range.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/expression/typing_scope.h"
#include "core/specification/aggregates/aggregate_preparation.h"
#include "core/specification/finding_cause.h"
#include "support/finding_details.h"

namespace quelt {
namespace {

// The relation's columns LO and HI (date) and DTM (datetime); the current
// row's outputs ADT (date) and ADTM (datetime), the source ADSL with
// TRTSDT (date), which drives the row, and the source EX with EXSTDT
// (date).
struct RangeFixture {
  // The position in this list is the index a bound resolves to: LO is 0, HI is 1 and DTM is 2.
  std::vector<CatalogName> relation = {{"LO", 3}, {"HI", 3}, {"DTM", 4}};
  TypingScope catalog;
  std::vector<VariableSource> sources = {{"ADSL", {{"TRTSDT", 3}}}, {"EX", {{"EXSTDT", 3}}}};
  RangeFixture() {
    const std::vector<CatalogName> outputs = {{"ADT", 3}, {"ADTM", 4}};
    catalog = *index_key_names(outputs, {});
  }

  // Keeps the findings next to the range, because an empty range alone does not tell a missing
  // `between` from a faulty one.
  struct Outcome {
    std::expected<std::optional<BoundRange>, PlanError> range;
    std::vector<std::string> findings;
  };
  // Sets only `between` and leaves the rest of the prepared aggregate at its defaults. The "ADSL"
  // argument names the source that drives the row; EX is in `sources` as well, but its fields are
  // refused as values.
  Outcome bind(std::optional<RangeDeclaration> between) const {
    PreparedAggregate aggregate;
    aggregate.between = std::move(between);
    const VariableScope current_row{catalog, sources, {}, {}};
    std::vector<FindingCause> findings;
    auto range = bind_aggregate_between(aggregate, relation, current_row, "ADSL", findings);
    return {std::move(range), testing::finding_details(findings)};
  }
};

RangeDeclaration aggregate_between(std::string value, std::optional<std::string> lower,
                                   std::optional<std::string> upper) {
  return RangeDeclaration{std::move(value), "agg.between", std::move(lower), std::move(upper)};
}

TEST(AggregateRange, DeclarationProblemsAreAggregateFindings) {
  const RangeFixture fixture;
  const std::string reference =
      R"(AggregateDiagnostic {"context":{"identifier":"%"},"kind":"LookupRangeReference",)"
      R"("spec_paths":["agg.between%"]})";
  // The two percent signs are filled from left to right, the identifier first and the path suffix
  // second. Each find relies on the earlier sign being gone, so the order is fixed and a name must
  // not contain the sign itself.
  const auto reference_to = [&](std::string_view name, std::string_view suffix) {
    std::string text = reference;
    text.replace(text.find('%'), 1, name);
    text.replace(text.find('%'), 1, suffix);
    return text;
  };
  struct Case {
    std::string_view what;
    std::optional<RangeDeclaration> between;
    std::vector<std::string> findings;
  };
  // Binding does not stop at the first unknown name: with NOPE as lower bound and NOVAL as value
  // both are reported, the bound first. A bound is reported at the path of the range, the value at
  // its own `.value`. The type finding lists only the bounds that were declared, hence lower_type
  // without upper_type.
  const Case cases[] = {
      {"no between", std::nullopt, {}},
      {"neither bound",
       aggregate_between("ADT", std::nullopt, std::nullopt),
       {R"(AggregateDiagnostic {"context":{"expected":"at least one of lower, upper"},)"
        R"("kind":"LookupRangeDeclaration","spec_paths":["agg.between"]})"}},
      {"an unknown lower bound, then the undeclared value",
       aggregate_between("NOVAL", "NOPE", "HI"),
       {reference_to("NOPE", ""), reference_to("NOVAL", ".value")}},
      {"an unknown dotted value",
       aggregate_between("ADSL.NOPE", "LO", std::nullopt),
       {reference_to("ADSL.NOPE", ".value")}},
      {"a field of an input that does not drive the row",
       aggregate_between("EX.EXSTDT", "LO", std::nullopt),
       {reference_to("EX.EXSTDT", ".value")}},
      {"a date value between datetime bounds",
       aggregate_between("ADT", "DTM", std::nullopt),
       {R"(AggregateDiagnostic {"context":{"lower_type":"datetime","value_type":"date"},)"
        R"("kind":"LookupRangeTypes","spec_paths":["agg.between"]})"}},
  };
  for (const Case& c : cases) {
    const RangeFixture::Outcome outcome = fixture.bind(c.between);
    ASSERT_TRUE(outcome.range.has_value()) << c.what;
    EXPECT_FALSE(outcome.range->has_value()) << c.what;
    EXPECT_EQ(outcome.findings, c.findings) << c.what;
  }
}

// An undotted value resolves to an output column and a dotted one to a field of the driving
// source, so the two references are different alternatives.
TEST(AggregateRange, BoundsResolveAmongTheRelationColumns) {
  const RangeFixture fixture;
  const RangeFixture::Outcome output = fixture.bind(aggregate_between("ADT", "LO", "HI"));
  ASSERT_TRUE(output.range.has_value());
  ASSERT_TRUE(output.range->has_value());
  const BoundRange& range = **output.range;
  // LO and HI resolve to relation positions 0 and 1, while ADT is position 0 among the outputs;
  // equal numbers on the two sides are unrelated.
  EXPECT_EQ(range.lower, (RangeBound{"LO", 0, RangeType::Date}));
  EXPECT_EQ(range.upper, (RangeBound{"HI", 1, RangeType::Date}));
  EXPECT_EQ(range.value_reference, VariableReference(variable_reference::Column{0, RangeType::Date}));
  EXPECT_TRUE(output.findings.empty());

  // One bound is enough for a range, here the upper one.
  const RangeFixture::Outcome source = fixture.bind(aggregate_between("ADSL.TRTSDT", std::nullopt, "HI"));
  ASSERT_TRUE(source.range.has_value() && source.range->has_value());
  EXPECT_EQ((*source.range)->value_reference,
            VariableReference(variable_reference::SourceField{1, 0, RangeType::Date}));
}

}  // namespace
}  // namespace quelt
