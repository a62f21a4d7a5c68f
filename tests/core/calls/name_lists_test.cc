#include "core/calls/name_lists.h"

#include <gtest/gtest.h>

#include "core/ast/derivation_sites.h"
#include "core/specification/finding_cause.h"
#include "core/specification/rows/row_item_binding.h"
#include "core/ast/subtree_check.h"
#include "support/tree_builder.h"
#include "core/specification/aggregates/derive_option.h"
#include "core/calls/builtin_call_check.h"
#include "core/specification/rows/conversion_result_type.h"
#include "core/ast/specification.h"

namespace quelt {
namespace {

using testing::TreeBuilder;

TEST(NameListsTest, ReducerFormsQualifiedNamesAndReads) {
  const Reducer reducers[] = {Reducer::Count, Reducer::Quantile, Reducer::GeoMean};
  EXPECT_EQ(reducer_call_forms(reducers),
            (std::vector<std::string>{"COUNT(x)", "QUANTILE(x)", "GEOMEAN(x)"}));

  const std::vector<std::string> names = {"A", "B"};
  EXPECT_EQ(qualify_names("dm", names), (std::vector<std::string>{"dm.A", "dm.B"}));
  EXPECT_EQ(greatest_least_reads("derivation", 0, names),
            (std::vector<OperandRead>{{"derivation.sources[0]", 0, "A"},
                                      {"derivation.sources[1]", 0, "B"}}));
  EXPECT_EQ(greatest_least_reads("d", 7, names)[1].path, "d.sources[8]");
}

TEST(NameListsTest, ArgumentNamesLineUpWithArguments) {
  TreeBuilder b;
  const SpecPathId at = b.path({"columns", 0, "derivation"});
  const std::vector<TaggedNodeId> arguments = {{b.name("A", at), 0},
                                               {b.literal(TreeBuilder::integer_slot("1"), at), 0},
                                               {b.name("", at), 0}};
  EXPECT_EQ(call_argument_names(b.tree(), arguments),
            (std::vector<std::optional<std::string>>{"A", std::nullopt, ""}));
}

class ClaimsFirst : public NamePrefixTest {
 public:
  bool claims(std::string_view prefix) const override { return prefix == "first"; }
};

TEST(NameListsTest, UnclaimedPrefixes) {
  ast::ExpressionNode expression;
  expression.wholesale = {"ae.AETERM", "first.X", "plain", "cm.a.b"};
  const ClaimsFirst test;
  EXPECT_EQ(unclaimed_name_prefixes(&expression, test), (std::vector<std::string>{"ae", "cm"}));
  EXPECT_TRUE(unclaimed_name_prefixes(nullptr, test).empty());
  expression.compiled = violation::Invalid{{}, expression_error::Syntax{}, "x"};
  EXPECT_TRUE(unclaimed_name_prefixes(&expression, test).empty());
}

class AppliesUnlessNamedSkip : public DeriveOptionTest {
 public:
  bool derive_option_applies(const DeriveOption& option) const override {
    return option.name != "skip";
  }
};

TEST(NameListsTest, OptionsApplicableToReducer) {
  const std::vector<DeriveOption> options = {
      {"order_by", 1, {Reducer::Only, Reducer::StrJoin}},
      {"probability", 1, {Reducer::Quantile}},
      {"separator", 0, {Reducer::StrJoin}},
      {"skip", 1, {Reducer::StrJoin}},
      {"distinct", 1, {Reducer::StrJoin, Reducer::Count}},
  };
  const AppliesUnlessNamedSkip test;
  EXPECT_EQ(options_applicable_to_reducer(options, Reducer::StrJoin, test),
            (std::vector<std::string>{"order_by", "distinct"}));
  EXPECT_TRUE(options_applicable_to_reducer(options, Reducer::Sum, test).empty());
}

TEST(ConversionResultTypeTest, AdmissibleKinds) {
  const ValueKinds dates = ValueKinds::from_bits(ValueKinds::kDate);
  const ValueKinds numbers = ValueKinds::from_bits(ValueKinds::kInt | ValueKinds::kFloat);
  EXPECT_FALSE(check_conversion_result_type("columns.X", ValueKinds(), ColumnType::Int));
  EXPECT_FALSE(check_conversion_result_type("columns.X", dates, ColumnType::Str));
  EXPECT_FALSE(check_conversion_result_type("columns.X", numbers, ColumnType::Float));
  const auto mismatch = check_conversion_result_type("columns.X", numbers, ColumnType::Date);
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->code, DiagnosticKind::ConversionResultType);
  EXPECT_EQ(to_compact_json(JsonValue::object(mismatch->context)),
            R"({"from":"int or float","to":"date"})");
}

class FakePairBinder : public PairSideBinder {
 public:
  std::expected<std::uint64_t, PlanError> bind_intermediate_side(
      std::size_t side, std::vector<Diagnostic>& findings) override {
    if (side == finding_side)
      findings.push_back(new_diagnostic_at_path(DiagnosticKind::LookupPairSide, "p"));
    return side + 10;
  }
  std::size_t finding_side = 9;
};

TEST(BindPairSidesTest, AFindingOnEitherSideFails) {
  std::vector<Diagnostic> findings;
  FakePairBinder clean;
  auto both = std::get<BoundPairSides<std::uint64_t>>(bind_pair_sides(clean, findings));
  EXPECT_EQ(both.left, 10u);
  EXPECT_EQ(both.right, 11u);
  FakePairBinder left_finding;
  left_finding.finding_side = 0;
  EXPECT_TRUE(std::holds_alternative<PairSidesFailed>(bind_pair_sides(left_finding, findings)));
}

class FakeEntryKinds : public EntryKindStep {
 public:
  std::expected<ValueKinds, PlanError> entry_kind(std::string_view name) override {
    if (name == "bad") return std::unexpected(PlanError{plan_error::SourceCount{}});
    return ValueKinds::from_bits(ValueKinds::kInt);
  }
};

TEST(EntryKindsTest, FirstFailureEnds) {
  FakeEntryKinds step;
  const std::vector<std::string> good = {"A", "B"};
  auto kinds = entry_kinds(good, step);
  ASSERT_TRUE(kinds);
  EXPECT_EQ(kinds->size(), 2u);
  EXPECT_EQ((*kinds)[1].first, "B");
  const std::vector<std::string> bad = {"A", "bad", "C"};
  EXPECT_FALSE(entry_kinds(bad, step));
}

class PassingServices : public SubtreeCheckServices {
 public:
  std::optional<SpecError> bind_reference_node(const AstTree&, AstNodeId) override { return {}; }
  std::optional<SpecError> compile_predicate_node(const AstTree&, AstNodeId) override { return {}; }
  std::optional<CallCheckFailure> check_builtin_call(const AstTree& tree, AstNodeId id) override {
    return builtin_call_failure(tree, id);
  }
  std::optional<SpecError> check_aggregate_node(const AstTree&, AstNodeId,
                                                const SubtreeCheckContext&) override {
    return {};
  }
  std::optional<SpecError> check_window_limits(const AstTree&, AstNodeId) override { return {}; }
  std::optional<SpecError> resolve_odm_reference(const AstTree&, AstNodeId) override { return {}; }
};

TEST(ColumnDerivationSitesTest, SitesUnsupportedConstructsAndRefusals) {
  TreeBuilder b;
  Specification specification;
  auto column = [&](std::string name, AstNodeId root, SpecPathId path) {
    ColumnDeclaration declaration;
    declaration.name.text = std::move(name);
    declaration.derivation = ColumnDerivation{root, LocatedPath{path, {}}};
    return declaration;
  };
  const SpecPathId first = b.path({"columns", 0, "derivation"});
  const SpecPathId second = b.path({"columns", 1, "derivation"});
  const AstNodeId window = b.add(ast::RowFunctionNode{}, first);
  const AstNodeId unlowered = b.unlowered("interpolate", second);
  specification.tree = b.tree();
  specification.columns = {column("A", window, first), column("B", unlowered, second)};
  PassingServices services;
  SubtreeCheckContext context;
  context.services = &services;

  std::vector<UnsupportedConstruct> unsupported;
  auto sites =
      column_derivation_sites(context, specification, std::set<std::size_t>{0}, unsupported);
  ASSERT_TRUE(sites);
  EXPECT_EQ(sites->sites, (std::vector<DerivationSite>{{"columns[0].derivation", 0, window},
                                                       {"columns[1].derivation", 1, unlowered}}));
  EXPECT_TRUE(sites->selected_row_function);
  EXPECT_EQ(unsupported,
            (std::vector<UnsupportedConstruct>{{"interpolate", "columns[1].derivation"}}));
  EXPECT_FALSE(column_derivation_sites(context, specification, std::nullopt, unsupported)
                   ->selected_row_function);

  specification.columns[1].derivation.reset();
  EXPECT_FALSE(column_derivation_sites(context, specification, std::nullopt, unsupported));
}

TEST(DriverExpressionCacheTest, CheckedOnceAndShared) {
  TreeBuilder b;
  const SpecPathId at = b.path({"intermediates", TextKey{"first"}, "driver"});
  const AstNodeId name = b.name("X", at);
  const AstNodeId function = b.function("f", {}, at);
  const AstNodeId literal = b.literal(TreeBuilder::date_slot("2024-13-01"), at);
  Specification specification;
  specification.tree = b.tree();
  PassingServices services;
  SubtreeCheckContext context;
  context.services = &services;
  DriverExpressionCache cache;

  auto first = cached_driver_expression(cache, context, specification, name);
  ASSERT_TRUE(first);
  auto again = cached_driver_expression(cache, context, specification, name);
  EXPECT_EQ(first->get(), again->get());

  auto refused = cached_driver_expression(cache, context, specification, function);
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::get<spec_error::Unsupported>(refused.error()).constructs,
            (std::vector<UnsupportedConstruct>{{"function", "intermediates.first.driver"}}));
  context.admitted_functions = std::set<AstNodeId>{function};
  EXPECT_TRUE(cached_driver_expression(cache, context, specification, function));

  EXPECT_FALSE(cached_driver_expression(cache, context, specification, literal));
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace quelt
