// With rows built from several driver datasets, a window in a column
// derivation may not read a name qualified by an input that drives rows:
// the partition such a name selects would not be one relation.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/ast/spec_error.h"
#include "core/diagnostic/diagnostic.h"

namespace quelt::rows {

// Binds every window of the derivation at `node`; with two or more
// drivers, appends WindowDriverReference for each name a window reads whose
// qualifier is one of `driving_inputs`, at the spec path of the element
// that reads it (an operand, partition or order term, or the window's
// filter), with the "drivers" and the window's "operation". A window that
// does not bind ends the check.
std::expected<void, SpecError> check_window_driver_reads(
    const AstTree& tree, AstNodeId node, std::span<const std::string> drivers,
    std::span<const std::string> driving_inputs, std::vector<Diagnostic>& diagnostics);

}  // namespace quelt::rows
