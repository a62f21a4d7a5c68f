/*
 * Checks which value kinds an expression tree may yield, held as bits of a set. The trees go
 * through infer_kinds_of, which joins them with a resolver for names and function nodes and with a
 * rule that unions the arguments of an operation. The fake resolver records the names it is asked
 * for, so a test can also show that it was not asked. The later tests are mostly about ending:
 * long link chains, link cycles, and resolvers that call the inference again from inside it.
 */
#include "core/specification/value_kind_inference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/tree_builder.h"

namespace quelt {
namespace {

using testing::TreeBuilder;

constexpr std::uint8_t kS = ValueKinds::kStr;
constexpr std::uint8_t kI = ValueKinds::kInt;
constexpr std::uint8_t kF = ValueKinds::kFloat;
constexpr std::uint8_t kB = ValueKinds::kBool;
// The answer when nothing narrows the kinds down. It is the opposite of 0, the empty set, which a
// null literal gives and which adds nothing to a union.
constexpr std::uint8_t kAllKinds = ValueKinds::kAll;

// Names are answered from a table (every kind when absent) and recorded;
// function nodes answer {date}. `on_reference` lets a test follow a name
// back into the tree, as a binder's resolver would.
class FakeResolver final : public KindResolver {
 public:
  ValueKinds reference_kinds(const KindReference& reference) override {
    // Recorded before the hook runs, so a name whose answer starts another inference stands ahead
    // of the names that inference asks for.
    references.push_back(reference);
    // The hook, once set, replaces the table altogether; `names` is not consulted even for a name
    // it lists.
    if (on_reference) return on_reference(reference);
    for (const auto& [name, bits] : names) {
      if (name == reference.name) return ValueKinds::from_bits(bits);
    }
    return ValueKinds::all();
  }
  ValueKinds node_kinds(AstNodeId) override { return ValueKinds::from_bits(ValueKinds::kDate); }

  std::vector<std::pair<std::string, std::uint8_t>> names;
  std::vector<KindReference> references;
  std::function<ValueKinds(const KindReference&)> on_reference;
};

// Every operation yields the union of its arguments' kinds.
class UnionOperations final : public OperationKinds {
 public:
  ValueKinds operation_result_kinds(const ast::CallNode&,
                                    std::span<const ValueKinds> arguments) const override {
    // The default set has to add no bits of its own: int and str arguments must come out as
    // exactly kI | kS.
    ValueKinds kinds;
    for (const ValueKinds each : arguments) kinds = kinds | each;
    return kinds;
  }
};

// The default `context` stands for no declaration, so names go to `resolver`. The temporary
// UnionOperations lives until the call has returned, which is enough because the result is a plain
// set of kinds.
ValueKinds infer_kinds_of(const AstTree& tree, AstNodeId node, KindResolver& resolver,
                 ScopeResolution context = {}) {
  return infer_expression_kinds(tree, node, context, resolver, UnionOperations());
}

TEST(ValueKindInference, EveryForm) {
  TreeBuilder b;
  const SpecPathId at = b.path({"columns", 0, "derivation"});
  const auto lit = [&](LiteralSlot slot) { return b.literal(std::move(slot), at); };
  const AstNodeId int_literal = lit(TreeBuilder::integer_slot("1"));
  const AstNodeId text_literal = lit(TreeBuilder::text_slot("a"));

  // A flag yields one of its literals, so its kinds are theirs: text "Y" and integer "0" give kS |
  // kI.
  ast::FlagNode flag;
  flag.true_value = TreeBuilder::text_slot("Y");
  flag.missing = TreeBuilder::integer_slot("0");
  ast::FirstAvailableNode first;
  first.sources = {int_literal};
  first.default_value = TreeBuilder::text_slot("none");
  // Differs from `first` in the default alone. The text default there adds kS to the int source,
  // while the null here adds nothing and leaves kI.
  ast::FirstAvailableNode first_null_default;
  first_null_default.sources = {int_literal};
  first_null_default.default_value = TreeBuilder::null_slot();
  // Keeps its default kind, which the table expects to behave as row_number and give kI without
  // any operand.
  ast::RowFunctionNode row_number;
  ast::RowFunctionNode row_value;
  row_value.kind = RowFunctionKind::RowValue;
  row_value.operands = {text_literal};
  // With no operand there is nothing to take the kinds from, so the expected answer is every kind
  // and not the empty set.
  ast::RowFunctionNode bare_locf;
  bare_locf.kind = RowFunctionKind::Locf;
  ast::RowFunctionNode baseline;
  baseline.kind = RowFunctionKind::BaselineFlag;
  ast::AggregateNode declaration;
  declaration.value = int_literal;

  struct Case {
    const char* what;
    AstNodeId node;
    std::uint8_t expected;
  };
  // Two sorts of answer are easy to mix up. A null, an infinite float and an empty entry list give
  // 0, no kind at all, while an unlowered node or a failed binding gives kAllKinds, since its
  // value could be anything. Arithmetic is not a union: `1 + 2.5` gives kF alone, not kI | kF.
  const Case cases[] = {
      {"null literal", lit(TreeBuilder::null_slot()), 0},
      {"bool literal", lit(TreeBuilder::bool_slot(true)), kB},
      {"float literal", lit(TreeBuilder::float_slot(1.5)), kF},
      {"infinite float literal",
       lit(TreeBuilder::float_slot(std::numeric_limits<double>::infinity())), 0},
      {"literal of another kind", lit(TreeBuilder::slot(LiteralKind::Other)), kAllKinds},
      {"entry list of int and str",
       b.case_node({CaseEntry{std::nullopt, int_literal, {}}, CaseEntry{{}, text_literal, {}}}, at),
       kI | kS},
      {"empty entry list", b.case_node({}, at), 0},
      {"flag literals", b.add(flag, at), kS | kI},
      {"node list with a default", b.add(first, at), kI | kS},
      {"node list with a null default", b.add(first_null_default, at), kI},
      {"operation", b.call(CallOperation::Greatest, {{int_literal, 1}, {text_literal, 2}}, at),
       kI | kS},
      {"row_number", b.add(row_number, at), kI},
      {"row_value", b.add(row_value, at), kS},
      {"locf without operands", b.add(bare_locf, at), kAllKinds},
      {"baseline_flag", b.add(baseline, at), kS},
      {"declaration", b.add(declaration, at), kI},
      {"odm item", b.add(ast::OdmNode{}, at), kS},
      {"project function", b.function("f", {}, at), ValueKinds::kDate},
      {"unlowered", b.unlowered("x", at), kAllKinds},
      {"expression that bound", b.expression("1 + 2.5", at), kF},
      {"expression whose binding failed", b.refused_expression("1 +", at), kAllKinds},
  };
  FakeResolver resolver;
  for (const Case& c : cases) {
    EXPECT_EQ(infer_kinds_of(b.tree(), c.node, resolver).bits(), c.expected) << c.what;
  }
}

TEST(ValueKindInference, NamesInsideAndOutsideADeclaration) {
  TreeBuilder b;
  const SpecPathId at = b.path({"intermediates", 0});
  ast::AggregateNode declaration;
  // ANY is a field whose type is unknown. It is expected to give every kind, just like OTHER,
  // which is not a field.
  declaration.fields = {{"AVAL", 0, FieldTypeCode::Float}, {"ANY", 0, FieldTypeCode::Unknown}};
  const AstNodeId aggregate = b.add(declaration, at);
  const AstNodeId aval = b.name("AVAL", at);
  const AstNodeId any = b.name("ANY", at);
  const AstNodeId other = b.name("OTHER", at);
  const ScopeResolution inside{ScopeResolution::kAggregateField, aggregate, 0};

  FakeResolver resolver;
  // These answers differ on purpose from those of the declaration: AVAL is str here but float
  // there, and OTHER is int here but every kind inside. A result taken from the wrong side would
  // therefore show.
  resolver.names = {{"AVAL", kS}, {"OTHER", kI}};
  EXPECT_EQ(infer_kinds_of(b.tree(), aval, resolver, inside).bits(), kF);
  EXPECT_EQ(infer_kinds_of(b.tree(), any, resolver, inside).bits(), kAllKinds);
  EXPECT_EQ(infer_kinds_of(b.tree(), other, resolver, inside).bits(), kAllKinds);
  // The declaration answers alone: the resolver is never asked.
  EXPECT_TRUE(resolver.references.empty());
  // A context code 3 that does not hold a declaration answers every kind.
  EXPECT_EQ(infer_kinds_of(b.tree(), aval, resolver, {ScopeResolution::kAggregateField, other, 0}).bits(),
            kAllKinds);

  // Outside a declaration the resolver answers, with the context given.
  const ScopeResolution caller{7, aggregate, 42};
  // Code 7 is not kAggregateField, so the fields of `aggregate` are not consulted although the
  // context holds that node. The whole context must reach the resolver unchanged, the 42 included.
  EXPECT_EQ(infer_kinds_of(b.tree(), other, resolver, caller).bits(), kI);
  ASSERT_EQ(resolver.references.size(), 1u);
  EXPECT_EQ(resolver.references[0].name, "OTHER");
  EXPECT_EQ(resolver.references[0].context, caller);
  EXPECT_EQ(resolver.references[0].node, other);
}

TEST(ValueKindInference, ExpressionNamesGoThroughTheTree) {
  TreeBuilder b;
  const SpecPathId at = b.path({"columns", 0, "derivation"});
  const AstNodeId expression = b.expression("AGE + 1", at);
  const AstNodeId text = b.expression("NAME", at);
  FakeResolver resolver;
  // NAME is held as str, yet the expression made of it alone comes out as kI | kF. AGE keeps its
  // exact kind, as int plus the literal 1 stays kI.
  resolver.names = {{"AGE", kI}, {"NAME", kS}};
  EXPECT_EQ(infer_kinds_of(b.tree(), expression, resolver).bits(), kI);
  ASSERT_EQ(resolver.references.size(), 1u);
  EXPECT_EQ(resolver.references[0].name, "AGE");
  // The numeric walk makes any single name a number.
  EXPECT_EQ(infer_kinds_of(b.tree(), text, resolver).bits(), kI | kF);
}

TEST(ValueKindInference, LinksEndAtTheFirstNodeThatIsNoLink) {
  TreeBuilder b;
  const SpecPathId at = b.path({"columns", 0, "derivation"});
  AstNodeId end = b.literal(TreeBuilder::date_slot("2020-01-01"), at);
  // 10,000 links, each a source of the previous node.
  AstNodeId top = end;
  // A walk that took a stack frame for each link would go 10,000 frames deep here, so this guards
  // against plain recursion.
  for (int i = 0; i < 10000; ++i) top = b.source(top, at);
  FakeResolver resolver;
  EXPECT_EQ(infer_kinds_of(b.tree(), top, resolver).bits(), ValueKinds::kDate);

  // Entry lists nested 10,000 deep.
  AstNodeId nested = b.literal(TreeBuilder::integer_slot("1"), at);
  // Each list has a single entry, so the union stays the same at each level and the innermost
  // literal decides the result.
  for (int i = 0; i < 10000; ++i) nested = b.case_node({CaseEntry{std::nullopt, nested, {}}}, at);
  EXPECT_EQ(infer_kinds_of(b.tree(), nested, resolver).bits(), kI);
}

// Builds the bare node that b.set puts in place of an existing one, which is how the test below
// closes its loops.
ast::SourceNode link_to(AstNodeId value) {
  ast::SourceNode node;
  node.value = value;
  return node;
}

// The tree the front end lowers has no link cycles (the subtree index
// would not end on one); the inference itself still ends on a cycle.
TEST(ValueKindInference, CyclesAnswerEveryKind) {
  TreeBuilder b;
  const SpecPathId at = b.path({"columns", 0, "derivation"});
  // A source needs the id of its target when it is created, so a loop cannot be built in one go.
  // Each one starts on this placeholder and is closed afterwards by b.set.
  const AstNodeId placeholder = b.literal(TreeBuilder::null_slot(), at);
  const AstNodeId first = b.source(placeholder, at);
  const AstNodeId second = b.source(first, at);
  // Now first leads to second and second back to first, with no other node to end on.
  b.set(first, link_to(second));
  // A link to itself inside an entry list with a literal.
  const AstNodeId self = b.source(placeholder, at);
  b.set(self, link_to(self));
  const AstNodeId int_literal = b.literal(TreeBuilder::integer_slot("1"), at);
  const AstNodeId list =
      b.case_node({CaseEntry{std::nullopt, int_literal, {}}, CaseEntry{{}, self, {}}}, at);

  FakeResolver resolver;
  const UnionOperations operations;
  for (const AstNodeId start : {first, list}) {
    // Filled in by hand so that infer_node_kinds runs directly on the looped tree, and built anew
    // for each start so that nothing from the first walk helps the second. In `list` the int
    // literal must not hide the loop: kI joined with every kind is still every kind.
    KindInferenceContext context{b.tree(), resolver, operations, {}, {}, {}, {}};
    EXPECT_EQ(infer_node_kinds(context, start).bits(), kAllKinds);
  }
}

// A derivation that reads its own column, through a resolver that follows
// each name back to the derivation of that column.
TEST(ValueKindInference, ADerivationThatReadsItselfEnds) {
  TreeBuilder b;
  const SpecPathId at = b.path({"columns", 0, "derivation"});
  const AstNodeId self = b.expression("A + 1", at);
  FakeResolver resolver;
  // Each lookup of A starts the inference of the same node again, and the hook passes on nothing
  // that tells the inner call it is nested.
  resolver.on_reference = [&](const KindReference&) { return infer_kinds_of(b.tree(), self, resolver); };
  // The inner inference of A answers every kind, a number as an operand.
  EXPECT_EQ(infer_kinds_of(b.tree(), self, resolver).bits(), kI | kF);

  // A chain of columns C0 = C1, C1 = C2, …: a short one reaches its end, a
  // chain of 10,000 stops at the nesting bound.
  std::vector<AstNodeId> chain;
  // chain[i] reads the name C(i+1), so the number in a name is the index of the column it stands
  // for.
  for (int i = 0; i < 10000; ++i) chain.push_back(b.expression("C" + std::to_string(i + 1), at));
  const AstNodeId end = b.expression("2.5", at);
  // The hook captures this by reference, so changing it between two inferences shortens or
  // lengthens the chain without a new hook.
  std::size_t length = 0;
  resolver.on_reference = [&](const KindReference& reference) {
    // Drops the leading C. With length 10, chain[9] reads C10, and 10 >= 10 leads to `end`, whose
    // 2.5 makes the whole chain kF.
    const std::size_t next = std::stoul(reference.name.substr(1));
    return infer_kinds_of(b.tree(), next >= length ? end : chain[next], resolver);
  };
  length = 10;
  EXPECT_EQ(infer_kinds_of(b.tree(), chain[0], resolver).bits(), kF);
  // The end is float again, so kF would mean that the walk got there. kI | kF shows that it was
  // cut off on the way, with every kind read as a number.
  length = chain.size();
  EXPECT_EQ(infer_kinds_of(b.tree(), chain[0], resolver).bits(), kI | kF);
}

TEST(ValueKindInference, ScopedResolverAnswersNodesFromDeclaredTypes) {
  TreeBuilder b;
  const SpecPathId at = b.path({"columns", 0, "derivation"});
  const AstNodeId typed = b.function("f", {}, at);
  const AstNodeId untyped = b.function("g", {}, at);
  const AstNodeId unlisted = b.function("h", {}, at);
  const AstNodeId name = b.name("AGE", at);
  // Covers a declared type and a declared absence of one; `unlisted` is left out to cover a
  // missing entry. The last two must both give every kind.
  const std::map<AstNodeId, std::optional<ColumnType>> declared = {
      {typed, ColumnType::Float}, {untyped, std::nullopt}};
  // Its node_kinds would answer date, so every kind for `unlisted` shows that function nodes are
  // not passed on to the scope.
  FakeResolver scope;
  scope.names = {{"AGE", kI}};
  ScopedKindResolver resolver(scope, declared);
  EXPECT_EQ(infer_kinds_of(b.tree(), typed, resolver).bits(), kF);
  EXPECT_EQ(infer_kinds_of(b.tree(), untyped, resolver).bits(), kAllKinds);
  EXPECT_EQ(infer_kinds_of(b.tree(), unlisted, resolver).bits(), kAllKinds);
  EXPECT_EQ(infer_kinds_of(b.tree(), name, resolver).bits(), kI);
  // Of the four nodes just AGE is a name, so one recorded reference means that names, and no
  // function nodes, were looked up in the scope.
  EXPECT_EQ(scope.references.size(), 1u);
}

}  // namespace
}  // namespace quelt
