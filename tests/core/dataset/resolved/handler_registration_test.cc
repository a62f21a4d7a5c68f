/*
 * Builds small plans by hand and checks how function calls are collected from value nodes and how
 * handlers are put in order and renumbered. plan_of lays the node tables out in the plan's shared
 * arrays. The first test only reads such a plan; the second registers ids, takes the order,
 * rewrites the plan by it and compares every place that stores a handler id.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dataset/resolved/handler_registration.h"
#include "core/dataset/resolved/resolved_plan.h"

namespace quelt::resolved {
namespace {

// Value nodes written table by table: each node with its kind, operands
// (child, role) and handler ids.
struct NodeSpec {
  // An operand's child is the index of a node in the same table, and its role decides in the first
  // test whether the search follows it.
  ValueNodeKind kind;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> operands;
  std::vector<std::uint32_t> handlers;
};

ResolvedPlan plan_of(const std::vector<NodeSpec>& nodes, std::uint32_t handler_count) {
  ResolvedPlan plan;
  for (const NodeSpec& spec : nodes) {
    ValueNode node;
    node.kind = spec.kind;
    // Each node owns a half-open range of the shared array: first is read before its entries are
    // appended and end after them, so a node without operands gets an empty range. The handler
    // range below works alike.
    node.operands.first = static_cast<std::uint32_t>(plan.operands.size());
    for (const auto& [child, role] : spec.operands)
      plan.operands.push_back(NodeOperand{child, role, 0});
    node.operands.end = static_cast<std::uint32_t>(plan.operands.size());
    node.handlers.first = static_cast<std::uint32_t>(plan.node_handlers.size());
    plan.node_handlers.insert(plan.node_handlers.end(), spec.handlers.begin(), spec.handlers.end());
    node.handlers.end = static_cast<std::uint32_t>(plan.node_handlers.size());
    plan.nodes.push_back(node);
  }
  // The name keeps the original id, so after renumbering h5 still shows which handler moved.
  for (std::uint32_t id = 0; id < handler_count; ++id) {
    plan.handlers.push_back(
        PlanHandler{std::make_shared<const std::string>("h" + std::to_string(id)), HandlerKind{}});
  }
  return plan;
}

TEST(HandlerRegistration, FunctionCallsAlongResultsItemsAndOperands) {
  using Kind = ValueNodeKind;
  const ResolvedPlan plan = plan_of(
      {
          {Kind::Callback, {}, {}},                                   // 0 in a condition
          {Kind::Callback, {}, {}},                                   // 1 a branch result
          {Kind::Case, {{0, kCaseCondition}, {1, kCaseResult}}, {}},  // 2
          {Kind::Callback, {{1, kOrdinaryOperand}}, {}},              // 3 a call's argument
          {Kind::Mapping, {{2, kOrdinaryOperand}, {2, kOrdinaryOperand}}, {}},  // 4 reached twice
          {Kind::FirstAvailable, {{1, kFirstAvailableItem}, {0, kOrdinaryOperand}}, {}},  // 5
          {Kind::Formula, {{1, kOrdinaryOperand}}, {}},  // 6 not followed
      },
      0);
  struct Case {
    const char* shows;
    std::uint32_t node;
    std::vector<std::uint32_t> calls;
  };
  // Node 4 lists the case node 2 twice, and each visit yields its result, node 1, hence {1, 1}.
  // Node 3 is itself a call, so it is collected and the call in its argument is not.
  const Case cases[] = {
      {"a case follows its results, not its conditions", 2, {1}},
      {"a call's arguments are not searched", 3, {3}},
      {"a node reached twice is collected twice", 4, {1, 1}},
      {"first_available follows its items only", 5, {1}},
      {"other kinds are not followed", 6, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    // A new vector per case, so that no calls carry over from the case before.
    std::vector<std::uint32_t> out;
    collect_function_calls(plan, c.node, out);
    EXPECT_EQ(out, c.calls);
  }
}

TEST(HandlerRegistration, FirstUseOrderAndTranslation) {
  using Kind = ValueNodeKind;
  ResolvedPlan plan = plan_of(
      {
          {Kind::Literal, {}, {3, 1}},                       // 0
          {Kind::Formula, {{0, kOrdinaryOperand}}, {1, 4}},  // 1
      },
      6);
  RegionEntry region;
  region.handler_ids = {5, 2};
  plan.regions.push_back(region);
  // This region is never registered, so its id 0 comes last in the order, yet it must still be
  // translated.
  RegionEntry unwalked;
  unwalked.handler_ids = {0};
  plan.regions.push_back(unwalked);

  HandlerRegistration registration(plan);
  register_ids(registration, plan.regions[0].handler_ids);
  // The node's own handlers come before those of its operands: after 5 and 2 this adds 1 and 4,
  // then 3 from node 0, whose 1 is already known.
  register_node(registration, 1);
  const std::vector<std::uint64_t> order = registration_order(registration);
  // Registered ids in first-registration order, then the rest ascending.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{5, 2, 1, 4, 3, 0}));

  // The position in order is the new id: 5 becomes 0, 2 becomes 1, 1 becomes 2, 4 becomes 3, 3
  // becomes 4 and 0 becomes 5. The stored node handlers 3, 1, 1, 4 thus turn into 4, 2, 2, 3.
  renumber_handlers(plan, order);
  std::vector<std::string> names;
  for (const PlanHandler& handler : plan.handlers) names.push_back(*handler.name);
  EXPECT_EQ(names, (std::vector<std::string>{"h5", "h2", "h1", "h4", "h3", "h0"}));
  EXPECT_EQ(plan.node_handlers, (std::vector<std::uint32_t>{4, 2, 2, 3}));
  EXPECT_EQ(plan.regions[0].handler_ids, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(plan.regions[1].handler_ids, (std::vector<std::uint32_t>{5}));

  // With nothing registered the order is just the ascending ids.
  HandlerRegistration nothing(plan);
  EXPECT_EQ(registration_order(nothing), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace quelt::resolved
