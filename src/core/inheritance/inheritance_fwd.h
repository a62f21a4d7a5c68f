// The records of an inheritance chain, for the headers that pass them by
// reference; inheritance_chain.h defines them.
#pragma once

namespace quelt {

struct SuppliedParent;

}  // namespace quelt
