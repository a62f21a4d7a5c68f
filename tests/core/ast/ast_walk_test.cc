/*
 * Checks the walks over AST trees and specifications, whose visiting order is part of their
 * result. collect_node_children gives a node's direct children with their roles, the subtree walks
 * go on downward, and child_scope_state works out from a role how the names below are resolved.
 * collect_expression_roots and collect_key_term_nodes start from a whole Specification instead.
 * The tests compare ordered lists, so a new child or site has to be put at its right place in the
 * expected values.
 */
#include "core/ast/ast_walk.h"

#include <gtest/gtest.h>

#include "support/tree_builder.h"
#include "core/internal_error.h"
#include "core/ast/specification.h"

namespace quelt {
namespace {

using testing::TreeBuilder;

constexpr AstRole kOperand = AstRole::Operand;
constexpr AstRole kCondition = AstRole::Condition;
constexpr AstRole kCaseValue = AstRole::CaseValue;
constexpr AstRole kFilter = AstRole::Filter;
constexpr AstRole kKeyTerm = AstRole::KeyTerm;
constexpr AstRole kRanged = AstRole::RangedValue;
constexpr AstRole kBound = AstRole::RangeBound;
constexpr AstRole kReference = AstRole::ExpressionReference;
constexpr AstRole kField = AstRole::FieldDerivation;
constexpr AstRole kGroup = AstRole::GroupingTerm;
constexpr AstRole kOrder = AstRole::OrderTerm;

// Nodes n[0] … n[count-1], each a NameNode "n<i>", to stand in as children.
std::vector<AstNodeId> leaves(TreeBuilder& b, int count) {
  std::vector<AstNodeId> ids;
  SpecPathId at = b.path({"leaves"});
  for (int i = 0; i < count; ++i) ids.push_back(b.name("n" + std::to_string(i), at));
  return ids;
}

TEST(CollectNodeChildren, OrderAndRolesOfEveryForm) {
  TreeBuilder b;
  // The leaves are shared by all the forms below; the aggregate uses the most, n[0] to n[10].
  std::vector<AstNodeId> n = leaves(b, 12);
  SpecPathId at = b.path({"derivation"});

  struct Case {
    const char* form;
    AstForm node;
    std::vector<AstRef> children;
  };
  ast::ExpressionNode expression;
  // Listed as n[1], n[0] so that a walk sorting by node id would fail; list order is what counts.
  expression.references = {{kReference, n[1]}, {kReference, n[0]}};

  ast::SourceNode source;
  source.value = n[0];
  // BetweenRange takes the lower bound, the upper bound and then the ranged value. The children
  // come in another order: the value n[1] first, then the bound n[2].
  source.between = BetweenRange{n[2], std::nullopt, n[1]};
  source.filter = n[3];
  source.order = {{n[4]}, {n[5]}};

  ast::SourceNode bare_source;
  bare_source.value = n[0];
  bare_source.between = BetweenRange{std::nullopt, n[2], n[1]};

  ast::CaseNode case_node;
  // The second entry has no condition, so it adds a value child and no condition child.
  case_node.entries = {CaseEntry{n[0], n[1], {}}, CaseEntry{std::nullopt, n[2], {}}};

  ast::FlagNode flag;
  flag.condition = n[0];

  ast::FirstAvailableNode first_available{{n[0], n[1]}, {}};

  ast::CallNode call;
  // The tags 1 and 5 affect neither order nor role: both arguments are operands in list order.
  call.arguments = {{n[1], 1}, {n[0], 5}};

  ast::RowFunctionNode row_function;
  row_function.operands = {n[0]};
  row_function.group_by = {n[1], n[2]};
  row_function.order_by = {{n[3]}};
  // A row function's filter has the Condition role, where the filters of a source, an aggregate
  // and an odm node have the Filter role. The tie break follows it and counts as an order term.
  row_function.filter = n[4];
  row_function.tie_break = {{n[5]}};

  ast::AggregateNode aggregate;
  aggregate.key_selector = KeySelector::Terms;
  // The indexes n[0] to n[10] follow the expected visiting order, from the key terms to the value,
  // which comes last.
  aggregate.key_terms = {n[0], n[1]};
  aggregate.between = BetweenRange{n[3], n[4], n[2]};
  aggregate.filter = n[5];
  aggregate.group = {n[6]};
  aggregate.fields = {AggregateField{"A", n[7], FieldTypeCode::Int},
                      AggregateField{"B", n[8], FieldTypeCode::Str}};
  aggregate.order = {{n[9]}};
  aggregate.value = n[10];

  ast::AggregateNode named_keys;  // key names are no children
  named_keys.key_selector = KeySelector::Names;
  named_keys.key_names = {"USUBJID"};
  // key_terms is filled although the selector is Names, to show that the selector decides: n[0]
  // must not appear among the children.
  named_keys.key_terms = {n[0]};
  named_keys.value = n[1];

  ast::OdmNode odm;
  odm.item = n[0];
  odm.filter = n[1];

  // The argument names x and y are not children; only their nodes are.
  ast::FunctionNode function{"f", {{"x", n[0]}, {"y", n[1]}}};

  std::vector<Case> cases = {
      {"expression", expression, {{kReference, n[1]}, {kReference, n[0]}}},
      {"literal", ast::LiteralNode{}, {}},
      {"name", ast::NameNode{"A"}, {}},
      {"unlowered", ast::UnloweredNode{"nope"}, {}},
      {"source",
       source,
       {{kOperand, n[0]},
        {kRanged, n[1]},
        {kBound, n[2]},
        {kFilter, n[3]},
        {kOrder, n[4]},
        {kOrder, n[5]}}},
      {"source with upper bound only",
       bare_source,
       {{kOperand, n[0]}, {kRanged, n[1]}, {kBound, n[2]}}},
      {"case", case_node, {{kCondition, n[0]}, {kCaseValue, n[1]}, {kCaseValue, n[2]}}},
      {"flag", flag, {{kCondition, n[0]}}},
      {"first_available", first_available, {{kOperand, n[0]}, {kOperand, n[1]}}},
      {"call", call, {{kOperand, n[1]}, {kOperand, n[0]}}},
      {"row function",
       row_function,
       {{kOperand, n[0]},
        {kGroup, n[1]},
        {kGroup, n[2]},
        {kOrder, n[3]},
        {kCondition, n[4]},
        {kOrder, n[5]}}},
      {"aggregate",
       aggregate,
       {{kKeyTerm, n[0]},
        {kKeyTerm, n[1]},
        {kRanged, n[2]},
        {kBound, n[3]},
        {kBound, n[4]},
        {kFilter, n[5]},
        {kGroup, n[6]},
        {kField, n[7]},
        {kField, n[8]},
        {kOrder, n[9]},
        {kOperand, n[10]}}},
      {"aggregate with key names", named_keys, {{kOperand, n[1]}}},
      {"odm", odm, {{kOperand, n[0]}, {kFilter, n[1]}}},
      {"function", function, {{kOperand, n[0]}, {kOperand, n[1]}}},
  };
  for (const Case& c : cases) {
    AstNodeId id = b.add(c.node, at);
    EXPECT_EQ(collect_node_children(b.tree(), id), c.children) << c.form;
  }
}

TEST(CollectSubtreeNodes, FollowsCaseValuesOnlyInDocumentOrder) {
  TreeBuilder b;
  SpecPathId at = b.path({"derivation"});
  AstNodeId cond = b.condition("X > 1", at);
  AstNodeId a = b.name("A", at);
  AstNodeId bb = b.name("B", at);
  AstNodeId c = b.name("C", at);
  // cond is the condition of both cases and must be absent from the list below. The walk gives a
  // node before its descendants, so inner is followed by its own values a and bb before c, the
  // second value of outer.
  AstNodeId inner = b.case_node({{cond, a, {}}, {std::nullopt, bb, {}}}, at);
  AstNodeId outer = b.case_node({{cond, inner, {}}, {std::nullopt, c, {}}}, at);

  EXPECT_EQ(collect_subtree_nodes(b.tree(), a), std::vector<AstNodeId>{a});
  EXPECT_EQ(collect_subtree_nodes(b.tree(), outer),
            (std::vector<AstNodeId>{outer, inner, a, bb, c}));
  EXPECT_THROW(collect_subtree_nodes(b.tree(), 1000), InternalError);
}

// An aggregate with output fields A and B whose field A derives from the
// names B and X.B, and whose order term is A.
struct AggregateTree {
  // The ids below belong to this builder's tree and mean nothing without it, so they are kept
  // together.
  TreeBuilder b;
  AstNodeId aggregate, field_name, dotted_name, order_name, value_name, source, source_term;
};

AggregateTree aggregate_tree() {
  AggregateTree t;
  TreeBuilder& b = t.b;
  SpecPathId at = b.path({"derivation"});
  t.field_name = b.name("B", at);
  t.dotted_name = b.name("X.B", at);
  // A call sits between the field and its names, so the scope must carry through a node that is
  // not itself the field's name.
  AstNodeId derivation =
      b.call(CallOperation::Greatest, {{t.field_name, 0}, {t.dotted_name, 0}}, at);
  t.order_name = b.name("A", at);
  t.value_name = b.name("A", at);
  ast::AggregateNode aggregate;
  // value_name serves both as the derivation of field B and as the aggregate's value, so one node
  // can be reached through two roles.
  aggregate.fields = {AggregateField{"A", derivation, FieldTypeCode::Int},
                      AggregateField{"B", t.value_name, FieldTypeCode::Int}};
  aggregate.order = {{t.order_name}};
  aggregate.value = t.value_name;
  t.aggregate = b.add(aggregate, at);
  t.source_term = b.name("A", at);
  t.source =
      b.source(b.name("AGE", at), at, [&](ast::SourceNode& s) { s.order = {{t.source_term}}; });
  return t;
}

TEST(ChildScopeState, AggregateFieldNamesAndNodeScopes) {
  AggregateTree t = aggregate_tree();
  const AstTree& tree = t.b.tree();
  // Arbitrary numbers, unlike the resolutions expected from the aggregate, so that an inherited
  // resolution is recognisable.
  const ScopeResolution caller{7, 42, 9};
  std::map<AstNodeId, ScopeResolution> index;
  index_subtree_nodes(tree, t.aggregate, caller, index);

  const ScopeResolution field_of_aggregate{ScopeResolution::kAggregateField, t.aggregate, 0};
  const ScopeResolution scoped_to_aggregate{ScopeResolution::kScopedToNode, t.aggregate, 0};
  // Below a field derivation: B is the aggregate's other field; X.B is dotted.
  EXPECT_EQ(index.at(t.field_name), field_of_aggregate);
  EXPECT_EQ(index.at(t.dotted_name), scoped_to_aggregate);
  // An order term directly below the aggregate names its field A.
  EXPECT_EQ(index.at(t.order_name), field_of_aggregate);
  // The node the walk starts from keeps the caller's resolution; scoping begins with its children.
  EXPECT_EQ(index.at(t.aggregate), caller);

  // The same order term below a source outside any aggregate is scoped to it.
  std::map<AstNodeId, ScopeResolution> source_index;
  index_subtree_nodes(tree, t.source, caller, source_index);
  EXPECT_EQ(source_index.at(t.source_term),
            (ScopeResolution{ScopeResolution::kScopedToNode, t.source, 0}));

  // Tries the single step without a walk: the same child gets a different state depending on the
  // role it is reached through.
  ScopeState start;
  start.node = t.aggregate;
  ScopeState field = child_scope_state(tree, start, AstRole::FieldDerivation, t.value_name);
  EXPECT_EQ(field.inside_aggregate, 1u);
  EXPECT_EQ(field.aggregate, t.aggregate);
  EXPECT_EQ(field.in_field_derivation, 1u);
  ScopeState value = child_scope_state(tree, start, AstRole::Operand, t.value_name);
  EXPECT_EQ(value.in_field_derivation, 0u);
  EXPECT_EQ(value.resolution, ScopeResolution{});  // an operand keeps the inherited resolution
}

TEST(ChildScopeState, ExpressionReferencesInsideAnAggregate) {
  TreeBuilder b;
  SpecPathId at = b.path({"derivation"});
  // A is the aggregate's field, even within its own derivation; Z is no field and is scoped to the
  // aggregate instead.
  AstNodeId expression = b.expression("A + Z", at);
  ast::AggregateNode aggregate;
  aggregate.fields = {AggregateField{"A", expression, FieldTypeCode::Int}};
  aggregate.value = b.name("V", at);
  AstNodeId id = b.add(aggregate, at);

  std::vector<NameNodeText> texts = collect_subtree_texts(b.tree(), id, ScopeResolution{});
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].text, "A");
  EXPECT_EQ(texts[0].resolution, (ScopeResolution{ScopeResolution::kAggregateField, id, 0}));
  EXPECT_EQ(texts[1].text, "Z");
  EXPECT_EQ(texts[1].resolution, (ScopeResolution{ScopeResolution::kScopedToNode, id, 0}));
  // The aggregate's value is an operand, so V keeps the resolution passed in, here the default
  // one.
  EXPECT_EQ(texts[2].text, "V");
  EXPECT_EQ(texts[2].resolution, ScopeResolution{});

  // Outside an aggregate an expression's names keep the caller's resolution.
  std::vector<NameNodeText> outside = collect_subtree_texts(b.tree(), expression, {5, 1, 2});
  ASSERT_EQ(outside.size(), 2u);
  EXPECT_EQ(outside[0].resolution, (ScopeResolution{5, 1, 2}));
}

TEST(IndexSubtreeNodes, ALaterVisitOverwrites) {
  TreeBuilder b;
  SpecPathId at = b.path({"derivation"});
  AstNodeId shared = b.name("S", at);
  // The same node is the source's value (inherited resolution) and then its
  // filter (scoped to the source).
  AstNodeId source = b.source(shared, at, [&](ast::SourceNode& s) { s.filter = shared; });
  // The index has one entry per node id. Children go value first and filter after, so the entry
  // left is the filter's; keeping the first one would leave the default resolution.
  std::map<AstNodeId, ScopeResolution> index;
  index_subtree_nodes(b.tree(), source, ScopeResolution{}, index);
  EXPECT_EQ(index.at(shared), (ScopeResolution{ScopeResolution::kScopedToNode, source, 0}));
}

TEST(CollectFunctionCalls, SitesMarksAndClassCounts) {
  TreeBuilder b;
  SpecPathId at = b.path({"columns", 1, "derivation"});
  // f lies in a field of an aggregate that is an argument of g, so one walk meets a call outside
  // the aggregate and one inside it.
  AstNodeId inner = b.function("f", {}, b.field(at, "field"));
  ast::AggregateNode aggregate;
  aggregate.fields = {AggregateField{"A", inner, FieldTypeCode::Int}};
  aggregate.value = b.name("V", at);
  AstNodeId agg = b.add(aggregate, b.field(at, "agg"));
  AstNodeId outer = b.function("g", {{"x", agg}}, at);

  FunctionCallCollection out;
  out.sites.push_back(FunctionCallSite{});  // an earlier site of the caller's
  collect_function_calls(b.tree(), outer, ScopeResolution{}, "AESEQ", 1, out);
  ASSERT_EQ(out.sites.size(), 3u);
  // Marks are positions in out.sites, counted with the earlier site at 0; hence 1 and 2, not 0 and
  // 1. Both calls were collected with class 1, so the middle counter is 2.
  EXPECT_EQ(out.marks, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(out.class_counts, (std::array<std::uint64_t, 3>{0, 2, 0}));
  // The last field is false for g, which contains the aggregate, and true for f, which lies within
  // it.
  EXPECT_EQ(out.sites[1], (FunctionCallSite{"columns[1].derivation", "AESEQ", 0, outer, false}));
  EXPECT_EQ(out.sites[2],
            (FunctionCallSite{"columns[1].derivation.field", "AESEQ", 0, inner, true}));
  // There are three counters, for classes 0 to 2; class 3 has none and is refused.
  EXPECT_THROW(collect_function_calls(b.tree(), outer, {}, "", 3, out), InternalError);
}

TEST(CollectExpressionRoots, EmptySpecificationHasNoSites) {
  Specification spec;
  EXPECT_TRUE(collect_expression_roots(spec).empty());
  EXPECT_TRUE(collect_key_term_nodes(spec).empty());
}

TEST(CollectExpressionRoots, EverySiteInOrder) {
  Specification spec;
  // Each root is a name node with its own text, so the final check can say which node a site
  // points to rather than compare bare ids.
  auto node = [&](const char* name) {
    return push_ast_node(spec.tree, ast::NameNode{name}, LocatedPath{});
  };
  // Columns: 0 derives, 1 has none but an expression entry, 2 derives.
  ColumnDeclaration c0;
  c0.derivation = ColumnDerivation{node("c0")};
  ColumnDeclaration c1;
  // An entry counts when its kind is Expression and its flag is true; the first entry fails on the
  // flag, the second on the kind.
  c1.entries = {ColumnEntry{ColumnEntryKind::Expression, false, node("unused")},
                ColumnEntry{ColumnEntryKind{1}, true, node("wrong kind")},
                ColumnEntry{ColumnEntryKind::Expression, true, node("c1e2")}};
  ColumnDeclaration c2;
  c2.derivation = ColumnDerivation{node("c2")};
  spec.columns = {c0, c1, c2};
  spec.filter = node("filter");

  RowTemplateDeclaration row;
  // The first row template is empty and adds no site, but it still takes index 0, so the sites of
  // this one carry index 1.
  row.group_by = std::vector<AstNodeId>{node("root0"), node("root1")};
  row.filter = node("rowfilter");
  row.derivations = {RowDerivation{"X", {}, ColumnDerivation{node("item0")}}};
  spec.rows = {RowTemplateDeclaration{}, row};

  IntermediateDeclaration i0;
  i0.key.selector = KeySelector::Terms;
  i0.key.pairs = {MatchPair{{}, node("key0")}};
  i0.between = BetweenRange{std::nullopt, node("upper"), node("ranged")};
  i0.filter = node("ifilter");
  i0.order_by = {{node("iorder")}};
  i0.expression = node("iexpr");
  i0.derivations = {IntermediateDerivation{"F", {}, node("field0")},
                    IntermediateDerivation{"G", {}, node("field1")}};
  spec.intermediates = {IntermediateDeclaration{}, i0};

  VerificationDeclaration v0;
  // The check form selects the expressions read: 3 takes the upper bound, 2 the optional and then
  // the required one, and 1 none, though v2 has a required expression set.
  v0.check_form = 3;
  v0.upper_bound = node("vupper");
  VerificationDeclaration v1;
  v1.check_form = 2;
  v1.optional_expression = node("vopt");
  v1.required_expression = node("vreq");
  VerificationDeclaration v2;
  v2.check_form = 1;
  v2.required_expression = node("never");
  spec.verification_checks = {v0, v1, v2};
  spec.output.order_by = {{node("order")}};

  auto text = [&](AstNodeId id) { return std::get<ast::NameNode>(spec.tree.nodes[id].form).text; };
  const SiteScope own;
  // The bound, filter, order term and fields of intermediate 1 carry its scope; its key term,
  // ranged value and expression carry the default one.
  const SiteScope in1{SiteScope::kIntermediate, 1};
  struct Expected {
    SiteKind kind;
    std::uint64_t first, second;
    SiteScope scope;
    const char* root;
  };
  // Column derivations come before column entries, so c2 precedes c1e2. For a filter, first tells
  // the owner, 0 for the specification, 1 for a row and 2 for an intermediate, and second is the
  // owner's index. For an order term, first is 0 for an intermediate and 1 for the output.
  std::vector<Expected> expected = {
      {SiteKind::ColumnDerivation, 0, 0, own, "c0"},
      {SiteKind::ColumnDerivation, 2, 0, own, "c2"},
      {SiteKind::ColumnEntry, 1, 2, own, "c1e2"},
      {SiteKind::Filter, 0, 0, own, "filter"},
      {SiteKind::RowRoot, 1, 0, own, "root0"},
      {SiteKind::RowRoot, 1, 0, own, "root1"},
      {SiteKind::Filter, 1, 1, own, "rowfilter"},
      {SiteKind::RowItem, 1, 0, own, "item0"},
      {SiteKind::IntermediateKeyTerm, 1, 0, own, "key0"},
      {SiteKind::IntermediateRange, 1, 0, own, "ranged"},
      {SiteKind::IntermediateRange, 1, 0, in1, "upper"},
      {SiteKind::Filter, 2, 1, in1, "ifilter"},
      {SiteKind::OrderTerm, 0, 1, in1, "iorder"},
      {SiteKind::IntermediateExpression, 1, 0, own, "iexpr"},
      {SiteKind::IntermediateField, 1, 0, in1, "field0"},
      {SiteKind::IntermediateField, 1, 1, in1, "field1"},
      {SiteKind::Verification, 0, 0, own, "vupper"},
      {SiteKind::Verification, 1, 0, own, "vopt"},
      {SiteKind::Verification, 1, 0, own, "vreq"},
      {SiteKind::OrderTerm, 1, 0, own, "order"},
  };
  std::vector<ExpressionSite> sites = collect_expression_roots(spec);
  // Stops on a size mismatch, because the loop reads expected by the index of sites.
  ASSERT_EQ(sites.size(), expected.size());
  for (std::size_t i = 0; i < sites.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sites[i].kind, expected[i].kind);
    EXPECT_EQ(sites[i].first, expected[i].first);
    EXPECT_EQ(sites[i].second, expected[i].second);
    EXPECT_EQ(sites[i].scope, expected[i].scope);
    EXPECT_EQ(text(sites[i].root), expected[i].root);
  }
}

TEST(CollectKeyTermNodes, AggregatesBelowDerivationsThenIntermediates) {
  TreeBuilder b;
  SpecPathId at = b.path({"derivation"});
  AstNodeId k1 = b.name("K1", at);
  AstNodeId k2 = b.name("K2", at);
  ast::AggregateNode keyed;
  keyed.key_selector = KeySelector::Terms;
  keyed.key_terms = {k1, k2};
  keyed.value = b.name("V", at);
  AstNodeId aggregate = b.add(keyed, at);
  // The aggregate sits in a case value; one in a case condition is not followed.
  AstNodeId cond_aggregate = b.add(keyed, at);
  AstNodeId case_node = b.case_node({{cond_aggregate, aggregate, {}}}, at);
  AstNodeId ikey = b.name("IK", at);
  AstNodeId iexpr = b.name("IE", at);

  Specification spec;
  // The ids were handed out by the builder and must still fit, so the tree is taken only after the
  // last node is made.
  spec.tree = b.take();
  ColumnDeclaration column;
  column.derivation = ColumnDerivation{case_node};
  spec.columns = {column, ColumnDeclaration{}};
  IntermediateDeclaration d;
  d.expression = iexpr;
  d.key.selector = KeySelector::Terms;
  d.key.pairs = {MatchPair{{}, ikey}};
  // This is the same aggregate as below the column. Its key terms are listed a second time, so the
  // result keeps duplicates.
  d.derivations = {IntermediateDerivation{"F", {}, aggregate}};
  spec.intermediates = {d};
  // Columns come first, through the case value; then, for the intermediate, its expression, its
  // own key term and last the key terms under its fields.
  EXPECT_EQ(collect_key_term_nodes(spec), (std::vector<AstNodeId>{k1, k2, iexpr, ikey, k1, k2}));
}

}  // namespace
}  // namespace quelt
