// Source expressions as the specification tree holds them: one derivation
// written in YAML, decoded in a minimal specification and lowered.
#pragma once

#include <string_view>

#include "core/ast/specification_kinds.h"
#include "core/specification/binder/source_reads.h"

namespace quelt::testing {

// A specification whose only column, X, has `derivation` (YAML flow text).
Specification specification_with_derivation(std::string_view derivation);
// The node of that column's derivation.
AstNodeId single_derivation_node(const Specification& specification);

// The derivation lowered as a source expression; a failed lowering fails
// the calling test and gives an empty binding.
binder::SourceBinding lowered_source(std::string_view derivation);

}  // namespace quelt::testing
