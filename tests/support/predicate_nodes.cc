/*
 * Binds a text as a predicate and wraps it in a value node whose reads follow the given names.
 */
#include "support/predicate_nodes.h"

#include <algorithm>
#include <memory>

#include "core/expression/binder.h"
#include "core/internal_error.h"

namespace quelt::testing {

PlanValueNode predicate_node(std::string_view text, std::string_view path,
                             std::vector<std::pair<std::string, std::uint32_t>> names,
                             ReadKind read_kind) {
  // Names and reads are filled in one loop over this sorted list, so entry i of one belongs to
  // entry i of the other, whatever order the caller used.
  std::sort(names.begin(), names.end());
  auto bound = bind_expression(text, BindingMode::Predicate, path);
  QUELT_CHECK(bound.has_value(), "a test filter that binds");
  BoundNamesPayload payload{std::make_shared<const BoundExpression>(std::move(*bound)), {}};
  PlanValueNode node;
  node.kind = ValueNodeKind::Predicate;
  for (auto& [name, column] : names) {
    payload.names.push_back(name);
    node.reads.push_back(NodeRead{read_kind, column, 0});
  }
  node.payload = std::move(payload);
  return node;
}

}  // namespace quelt::testing
