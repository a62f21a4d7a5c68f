// The ids, child roles and form codes of the specification tree, for the
// many files that name nodes without reading their forms (ast_node.h).
#pragma once

#include <cstdint>

namespace quelt {

using AstNodeId = std::uint32_t;

// The field of its parent a child comes from.
enum class AstRole : std::uint8_t {
  Operand = 0,
  Condition = 1,
  CaseValue = 2,
  Filter = 3,
  KeyTerm = 4,
  RangedValue = 5,
  RangeBound = 6,
  ExpressionReference = 7,
  FieldDerivation = 8,
  GroupingTerm = 9,
  OrderTerm = 10,
};

struct AstRef {
  AstRole role = AstRole::Operand;
  AstNodeId id = 0;
  friend bool operator==(const AstRef&, const AstRef&) = default;
};

// An argument of a built-in call: the node and its operand role (the
// temporal field number: 1 source, 5 not_before, 6 not_after, 7 fallback …).
struct TaggedNodeId {
  AstNodeId id = 0;
  std::uint8_t tag = 0;
  friend bool operator==(const TaggedNodeId&, const TaggedNodeId&) = default;
};

// The form numbers other parts refer to (5 is never used). An expression has
// no number: its compile state stands in that place (ast_form_number: 0 when
// compiled, 2 when compiling failed).
enum class AstFormKind : std::uint8_t {
  Expression = 0,
  Literal = 3,
  Name = 4,
  Source = 6,
  Case = 7,
  Flag = 8,
  FirstAvailable = 9,
  Call = 10,
  RowFunction = 11,
  Aggregate = 12,
  Odm = 13,
  Function = 14,
  Unlowered = 15,
};

// Where an expression stands, which decides the constructs it admits:
// conditions and filters, an aggregate's expression, a derivation's value.
// The codes are those of the binder's modes.
enum class ExpressionContext : std::uint8_t { Predicate = 0, Aggregate = 1, Value = 2 };

}  // namespace quelt
