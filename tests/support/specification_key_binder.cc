/*
 * Constructs the name services before the key binder, which takes its names from them.
 */
#include "support/specification_key_binder.h"

#include "core/ast/specification.h"

namespace quelt::testing {

SpecificationKeyBinder::SpecificationKeyBinder(const Specification& specification)
    : services_(specification), keys_(specification.tree, services_.names()) {}

}  // namespace quelt::testing
