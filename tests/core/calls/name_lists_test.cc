/*
 * Exercises the helpers that turn calls, reducers and options into the names shown in diagnostics,
 * and then two checks that walk a specification. The name helpers take plain lists and need no
 * specification. The walks work on trees made with TreeBuilder: nodes are added first, the tree is
 * then assigned to the specification, and the node ids lead into it. They reach the outside checks
 * through a SubtreeCheckContext that points to stub services, so the results come from the walk
 * itself. Unsupported constructs are gathered in a list by the column walk but returned as an
 * error by the driver cache.
 */
#include "core/calls/name_lists.h"

#include <gtest/gtest.h>

#include "core/ast/column_derivation_analysis.h"
#include "core/ast/derivation_sites.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/specification/finding_cause.h"
#include "core/ast/subtree_check.h"
#include "support/tree_builder.h"
#include "core/specification/aggregates/derive_option.h"
#include "core/calls/builtin_call_check.h"
#include "core/specification/rows/conversion_result_type.h"
#include "core/ast/specification.h"

namespace quelt {
namespace {

using testing::TreeBuilder;

// The forms keep the order of the reducers given, and the reads keep the order of the names.
TEST(NameListsTest, ReducerFormsAndReads) {
  const Reducer reducers[] = {Reducer::Count, Reducer::Quantile, Reducer::GeoMean};
  EXPECT_EQ(reducer_call_forms(reducers),
            (std::vector<std::string>{"COUNT(x)", "QUANTILE(x)", "GEOMEAN(x)"}));

  const std::vector<std::string> names = {"A", "B"};
  EXPECT_EQ(greatest_least_reads("derivation", 0, names),
            (std::vector<OperandRead>{{"derivation.sources[0]", 0, "A"},
                                      {"derivation.sources[1]", 0, "B"}}));
  // The second argument is the index given to the first name, so the second of the two names is at
  // 7 + 1 = 8.
  EXPECT_EQ(greatest_least_reads("d", 7, names)[1].path, "d.sources[8]");
}

// The result has one entry per argument, so that an index into the arguments also fits the names.
// A literal is not dropped; it holds its place with nullopt.
TEST(NameListsTest, ArgumentNamesLineUpWithArguments) {
  TreeBuilder b;
  const SpecPathId at = b.path({"columns", 0, "derivation"});
  const std::vector<TaggedNodeId> arguments = {{b.name("A", at), 0},
                                               {b.literal(TreeBuilder::integer_slot("1"), at), 0},
                                               {b.name("", at), 0}};
  EXPECT_EQ(call_argument_names(b.tree(), arguments),
            (std::vector<std::optional<std::string>>{"A", std::nullopt, ""}));
}

// Turns down one option by name, which lets the test below tell a refusal by this class from one
// caused by an option's list of reducers.
class AppliesUnlessNamedSkip : public DeriveOptionTest {
 public:
  bool derive_option_applies(const DeriveOption& option) const override {
    return option.name != "skip";
  }
};

// An option must pass several conditions, and the result keeps the declared order. For StrJoin,
// "probability" falls out because its list lacks the reducer, and "skip" because the test class
// refuses it. "separator" lists StrJoin and is not refused by the class, yet it is absent too; it
// is the row whose second field is 0.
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

// A result without known kinds is not judged. Int or float fits a Float column although one of the
// two kinds is int, and a date fits a Str column. For a Date column neither numeric kind fits, and
// the context names both of them as "int or float".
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

// Reports no error from its hooks except for built-in calls, which go through the real argument
// check.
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

// Returns true even though constructs were found: the list, not the return value, carries them.
// The row function in column B adds no entry, and column C is still reached after the entry for
// column A.
TEST(ColumnDerivationAnalysisTest, UnsupportedConstructsAreGatheredAndTheWalkGoesOn) {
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
  const SpecPathId third = b.path({"columns", 2, "derivation"});
  const AstNodeId unlowered = b.unlowered("interpolate", first);
  const AstNodeId window = b.add(ast::RowFunctionNode{}, second);
  const AstNodeId later = b.unlowered("smooth", third);
  specification.tree = b.tree();
  specification.columns = {column("A", unlowered, first), column("B", window, second),
                           column("C", later, third)};
  PassingServices services;
  SubtreeCheckContext context;
  context.services = &services;

  std::vector<UnsupportedConstruct> unsupported;
  EXPECT_TRUE(analyze_column_derivations(specification, context, unsupported));
  EXPECT_EQ(unsupported,
            (std::vector<UnsupportedConstruct>{{"interpolate", "columns[0].derivation"},
                                               {"smooth", "columns[2].derivation"}}));
  // A column without a derivation has nothing to check.
  specification.columns[0].derivation.reset();
  // Clearing the list makes the count below that of the second run alone. The unlowered node of
  // column A is still in the tree, but no column leads to it now, so "smooth" is the one entry
  // left.
  unsupported.clear();
  EXPECT_TRUE(analyze_column_derivations(specification, context, unsupported));
  EXPECT_EQ(unsupported.size(), 1u);
}

// Successful checks are stored under the node's id, and a second request for the same node returns
// the same object. Failures are not stored, so a refused node can be accepted later under a
// changed context.
TEST(DriverExpressionCacheTest, CheckedOnceAndShared) {
  TreeBuilder b;
  const SpecPathId at = b.path({"intermediates", TextKey{"first"}, "driver"});
  const AstNodeId name = b.name("X", at);
  const AstNodeId function = b.function("f", {}, at);
  // There is no month 13, so this literal does not decode and its check fails.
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
  // Admits this one function node by its id. The earlier refusal must not have been cached, or the
  // next request would fail again.
  context.admitted_functions = std::set<AstNodeId>{function};
  EXPECT_TRUE(cached_driver_expression(cache, context, specification, function));

  // The failed literal adds nothing, so the cache ends with two entries: the name and the admitted
  // function.
  EXPECT_FALSE(cached_driver_expression(cache, context, specification, literal));
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace quelt
