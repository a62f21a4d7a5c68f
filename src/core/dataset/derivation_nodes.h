// The engine's node for a flag derivation: a compiled predicate with
// bindings for the identifiers it reads and the values it yields. (An
// aggregate's reads are fixed to field positions when its plan is built.)
// A node is built only when its bindings name exactly the
// identifiers the expression reads; the binders pass consistent inputs, so a
// refusal is their internal failure, never a user's condition.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expression/bound_expression.h"
#include "core/specification/bound_reference.h"
#include "core/value/owned_cell.h"

namespace quelt {

// Why a node was refused; the number is the reason's code.
enum class NodeRefusal : std::uint8_t {
  MissingExpressionOrName = 0,  // an empty spec path
  BoundTwice = 1,
  Unbound = 2,       // an identifier the expression reads has no binding
  NotRead = 3,       // a binding names an identifier the expression does not read
  FalseValueWithoutMissing = 6,
};

struct FlagBinding {
  std::string name;
  BoundReference reference;  // carried unchanged
};

struct ColumnFlagNode {
  BoundExpression condition;
  std::vector<FlagBinding> bindings;  // sorted by name
  std::string spec_path;              // the condition's, without a trailing ".condition"
  OwnedCell true_value;
  std::optional<OwnedCell> false_value;
  std::optional<OwnedCell> missing;  // present whenever false_value is
};

std::expected<ColumnFlagNode, NodeRefusal> new_flag_node(BoundExpression condition,
                                                   std::vector<FlagBinding> bindings,
                                                   OwnedCell true_value,
                                                   std::optional<OwnedCell> false_value,
                                                   std::optional<OwnedCell> missing);

}  // namespace quelt
