// The value kinds a built-in operation of the specification tree yields,
// decided from the operation alone (and, for a mapping with an inline
// dictionary, from the dictionary's values).
#pragma once

#include <span>

#include "core/specification/value_kind_inference.h"

namespace quelt {

ValueKinds operation_value_kinds(const ast::CallNode& call,
                                 std::span<const ValueKinds> argument_kinds);

// The union of the kinds of written literals; none for an empty list.
ValueKinds literal_list_value_kinds(std::span<const LiteralSlot> literals);

// The operations' rules as the kind inference asks for them.
class OperationValueKinds final : public OperationKinds {
 public:
  ValueKinds operation_result_kinds(const ast::CallNode& call,
                                    std::span<const ValueKinds> argument_kinds) const override {
    return operation_value_kinds(call, argument_kinds);
  }
};

}  // namespace quelt
