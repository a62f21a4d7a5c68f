// The binder of lookup key expressions as the row analysis runs it: the
// derivation binder over the specification's own binder services, with a
// catalog of the specification's declared columns.
#pragma once

#include "core/specification/intermediates/binder_key_expressions.h"
#include "support/specification_services.h"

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
  // The binder services the keys are bound over.
  rows::SpecificationNames& names() { return services_.names(); }

 private:
  SpecificationServices services_;
  BinderKeyExpressions keys_;
};

}  // namespace quelt::testing
