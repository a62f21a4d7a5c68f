// A deterministic text of a decoded specification for golden tests: every
// node of the tree (id, form, payload, rendered path, position) and the
// declarations with the places they were decoded at.
#pragma once

#include <string>

#include "core/ast/specification_kinds.h"

namespace quelt::testing {

std::string dump_specification(const Specification& specification);

// The first broken structural rule of a decoded specification, or an empty
// text: every id in range, every child id above its parent's, every path id
// in the arena.
std::string specification_fault(const Specification& specification);

}  // namespace quelt::testing
