// The first row template has no prior template, so nothing it reads may
// lead to a source over the completed rows of the dataset being built,
// either directly or through the `between` values of the sources it reads.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/ast/spec_error.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/rows/rows_section_error.h"

namespace quelt::rows {

// Follows one read through the sources its qualifier names and their
// `between` values, each source once; appends IntermediateSelfPhaseBoundary
// when it reaches a source of completed rows, with the spec paths followed
// (the read's first, then each source's ".between.value").
void check_read_phase(std::span<const binder::DeclaredSource> sources, std::string_view name,
                      std::string_view path, std::vector<RowIssue>& issues);

// Checks every name the derivations at `starts` read, then (when given)
// each distinct name the filter reads. Fails only when collecting an
// expression's names fails; issues appended before stay.
std::expected<void, SpecError> check_prior_row_template_reads(
    const AstTree& tree, std::span<const AstNodeId> starts, std::optional<AstNodeId> filter,
    bool include_functions, std::span<const binder::DeclaredSource> sources,
    std::vector<RowIssue>& issues);

}  // namespace quelt::rows
