/*
 * Numbers a plan's handlers by first use and rewrites the plan to match. Nodes and id lists are
 * registered into one HandlerRegistration, whose marks and order are changed together;
 * registration_order then completes that order with the handlers nobody registered, and
 * renumber_handlers applies it. The registration holds old ids, so it must not be used further
 * once the plan is renumbered. The search for function calls stands apart and just reads the plan.
 */
#include "core/dataset/resolved/handler_registration.h"

#include <algorithm>
#include <set>

#include "core/dataset/resolved/resolved_plan.h"
#include "core/internal_error.h"

namespace quelt::resolved {

namespace {

// The first registration of an id fixes its place and later ones change nothing: ids 3, 1, 3 leave
// the order 3, 1. An id is in the order exactly when its mark is 1.
void mark_handler(HandlerRegistration& registration, std::uint64_t id) {
  QUELT_CHECK_LT(id, registration.marks.size(), "a handler id within the registration marks");
  if (registration.marks[id] != 0) return;
  registration.marks[id] = 1;
  registration.order.push_back(id);
}

}  // namespace

// The plan is held by pointer and must outlive the registration. The marks are sized here, so a
// handler added to the plan later would fail the bounds check.
HandlerRegistration::HandlerRegistration(const ResolvedPlan& scheduled)
    : plan(&scheduled), marks(scheduled.handlers.size(), 0) {}

void register_node(HandlerRegistration& registration, std::uint32_t node) {
  const ResolvedPlan& plan = *registration.plan;
  // The lowering shares nodes only between binding roots, so below a root
  // every node has one parent; the walk relies on that to stay linear.
#ifndef NDEBUG
  std::set<std::uint32_t> seen;
#endif
  std::vector<std::uint32_t> stack{node};
  while (!stack.empty()) {
    const std::uint32_t current = stack.back();
    stack.pop_back();
#ifndef NDEBUG
    // The set is new for each call, so a node shared by two binding roots passes when each root is
    // walked.
    QUELT_CHECK(seen.insert(current).second, "a value node below a binding root has one parent");
#endif
    // A node's own handlers are marked before those of its operands.
    for (const std::uint32_t handler : plan.node_handler_ids(current)) {
      mark_handler(registration, handler);
    }
    const std::span<const NodeOperand> operands = plan.node_operands(current);
    // Pushed in reverse so that the first operand is popped first: for operands A and B, the whole
    // subtree of A is finished before B begins.
    for (auto operand = operands.rbegin(); operand != operands.rend(); ++operand) {
      stack.push_back(operand->node);
    }
  }
}

void register_ids(HandlerRegistration& registration, std::span<const std::uint32_t> ids) {
  for (const std::uint32_t id : ids) mark_handler(registration, id);
}

// Calls are appended to what the caller's list already holds.
void collect_function_calls(const ResolvedPlan& plan, std::uint32_t node,
                            std::vector<std::uint32_t>& out) {
  std::vector<std::uint32_t> stack{node};
  std::vector<std::uint32_t> children;
  while (!stack.empty()) {
    const std::uint32_t current = stack.back();
    stack.pop_back();
    const ValueNode& entry = plan.node(current);
    const auto kind = static_cast<std::uint32_t>(entry.kind);
    children.clear();
    const auto follow_role = [&](std::uint8_t role) {
      for (const NodeOperand& operand : plan.node_operands(current)) {
        if (operand.role == role) children.push_back(operand.node);
      }
    };
    if (entry.kind == ValueNodeKind::Callback) {
      out.push_back(current);
      // Leaves before any child is gathered, which keeps a call's arguments out of the search.
      continue;
    }
    if (entry.kind == ValueNodeKind::Case) {
      follow_role(kCaseResult);
    } else if (kind >= 8 && kind <= 21) {
      // This range rests on the numeric values of ValueNodeKind, so renumbering the kinds means
      // revisiting it. A kind that matches no branch has no children and ends its path.
      follow_role(kOrdinaryOperand);
    } else if (entry.kind == ValueNodeKind::FirstAvailable) {
      follow_role(kFirstAvailableItem);
    } else if (entry.kind == ValueNodeKind::Aggregate) {
      for (const NodeOperand& operand : plan.node_operands(current)) {
        if (operand.role != kDeriveBinding) continue;
        // The search steps over the binding node itself and goes on with its operands, whatever
        // their role.
        for (const NodeOperand& inner : plan.node_operands(operand.node)) {
          children.push_back(inner.node);
        }
      }
    }
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      stack.push_back(*child);
    }
  }
}

std::vector<std::uint64_t> unregistered_ids(std::span<const std::uint8_t> marks,
                                            std::uint64_t first, std::uint64_t end) {
  std::vector<std::uint64_t> ids;
  // Marks 0, 1, 0, 1 over [0, 4) give 0 and 2; a range whose first is not below its end gives an
  // empty list.
  for (std::uint64_t id = first; id < end; ++id) {
    QUELT_CHECK_LT(id, marks.size(), "a handler id within the registration marks");
    if (marks[id] == 0) ids.push_back(id);
  }
  return ids;
}

// With five handlers and 3, 1 registered, the result is 3, 1, 0, 2, 4. Each id appears once, as
// renumber_handlers demands.
std::vector<std::uint64_t> registration_order(const HandlerRegistration& registration) {
  std::vector<std::uint64_t> order = registration.order;
  const std::vector<std::uint64_t> rest =
      unregistered_ids(registration.marks, 0, registration.marks.size());
  order.insert(order.end(), rest.begin(), rest.end());
  return order;
}

// The order maps new to old, so it is inverted first: order 2, 0, 1 gives the translation 1, 2, 0,
// and a node that named handler 2 now names 0.
void renumber_handlers(ResolvedPlan& plan, std::span<const std::uint64_t> order) {
  const std::uint64_t count = plan.handlers.size();
  QUELT_CHECK_EQ(order.size(), count, "a new handler order names every handler once");
  std::vector<std::uint32_t> translation(count, 0);
  std::vector<std::uint8_t> present(count, 0);
  std::vector<PlanHandler> reordered;
  reordered.reserve(count);
  for (std::uint64_t position = 0; position < order.size(); ++position) {
    const std::uint64_t old_id = order[position];
    QUELT_CHECK_LT(old_id, count, "a handler id within the plan's handlers");
    // Equal length, ids in range and no repeats together prove the order is a permutation, so no
    // handler is lost.
    QUELT_CHECK(present[old_id] == 0, "a handler appears once in the new order");
    present[old_id] = 1;
    translation[old_id] = static_cast<std::uint32_t>(position);
    reordered.push_back(plan.handlers[old_id]);
  }
  const auto translate = [&](std::uint32_t& id) {
    QUELT_CHECK_LT(id, count, "a handler id within the plan's handlers");
    id = translation[id];
  };
  // Each stored id must be translated exactly once; in the example above a second pass would turn
  // the new 0 into 1. A new place in the plan that stores handler ids needs its own loop here.
  for (std::uint32_t& id : plan.node_handlers) translate(id);
  for (BindingEntry& binding : plan.bindings) {
    if (binding.handler.has_value()) translate(*binding.handler);
  }
  for (RegionEntry& region : plan.regions) {
    for (std::uint32_t& id : region.handler_ids) translate(id);
  }
  plan.handlers = std::move(reordered);
}

}  // namespace quelt::resolved
