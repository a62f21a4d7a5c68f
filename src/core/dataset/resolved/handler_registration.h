// Handler renumbering in first-use order and the collection of the function
// calls a value node reaches. The stage schedule walks the nodes; these are
// the two walks and the registration record they fill.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quelt::resolved {

class ResolvedPlan;

struct HandlerRegistration {
  explicit HandlerRegistration(const ResolvedPlan& scheduled);

  const ResolvedPlan* plan = nullptr;
  // One byte per handler id: 1 once registered.
  std::vector<std::uint8_t> marks;
  std::vector<std::uint64_t> order;
};

// Marks the handlers of the node and of its whole operand subtree, in
// depth-first operand order.
void register_node(HandlerRegistration& registration, std::uint32_t node);
// Marks the given handler ids in list order.
void register_ids(HandlerRegistration& registration, std::span<const std::uint32_t> ids);
// Appends the function-call nodes the node reaches: branch results but not
// `case` conditions, operation operands, `first_available` items and the
// derive bindings of aggregates; the arguments of a call are not searched.
void collect_function_calls(const ResolvedPlan& plan, std::uint32_t node,
                            std::vector<std::uint32_t>& out);
// The ids of [first, end), ascending, that are not registered.
std::vector<std::uint64_t> unregistered_ids(std::span<const std::uint8_t> marks,
                                            std::uint64_t first, std::uint64_t end);
// The registered ids in registration order, then the others ascending:
// position k holds the old id of new handler k.
std::vector<std::uint64_t> registration_order(const HandlerRegistration& registration);
// Reorders the plan's handler table to the order and translates every
// handler id the plan holds.
void renumber_handlers(ResolvedPlan& plan, std::span<const std::uint64_t> order);

}  // namespace quelt::resolved
