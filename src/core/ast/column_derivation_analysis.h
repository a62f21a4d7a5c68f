// The check of the column derivations of a specification without row
// declarations: each derivation's expression subtree, collecting every
// unsupported construct met rather than stopping at the first.
#pragma once

#include <expected>
#include <vector>

#include "core/ast/spec_error.h"

namespace quelt {

struct Specification;
struct SubtreeCheckContext;

// Checks every column derivation in column order. The constructs of an
// Unsupported failure are appended to `unsupported` and the walk goes on;
// any other failure ends it.
std::expected<void, SpecError> analyze_column_derivations(
    const Specification& specification, const SubtreeCheckContext& context,
    std::vector<UnsupportedConstruct>& unsupported);

}  // namespace quelt
