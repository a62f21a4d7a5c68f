/*
 * Covers how names are resolved against the relation an aggregate runs over, which is the output
 * rows, the driver dataset or an input dataset. The fixture makes one scope for each, and the
 * tests hand these to the resolvers of names, order terms and enclosing group keys, and to the
 * functions that type reducer and filter expressions. Unknown names and order terms are appended
 * to the caller's findings, while a group key that cannot be resolved comes back as an error.
 */
#include "core/specification/aggregates/aggregate_relation_scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/expression/binder.h"
#include "core/expression/typing_scope.h"
#include "core/expression/bound_expression.h"
#include "core/specification/aggregates/aggregate_preparation.h"
#include "core/specification/finding_cause.h"
#include "support/finding_details.h"

namespace quelt {
namespace {

using testing::finding_details;

// Outputs AVAL (int) and SITE (str); the driver dm with AGE (int) and SEX
// (str); one input ae with USUBJID (str), AVAL (float) and AVALN (int).
struct RelationFixture {
  TypingScope catalog;
  std::vector<CatalogDataset> inputs = {{"ae", {{"USUBJID", 0}, {"AVAL", 2}, {"AVALN", 1}}}};
  RelationFixture() {
    // AVAL is an int here and a float in ae, so the kind in a result tells which relation
    // answered.
    const std::vector<CatalogName> outputs = {{"AVAL", 1}, {"SITE", 0}};
    const std::vector<CatalogDataset> datasets = {{"dm", {{"AGE", 1}, {"SEX", 0}}}};
    catalog = *index_key_names(outputs, datasets);
  }
  // The first two members decide what the scope stands for: neither for the output rows, a name
  // alone for the driver, a name with a position in `inputs` for an input.
  AggregateRelationScope over_outputs() const { return {std::nullopt, std::nullopt, catalog, inputs, {}}; }
  AggregateRelationScope over_driver() const { return {"dm", std::nullopt, catalog, inputs, {}}; }
  // The name, the position 0 and the field kinds all describe the same entry of `inputs` and have
  // to change together.
  AggregateRelationScope over_input() const {
    return {"ae", 0, catalog, inputs, aggregate_field_kinds(inputs[0].fields)};
  }
};

TEST(AggregateRelationScope, EachRelationResolvesItsOwnKindOfName) {
  const RelationFixture fixture;
  struct Case {
    AggregateRelationScope scope;
    std::string_view name;
    std::optional<ResolvedAggregateName> expected;
  };
  // A result is a position followed by a kind: ae.AVAL is the second field of ae and a float, so
  // {1, 2}. Output rows take bare names only, the other two relations qualified ones only. The
  // qualifier has to match in full, which rules out aeX.AVAL, and the field name is compared with
  // its case, which rules out ae.aval.
  const Case cases[] = {
      {fixture.over_outputs(), "SITE", ResolvedAggregateName{1, 0}},
      {fixture.over_outputs(), "dm.AGE", std::nullopt},
      {fixture.over_outputs(), "ae.AVAL", std::nullopt},
      {fixture.over_driver(), "dm.AGE", ResolvedAggregateName{0, 1}},
      {fixture.over_driver(), "AVAL", std::nullopt},
      {fixture.over_driver(), "dm.X", std::nullopt},
      {fixture.over_input(), "ae.AVAL", ResolvedAggregateName{1, 2}},
      {fixture.over_input(), "aeX.AVAL", std::nullopt},
      {fixture.over_input(), "ae", std::nullopt},
      {fixture.over_input(), "ae.", std::nullopt},
      {fixture.over_input(), "ae.aval", std::nullopt},
      {fixture.over_input(), "AVAL", std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<FindingCause> findings;
    // A failed lookup still returns an object, so callers test resolved(). It also adds exactly
    // one finding, carrying the path given here and the name as written.
    const ResolvedAggregateName resolved = resolve_aggregate_name(c.scope, c.name, "p", findings);
    if (c.expected) {
      EXPECT_EQ(resolved, *c.expected) << c.name;
      EXPECT_TRUE(findings.empty()) << c.name;
    } else {
      EXPECT_FALSE(resolved.resolved()) << c.name;
      EXPECT_EQ(finding_details(findings),
                std::vector<std::string>{"UnknownReference { path: \"p\", name: \"" +
                                         std::string(c.name) + "\" }"})
          << c.name;
    }
  }
}

// Leaves `derivations` unset when there are no bindings, so that the aggregate looks like one
// without a derive step instead of one with an empty step.
PreparedAggregate ordered_aggregate(std::vector<AggregateOrderTerm> terms,
                                    std::vector<std::string> bindings) {
  PreparedAggregate aggregate;
  aggregate.path = "agg";
  aggregate.order_by = std::move(terms);
  if (!bindings.empty()) {
    aggregate.derivations.emplace();
    for (std::string& name : bindings) {
      aggregate.derivations->bindings.push_back(DeriveBinding{std::move(name), {}, {}, {}, 0, {}});
    }
  }
  return aggregate;
}

// Derive variables are numbered behind the relation's columns. The 3 passed below is the number of
// fields in ae, and x is the second binding, so its term gets 3 + 1 = 4; ae.AVAL keeps its own
// position 1. The unknown third term is left out of the result and reported under its index in the
// declaration, order_by[2].
TEST(AggregateRelationScope, OrderTermsBindDeriveVariablesAfterTheColumns) {
  const RelationFixture fixture;
  const PreparedAggregate aggregate = ordered_aggregate(
      {{"x", true, NullsPlacement::Last}, {"ae.AVAL", false, NullsPlacement::First},
       {"ae.NOPE", false, NullsPlacement::Unspecified}},
      {"w", "x"});
  std::vector<std::uint64_t> dependencies;
  std::vector<FindingCause> findings;
  const std::vector<BoundAggregateOrderTerm> terms =
      bind_aggregate_order_terms(aggregate, 3, fixture.over_input(), dependencies, findings);
  EXPECT_EQ(terms, (std::vector<BoundAggregateOrderTerm>{{4, true, NullsPlacement::Last},
                                                         {1, false, NullsPlacement::First}}));
  // Fields of an input are not outputs of the row, so they create no dependencies.
  EXPECT_TRUE(dependencies.empty());
  EXPECT_EQ(finding_details(findings),
            std::vector<std::string>{R"(UnknownReference { path: "agg.order_by[2]", name: "ae.NOPE" })"});
}

TEST(AggregateRelationScope, OrderTermsOverOutputRowsAreDependencies) {
  const RelationFixture fixture;
  const PreparedAggregate aggregate =
      ordered_aggregate({{"SITE", false, NullsPlacement::Unspecified},
                         {"ae.AVAL", false, NullsPlacement::Unspecified}},
                        {});
  // The 7 is there beforehand to show that positions are appended and earlier entries stay. SITE
  // is output 1, which gives {7, 1}; the unresolved ae.AVAL adds nothing.
  std::vector<std::uint64_t> dependencies = {7};
  std::vector<FindingCause> findings;
  const std::vector<BoundAggregateOrderTerm> terms =
      bind_aggregate_order_terms(aggregate, 2, fixture.over_outputs(), dependencies, findings);
  EXPECT_EQ(terms, (std::vector<BoundAggregateOrderTerm>{{1, false, NullsPlacement::Unspecified}}));
  EXPECT_EQ(dependencies, (std::vector<std::uint64_t>{7, 1}));
  EXPECT_EQ(finding_details(findings),
            std::vector<std::string>{R"(UnknownReference { path: "agg.order_by[1]", name: "ae.AVAL" })"});
}

TEST(AggregateRelationScope, EnclosingGroupKeysNameTheirColumn) {
  const RelationFixture fixture;
  EXPECT_EQ(resolve_enclosing_group_key(fixture.over_driver(), "dm.SEX", "agg"),
            (EnclosingGroupKey{"SEX", 1}));
  EXPECT_EQ(resolve_enclosing_group_key(fixture.over_input(), "ae.USUBJID", "agg"),
            (EnclosingGroupKey{"USUBJID", 0}));
  const auto missing = resolve_enclosing_group_key(fixture.over_driver(), "dm.SITE", "agg");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), PlanError(plan_error::Internal{}));
}

TEST(AggregateRelationScope, TypedCopiesMarkNullifCallsTypedFloatInTheRelation) {
  const RelationFixture fixture;
  // Dereferences the result directly, so each text used here has to bind in the mode given.
  const auto bound = [](std::string_view text, BindingMode mode) {
    return *bind_expression(text, mode, "agg.expr");
  };
  const std::vector<CatalogName> derived = {{"x", 2}};
  struct Case {
    std::string_view text;
    BindingMode mode;
    bool with_derived;
    bool marked;
  };
  // A call is marked when its operand is known to be a float. AVALN is an int and stays unmarked;
  // x is a float only when the derived names are passed along, and without them it is left
  // unmarked with no error.
  const Case cases[] = {
      {"SUM(NULLIF(ae.AVAL, 0))", BindingMode::Aggregate, false, true},
      {"SUM(NULLIF(ae.AVALN, 0))", BindingMode::Aggregate, false, false},
      {"SUM(NULLIF(x, 0))", BindingMode::Aggregate, true, true},
      {"SUM(NULLIF(x, 0))", BindingMode::Aggregate, false, false},
  };
  for (const Case& c : cases) {
    const BoundExpression typed = type_reducer_expression(
        bound(c.text, c.mode), fixture.over_input(),
        c.with_derived ? std::span<const CatalogName>(derived) : std::span<const CatalogName>());
    EXPECT_EQ(!typed.float_nullif_calls.empty(), c.marked) << c.text;
  }
  const BoundExpression filter = type_filter_expression(
      bound("NULLIF(ae.AVAL, 0) > 1", BindingMode::Predicate), fixture.over_input());
  EXPECT_EQ(filter.float_nullif_calls.size(), 1u);
  // The same text over the output rows marks nothing, because ae.AVAL does not resolve there and
  // its kind stays unknown.
  const BoundExpression output_filter = type_filter_expression(
      bound("NULLIF(ae.AVAL, 0) > 1", BindingMode::Predicate), fixture.over_outputs());
  EXPECT_TRUE(output_filter.float_nullif_calls.empty());
}

}  // namespace
}  // namespace quelt
