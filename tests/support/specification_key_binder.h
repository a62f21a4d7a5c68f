// The binder of lookup key expressions as the row analysis runs it: the
// derivation binder over the specification's own binder services, with a
// catalog of the specification's declared columns.
#pragma once

#include "core/expression/typing_scope.h"
#include "core/specification/intermediates/binder_key_expressions.h"
#include "core/specification/intermediates/variable_reference.h"
#include "core/specification/row_analysis/specification_names.h"

namespace quelt {
struct Specification;
}  // namespace quelt

namespace quelt::testing {

class SpecificationKeyBinder {
 public:
  // The specification must outlive the binder.
  explicit SpecificationKeyBinder(const Specification& specification);
  SpecificationKeyBinder(const SpecificationKeyBinder&) = delete;
  SpecificationKeyBinder& operator=(const SpecificationKeyBinder&) = delete;

  KeyExpressionBinder& keys() { return keys_; }

 private:
  TypingScope catalog_;
  VariableScope current_row_;
  rows::SpecificationNames names_;
  BinderKeyExpressions keys_;
};

}  // namespace quelt::testing
