// The specification's own binder services as the row analysis builds them,
// over a catalog of the specification's declared columns, for tests that
// bind declarations of one specification.
#pragma once

#include "core/expression/typing_scope.h"
#include "core/specification/intermediates/variable_reference.h"
#include "core/specification/row_analysis/specification_names.h"

namespace quelt {
struct Specification;
}  // namespace quelt

namespace quelt::testing {

class SpecificationServices {
 public:
  // The specification must outlive the services.
  explicit SpecificationServices(const Specification& specification);
  SpecificationServices(const SpecificationServices&) = delete;
  SpecificationServices& operator=(const SpecificationServices&) = delete;

  rows::SpecificationNames& names() { return names_; }

 private:
  TypingScope catalog_;
  VariableScope current_row_;
  rows::SpecificationNames names_;
};

}  // namespace quelt::testing
