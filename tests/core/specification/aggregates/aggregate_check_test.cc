/*
 * Runs the aggregate check, the aggregate key reader and the value kinds of an operation against
 * small fixed inputs, and compares errors as exact compact JSON. For the check and the key reader,
 * a YAML fragment is spliced into a one-column specification, decoded, and the tree and derivation
 * node are handed to the function under test. The check is called directly with services from the
 * shared fakes, and once through check_expression_subtree, whose services route the aggregate node
 * back to it. The value kind test builds call nodes by hand and needs no specification.
 */
#include "core/specification/aggregates/aggregate_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/ast_access.h"
#include "core/front_end/lowering/specification_decoder.h"
#include "core/specification/aggregates/aggregate_keys.h"
#include "core/specification/aggregates/operation_value_kinds.h"
#include "support/intermediate_fakes.h"
#include "support/intermediate_plans_json.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

using testing::PassingSubtreeServices;
using testing::YamlDocument;

// A specification whose one column derives `aggregate`, with two lookups.
struct AggregateSpec {
  // Must stay declared before spec: members are initialised in declaration order, and spec is
  // decoded from yaml.document().
  YamlDocument yaml;
  Specification spec;
  // The fragment lands on the same line as `aggregate: `, so callers pass a one-line flow mapping
  // such as {expr: 'SUM(ae.AVAL)'}. Apart from their ids the two lookups differ only in `keep:
  // first`, and the derive step cases depend on that difference.
  explicit AggregateSpec(std::string_view aggregate)
      : yaml(std::string(R"(quelt: "1.0"
type: spec
domain: ADSL
input:
  AE: {path: ae.csv}
intermediates:
  - {id: keep_lk, dataset: AE, key: [USUBJID], keep: first}
  - {id: free_lk, dataset: AE, key: [USUBJID]}
columns:
  - name: X
    derivation:
      aggregate: )") +
             std::string(aggregate) + "\n"),
        spec(decode_specification(yaml.document(), nullptr)) {}

  AstNodeId node() const { return spec.columns.at(0).derivation->node; }

  // Folds both outcomes into one string, "pass" or the error's JSON, so a case table needs a
  // single expected value and a failed comparison prints the whole diagnostic.
  std::string check() const {
    PassingSubtreeServices services;
    const SubtreeCheckContext context = testing::passing_subtree_context(services, spec);
    const SpecificationIntermediateTests tests(spec);
    const std::optional<SpecError> error = check_aggregate_node(spec.tree, node(), context, tests);
    return error ? testing::spec_error_json(*error) : "pass";
  }
};

TEST(AggregateCheck, QuantileMustReadAsANumberFromZeroThroughOne) {
  const std::string out_of_range =
      R"({"diagnostics":[{"context":{"expected":"a number from 0 through 1"},)"
      R"("kind":"invalid_field_type","paths":["columns.X.derivation.aggregate.quantile"]}]})";
  struct Case {
    std::string_view quantile;
    bool passes;
  };
  // The upper bound is inclusive, since 1 passes. A quoted '0.5' passes as well, so the value is
  // judged by whether it reads as a number, not by its YAML quoting. Text such as abc gets the
  // same diagnostic as the out-of-range 1.5.
  const Case cases[] = {{"1", true},    {"0.5", true},   {"'0.5'", true},
                        {"1.5", false}, {"-0.1", false}, {"abc", false}};
  for (const Case& c : cases) {
    const AggregateSpec aggregate(
        "{expr: 'QUANTILE(ae.AVAL)', quantile: " + std::string(c.quantile) + "}");
    EXPECT_EQ(aggregate.check(), c.passes ? "pass" : out_of_range) << c.quantile;
  }
}

TEST(AggregateCheck, OptionsPairWithTheirReducers) {
  struct Case {
    std::string_view aggregate;
    std::string expected;
  };
  const std::string prefix = R"({"diagnostics":[{"context":)";
  // The path names the aggregate as a whole, not the option at fault; only `declared` and
  // `missing` in the context tell the cases apart.
  const std::string suffix =
      R"(,"kind":"unpaired_fields","paths":["columns.X.derivation.aggregate"]}]})";
  // STR_JOIN needs both order_by and separator, and an empty order_by list still counts as
  // missing. In the other direction, separator needs STR_JOIN, and distinct needs STR_JOIN or
  // COUNT. COUNT must be the entire expression: `COUNT(ae.AVAL) + 1` with distinct is refused just
  // as SUM is. The x delimiter on the raw strings is required because the text `STR_JOIN(x)"`
  // holds the sequence that would end a plain raw string.
  const Case cases[] = {
      {"{expr: 'STR_JOIN(ae.AETERM)'}",
       prefix + R"x({"declared":["STR_JOIN(x)"],"missing":["order_by","separator"]})x" + suffix},
      {"{expr: 'STR_JOIN(ae.AETERM)', order_by: [], separator: ','}",
       prefix + R"x({"declared":["STR_JOIN(x)"],"missing":["order_by"]})x" + suffix},
      {"{expr: 'SUM(ae.AVAL)', separator: ','}",
       prefix + R"x({"declared":["separator"],"missing":["STR_JOIN(x)"]})x" + suffix},
      {"{expr: 'SUM(ae.AVAL)', distinct: true}",
       prefix + R"x({"declared":["distinct"],"missing":["STR_JOIN(x)","COUNT(x)"]})x" + suffix},
      {"{expr: 'COUNT(ae.AVAL) + 1', distinct: true}",
       prefix + R"x({"declared":["distinct"],"missing":["STR_JOIN(x)","COUNT(x)"]})x" + suffix},
      {"{expr: 'COUNT(ae.AVAL)', distinct: true}", "pass"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AggregateSpec(c.aggregate).check(), c.expected) << c.aggregate;
  }
}

TEST(AggregateCheck, DeriveStepRules) {
  // Path of the derive step itself. Only the unknown-variable case extends it with a binding name,
  // `.x`; the other refusals concern the step as a whole.
  const std::string step = "columns.X.derivation.aggregate.derivations";
  struct Case {
    std::string_view aggregate;
    std::string expected;
  };
  // Bindings are resolved in written order, so x cannot read y when y is declared after it. The
  // one-relation rule also counts the filter: bindings on ae plus a filter on lb give two
  // relations, while the constant '1' gives none, and both are refused. A lookup with `keep` may
  // be read beside ae.AVAL without counting as a second relation, whereas free_lk is refused for
  // declaring no selection.
  const Case cases[] = {
      {"{expr: 'SUM(ae.AVAL)', derivations: {}}",
       R"({"diagnostics":[{"context":{"reason":"a derive step is a non-empty binding list"},)"
       R"("kind":"invalid_derive_step","paths":[")" +
           step + R"("]}]})"},
      {"{expr: 'SUM(y)', derivations: {x: {derivation: 'y + 1'}, y: {derivation: ae.AVAL}}}",
       R"({"diagnostics":[{"context":{"binding":"x","expr":"y + 1","variable":"y"},)"
       R"("kind":"unknown_derive_variable","paths":[")" +
           step + R"(.x"]}]})"},
      {"{expr: 'SUM(x)', derivations: {x: {derivation: ae.AVAL}}, filter: 'lb.AVAL > 1'}",
       R"({"diagnostics":[{"context":{"reason":"a derive step names exactly one relation",)"
       R"("relations":["ae","lb"]},"kind":"invalid_derive_step","paths":[")" +
           step + R"("]}]})"},
      {"{expr: 'SUM(x)', derivations: {x: {derivation: '1'}}}",
       R"({"diagnostics":[{"context":{"reason":"a derive step names exactly one relation",)"
       R"("relations":[]},"kind":"invalid_derive_step","paths":[")" +
           step + R"("]}]})"},
      {"{expr: 'SUM(x)', derivations: {x: {derivation: free_lk.AVAL}, y: {derivation: ae.AVAL}}}",
       R"({"diagnostics":[{"context":{"intermediate":"free_lk","reason":"a derive step reads only )"
       R"x(named intermediates that declare a selection (keep or nearest)"},)x"
       R"("kind":"invalid_derive_step","paths":[")" +
           step + R"("]}]})"},
      {"{expr: 'SUM(x)', derivations: {x: {derivation: keep_lk.AVAL}, y: {derivation: ae.AVAL}}}",
       "pass"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AggregateSpec(c.aggregate).check(), c.expected) << c.aggregate;
  }
}

// Subtree check services whose aggregate handler is the aggregate check.
class AggregateCheckingServices final : public SubtreeCheckServices {
 public:
  // Keeps a reference, so the tests object must outlive these services.
  explicit AggregateCheckingServices(const DeriveIntermediateTests& tests) : tests_(tests) {}
  // This and the other handlers that return nullopt report no error, which leaves the aggregate
  // handler as the only one here that can fail a subtree.
  std::optional<SpecError> bind_reference_node(const AstTree&, AstNodeId) override {
    return std::nullopt;
  }
  std::optional<SpecError> compile_predicate_node(const AstTree&, AstNodeId) override {
    return std::nullopt;
  }
  std::optional<CallCheckFailure> check_builtin_call(const AstTree&, AstNodeId) override {
    return std::nullopt;
  }
  std::optional<SpecError> check_aggregate_node(const AstTree& tree, AstNodeId id,
                                                const SubtreeCheckContext& context) override {
    // The quelt:: qualifier is needed: inside the class the unqualified name finds this
    // three-argument member, which hides the free function.
    return quelt::check_aggregate_node(tree, id, context, tests_);
  }
  std::optional<SpecError> check_window_limits(const AstTree&, AstNodeId) override {
    return std::nullopt;
  }
  std::optional<SpecError> resolve_odm_reference(const AstTree&, AstNodeId) override {
    return std::nullopt;
  }

 private:
  const DeriveIntermediateTests& tests_;
};

TEST(AggregateCheck, RunsInsideTheSubtreeCheck) {
  const AggregateSpec aggregate(
      "{expr: 'SUM(x)', derivations: {x: {derivation: {row_number: {order_by: [AESEQ]}}}}}");
  const SpecificationIntermediateTests tests(aggregate.spec);
  AggregateCheckingServices services(tests);
  SubtreeCheckContext context;
  // The context holds a plain pointer, so services has to stay alive until the subtree check
  // returns.
  context.services = &services;
  const SubtreeCheck checked =
      check_expression_subtree(context, aggregate.spec.tree, aggregate.node(), 0);
  ASSERT_FALSE(checked.has_value());
  // The path runs through the binding down to row_number, so the error points at the window
  // operation and not merely at the derive step.
  EXPECT_EQ(testing::spec_error_json(checked.error()),
            R"({"diagnostics":[{"context":{"reason":"a derive binding cannot use a window )"
            R"(operation"},"kind":"invalid_derive_step","paths":["columns.X.derivation.aggregate.)"
            R"(derivations.x.derivation.row_number"]}]})");
}

TEST(AggregateKeys, NamesOnceEntriesLoweredAndALimit) {
  const AggregateSpec names("{expr: 'SUM(ae.AVAL)', key: [USUBJID, USUBJID]}");
  const auto keys = aggregate_keys(names.spec.tree, names.node(), false, nullptr, nullptr);
  ASSERT_TRUE(keys.has_value());
  // The result has two layers: the outer one tells success from refusal, the inner one whether the
  // aggregate declares a key at all. A repeated USUBJID collapses to one entry.
  ASSERT_TRUE(keys->has_value());
  EXPECT_EQ((*keys)->size(), 1u);

  const AggregateSpec none("{expr: 'SUM(AVAL)'}");
  const auto no_key = aggregate_keys(none.spec.tree, none.node(), false, nullptr, nullptr);
  ASSERT_TRUE(no_key.has_value());
  EXPECT_FALSE(no_key->has_value());

  // Cycles through K0, K1 and K2, so a list of 64 entries holds only three distinct names. The
  // limit therefore has to count entries as written, before duplicates collapse: 64 is accepted
  // and 65 is refused with `actual` 65.
  const auto key_list = [](int count) {
    std::string list = "{expr: 'SUM(ae.AVAL)', key: [";
    for (int index = 0; index < count; ++index)
      list += (index ? ", K" : "K") + std::to_string(index % 3);
    return list + "]}";
  };
  const AggregateSpec at_limit(key_list(64));
  EXPECT_TRUE(aggregate_keys(at_limit.spec.tree, at_limit.node(), false, nullptr, nullptr));
  const AggregateSpec past(key_list(65));
  const auto refused = aggregate_keys(past.spec.tree, past.node(), false, nullptr, nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(testing::spec_error_json(refused.error()),
            R"({"limit":{"actual":65,"limit":64,"resource":"aggregate_keys"}})");
}

TEST(OperationValueKinds, FromTheOperationAlone) {
  const auto kinds_of = [](const ast::CallNode& call) {
    return operation_value_kinds(call, {}).bits();
  };
  ast::CallNode mapping;
  mapping.operation = CallOperation::Mapping;
  LiteralSlot text;
  text.kind = LiteralKind::Text;
  text.text = "Y";
  LiteralSlot integer;
  integer.kind = LiteralKind::Integer;
  integer.text = "1";
  LiteralSlot infinite;
  infinite.kind = LiteralKind::Float;
  infinite.number = std::numeric_limits<double>::infinity();
  mapping.options.entries = {{"a", text}, {"b", integer}, {"c", infinite}};
  // Three entries yield only two bits, because the infinite float contributes no kind of its own.
  EXPECT_EQ(kinds_of(mapping), 0x03);
  mapping.options.dictionary_resource = SpecPathId{1};
  // With a dictionary resource set, the same entries no longer bound the result, and it widens to
  // six bits.
  EXPECT_EQ(kinds_of(mapping), 0x3F);

  ast::CallNode diff;
  diff.operation = CallOperation::Diff;
  diff.options.type = TemporalType::DateTime;
  diff.options.unit = DurationUnit::Second;
  // The kind follows from type and unit together. The same node is changed step by step, so the
  // order matters: datetimes in seconds give an integer, in hours a float, and the last check
  // keeps Hour but switches to dates, which gives an integer again.
  EXPECT_EQ(kinds_of(diff), ValueKinds::kInt);
  diff.options.unit = DurationUnit::Hour;
  EXPECT_EQ(kinds_of(diff), ValueKinds::kFloat);
  diff.options.type = TemporalType::Date;
  EXPECT_EQ(kinds_of(diff), ValueKinds::kInt);

  ast::CallNode shift;
  shift.operation = CallOperation::Shift;
  shift.options.type = TemporalType::DateTime;
  EXPECT_EQ(kinds_of(shift), ValueKinds::kDateTime);

  ast::CallNode greatest;
  greatest.operation = CallOperation::Greatest;
  const ValueKinds arguments[] = {ValueKinds::from_bits(ValueKinds::kInt),
                                  ValueKinds::from_bits(ValueKinds::kFloat)};
  // Greatest passes on the union of its arguments' kinds, here int and float as 0x06. With no
  // arguments there is nothing to unite and the result is 0.
  EXPECT_EQ(operation_value_kinds(greatest, arguments).bits(), 0x06);
  EXPECT_EQ(operation_value_kinds(greatest, {}).bits(), 0);
}

}  // namespace
}  // namespace quelt
