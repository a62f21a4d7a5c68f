#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/dataset/columnar/plan_nodes.h"
#include "core/dataset/resolved/plan_builder.h"
#include "core/dataset/resolved/read_lowering.h"
#include "support/analyzed_declaration_builder.h"

namespace quelt::resolved {
namespace {

using analysed::NodeKind;
using testing::DeclarationBuilder;
namespace bound = testing::bound;

// A builder over one built region with columns A, B, C and intermediates
// LOOKUP (several matches, may find none) and STRICT (require_match).
struct LoweringFixture {
  PlanBuilder builder;
  ReadScope scope;

  LoweringFixture() {
    DeclarationBuilder b;
    b.columns({"A", "B", "C"})
        .intermediate("LOOKUP", true, false)
        .intermediate("STRICT", false, true);
    register_plan_region(builder, b.build(), std::nullopt);
    EXPECT_TRUE(build_resolved_plan(builder, 0).has_value());
    scope = ReadScope{builder.declarations[0].get(), 3, 0, 0, 0, 0, 0, true};
  }

  std::uint32_t lower(const analysed::NodeRef& node) {
    auto id = lower_plan_reads(builder, scope, node, read_context::Plain{});
    EXPECT_TRUE(id.has_value()) << (id ? "" : record_text(id.error()));
    return id.value_or(0);
  }

  std::vector<std::tuple<std::uint32_t, int, int>> operands(std::uint32_t id) const {
    std::vector<std::tuple<std::uint32_t, int, int>> found;
    for (const NodeOperand& operand : builder.plan.node_operands(id)) {
      found.emplace_back(operand.node, operand.role, operand.flag);
    }
    return found;
  }

  // 'name:kind' of every handler of the node, in stored order.
  std::vector<std::string> handlers(std::uint32_t id) const {
    std::vector<std::string> names;
    for (const std::uint32_t handler : builder.plan.node_handler_ids(id)) {
      const PlanHandler& entry = builder.plan.handler(handler);
      names.push_back(*entry.name + ":" + std::string(handler_kind_word(entry.kind)));
    }
    return names;
  }
};

TEST(ReadLowering, CaseOperandsInBranchOrder) {
  LoweringFixture f;
  const std::uint32_t id = f.lower(bound::case_of(
      "d.CAT",
      {{bound::predicate("A > 1", {bound::column_ref(0)}), bound::literal("one", OwnedCell{})},
       {bound::predicate("B > 1", {bound::column_ref(1)}), bound::literal("two", OwnedCell{})},
       {nullptr, bound::literal("other", OwnedCell{})}}));
  EXPECT_EQ(id, 5u);
  using Operand = std::tuple<std::uint32_t, int, int>;
  EXPECT_EQ(f.operands(id),
            (std::vector<Operand>{{0, 1, 0}, {1, 2, 1}, {2, 1, 1}, {3, 2, 1}, {4, 2, 1}}));
  EXPECT_EQ(f.builder.plan.node(0).kind, ValueNodeKind::Predicate);
  EXPECT_EQ(f.builder.plan.node(0).label, "A > 1");
}

TEST(ReadLowering, FirstAvailableItems) {
  LoweringFixture f;
  const std::uint32_t id = f.lower(bound::first_available(
      "d.FA",
      {bound::item_column("C", 2), bound::item_operand("SRC.X", 4),
       bound::item_node("nested", bound::formula("d.FA.f", "A + 1", {bound::column_ref(0)}))}));
  using Operand = std::tuple<std::uint32_t, int, int>;
  EXPECT_EQ(f.operands(id), (std::vector<Operand>{{0, 3, 0}, {1, 3, 1}, {2, 3, 1}}));
  EXPECT_EQ(f.handlers(id), std::vector<std::string>{"d.FA.missing:missing"});
  EXPECT_EQ(f.builder.plan.node(0).kind, ValueNodeKind::ColumnRead);
  EXPECT_EQ(f.builder.plan.node_reads(0)[0].first, 2u);
  EXPECT_EQ(f.builder.plan.node(1).kind, ValueNodeKind::SourceRead);
  EXPECT_EQ(f.builder.plan.node_reads(1)[0].kind, kValueRead);
  EXPECT_EQ(f.builder.plan.node(2).kind, ValueNodeKind::Formula);
}

TEST(ReadLowering, HandlersOfReads) {
  LoweringFixture f;
  // An intermediate that may match several records and find none; one that
  // must match gets neither handler.
  const std::uint32_t formula =
      f.lower(bound::formula("d.X", "LOOKUP.V + STRICT.V",
                             {bound::intermediate_ref(0, 1), bound::intermediate_ref(1, 0)}));
  EXPECT_EQ(f.handlers(formula), (std::vector<std::string>{"d.X.multiple_matches:multiple_matches",
                                                           "d.X.absent:absent"}));
  const PlanRead field = f.builder.plan.node_reads(formula)[0];
  EXPECT_EQ(field.kind, kFieldRead);
  EXPECT_EQ(field.first, 0u);
  EXPECT_EQ(field.second, 1u);

  // Registered absent first, then multiple_matches: stored by kind rank.
  analysed::node::SourceBinding binding;
  binding.handler_path = "d.SEL";
  binding.absent = OwnedCell{};
  binding.several_matches = true;
  binding.child = bound::column("d.SEL.read", 0);
  const std::uint32_t selection =
      f.lower(bound::make_node(NodeKind::SourceBinding, "d.SEL", binding));
  EXPECT_EQ(f.handlers(selection),
            (std::vector<std::string>{"d.SEL.read.multiple_matches:multiple_matches",
                                      "d.SEL.absent:absent"}));
  ASSERT_EQ(f.operands(selection).size(), 1u);
  EXPECT_LT(std::get<0>(f.operands(selection)[0]), selection);

  // Without an absent value or several matches a selection counts nothing.
  binding.absent.reset();
  binding.several_matches = false;
  EXPECT_TRUE(
      f.handlers(f.lower(bound::make_node(NodeKind::SourceBinding, "d.S2", binding))).empty());

  // A record read with a pick list may meet several values; its filter is
  // its operand of role 4.
  analysed::node::RecordRead record;
  record.operand = 2;
  record.list = std::vector<std::string>{"first"};
  record.filter = bound::predicate("V > 0", {bound::operand_ref(3)});
  const std::uint32_t collected = f.lower(bound::make_node(NodeKind::RecordRead, "d.REC", record));
  EXPECT_EQ(f.handlers(collected),
            std::vector<std::string>{"d.REC.multiple_matches:multiple_matches"});
  ASSERT_EQ(f.operands(collected).size(), 1u);
  EXPECT_EQ(std::get<1>(f.operands(collected)[0]), 4);
}

TEST(ReadLowering, ProjectCallsAreCollected) {
  LoweringFixture f;
  analysed::node::ProjectCall call;
  call.call =
      std::make_shared<const CallbackPayload>(CallbackPayload{"derive_flag", ColumnType::Str, {}, 0});
  call.arguments = {std::nullopt, bound::column_ref(1), bound::intermediate_ref(0, 2)};
  const std::uint32_t id = f.lower(bound::make_node(NodeKind::ProjectCall, "d.CALL", call));
  EXPECT_EQ(f.builder.plan.node(id).kind, ValueNodeKind::Callback);
  EXPECT_EQ(f.builder.plan.node_reads(id).size(), 2u);
  EXPECT_EQ(f.handlers(id).size(), 2u);
  ASSERT_EQ(f.builder.plan.invocations.size(), 1u);
  EXPECT_EQ(f.builder.plan.invocations[0].node, id);
}

// Handlers of the value and text functions: which names each registers.
TEST(ReadLowering, FunctionHandlers) {
  using Operation = analysed::node::Operation;
  struct Case {
    const char* shows;
    NodeKind kind;
    std::function<void(Operation&)> declare;
    std::vector<std::string> handlers;
  };
  const Case cases[] = {
      {"mapping", NodeKind::Mapping, [](Operation&) {}, {"P.missing:missing"}},
      {"mapping with unmapped",
       NodeKind::Mapping,
       [](Operation& op) { op.declares_unmapped = true; },
       {"P.missing:missing", "P.unmapped:unmapped"}},
      {"cut never unmapped",
       NodeKind::Mapping,
       [](Operation& op) {
         op.cut = true;
         op.declares_unmapped = true;
       },
       {"P.missing:missing"}},
      {"str_pad", NodeKind::StrPad, [](Operation&) {}, {}},
      {"rounding", NodeKind::Rounding, [](Operation&) {}, {}},
      {"greatest", NodeKind::Extreme, [](Operation&) {}, {}},
      {"str_template without missing", NodeKind::StrTemplate, [](Operation&) {}, {}},
      {"str_template with missing",
       NodeKind::StrTemplate,
       [](Operation& op) { op.declares_missing = true; },
       {"P.missing:missing"}},
      {"str_extract with no_match",
       NodeKind::StrExtract,
       [](Operation& op) { op.declares_no_match = true; },
       {"P.missing:missing", "P.no_match:no_match"}},
      {"str_extract", NodeKind::StrExtract, [](Operation&) {}, {"P.missing:missing"}},
      {"str_length", NodeKind::StrLength, [](Operation&) {}, {"P.missing:missing"}},
      {"to_date", NodeKind::DateText, [](Operation& op) { op.code = 4; }, {"P.partial:partial"}},
      {"impute with fallback",
       NodeKind::DateText,
       [](Operation& op) {
         op.code = 0;
         op.declares_fallback = true;
       },
       {"P.fallback:missing"}},
      {"impute with every handler",
       NodeKind::DateText,
       [](Operation& op) {
         op.code = 1;
         op.declares_invalid = true;
         op.declares_not_before = true;
         op.declares_not_after = true;
       },
       {"P.missing:missing", "P.invalid:invalid", "P.not_after:crossed_bounds"}},
      {"impute with one bound",
       NodeKind::DateText,
       [](Operation& op) { op.declares_not_after = true; },
       {"P.missing:missing"}},
      {"date_text without invalid", NodeKind::DateText, [](Operation& op) { op.code = 5; }, {}},
      {"imputation_flag without invalid",
       NodeKind::DateText,
       [](Operation& op) { op.code = 3; },
       {}},
      {"temporal with invalid",
       NodeKind::Temporal,
       [](Operation& op) { op.declares_invalid = true; },
       {"P.invalid:invalid"}},
  };
  for (const Case& c : cases) {
    LoweringFixture f;
    const std::uint32_t id =
        f.lower(bound::operation(c.kind, "P", {bound::column("A", 0)}, c.declare));
    EXPECT_EQ(f.handlers(id), c.handlers) << c.shows;
  }
}

TEST(ReadLowering, MappingKnowsItsUnconvertibleEntry) {
  PlanBuilder builder;
  DeclarationBuilder b;
  b.columns({"A"}).unconvertible("d.A.map", "d.A.unconvertible", OwnedCell{});
  register_plan_region(builder, b.build(), std::nullopt);
  ASSERT_TRUE(build_resolved_plan(builder, 0).has_value());
  const ReadScope scope{builder.declarations[0].get(), 1, 0, 0, 0, 0, 0, true};
  const auto named = lower_plan_reads(builder, scope,
                                      bound::operation(
                                          NodeKind::Mapping, "d.A.map", {bound::column("A", 0)},
                                          [](analysed::node::Operation&) {}, 7),
                                      read_context::Plain{});
  const auto other = lower_plan_reads(
      builder, scope, bound::operation(NodeKind::Mapping, "d.B.map", {bound::column("A", 0)}),
      read_context::Plain{});
  ASSERT_TRUE(named.has_value() && other.has_value());
  EXPECT_EQ(builder.plan.node(*named).unconvertible_entry, 1);
  EXPECT_EQ(builder.plan.node(*named).value, 7u);
  EXPECT_EQ(builder.plan.node(*other).unconvertible_entry, 0);
}

TEST(ReadLowering, FunctionOperandsAndSharedHandlers) {
  LoweringFixture f;
  const auto three = [] {
    return std::vector<analysed::NodeRef>{bound::column("A", 0), bound::column("B", 1),
                                          bound::column("C", 2)};
  };
  using Operand = std::tuple<std::uint32_t, int, int>;
  const std::uint32_t impute = f.lower(bound::operation(NodeKind::DateText, "P", three()));
  EXPECT_EQ(f.operands(impute), (std::vector<Operand>{{0, 0, 0}, {1, 0, 1}, {2, 0, 1}}));
  const std::uint32_t diff = f.lower(bound::operation(
      NodeKind::Temporal, "Q", three(), [](analysed::node::Operation& op) { op.code = 10; }));
  EXPECT_EQ(f.operands(diff), (std::vector<Operand>{{4, 0, 0}, {5, 0, 1}, {6, 0, 1}}));
  const std::uint32_t other = f.lower(bound::operation(
      NodeKind::Temporal, "R", three(), [](analysed::node::Operation& op) { op.code = 2; }));
  EXPECT_EQ(f.operands(other), (std::vector<Operand>{{8, 0, 0}, {9, 0, 0}, {10, 0, 0}}));
  // Two nodes under one handler path share its handler.
  const std::uint32_t first =
      f.lower(bound::operation(NodeKind::StrCase, "S", {bound::column("A", 0)}));
  const std::uint32_t second =
      f.lower(bound::operation(NodeKind::StrCase, "S", {bound::column("B", 1)}));
  EXPECT_EQ(f.builder.plan.node_handler_ids(first)[0], f.builder.plan.node_handler_ids(second)[0]);
}

TEST(ReadLowering, DeepNestingNeedsNoNativeStack) {
  LoweringFixture f;
  analysed::NodeRef node = bound::column("A", 0);
  for (int depth = 0; depth < 100000; ++depth) {
    node = bound::operation(NodeKind::Rounding, "r", {node});
  }
  const std::uint32_t id = f.lower(node);
  EXPECT_EQ(id, 100000u);
  // Release the chain outermost first, so no destructor recurses either.
  f.builder = PlanBuilder{};
  std::vector<analysed::NodeRef> chain;
  while (node != nullptr) {
    const auto* operation = std::get_if<analysed::node::Operation>(&node->payload);
    analysed::NodeRef next = operation != nullptr ? operation->operands[0] : nullptr;
    chain.push_back(std::move(node));
    node = std::move(next);
  }
  for (analysed::NodeRef& entry : chain) entry.reset();
}

}  // namespace
}  // namespace quelt::resolved
