// The rows section of a specification that declares `rows`: one row
// template per declared template, with the derivations it computes while
// its rows are built, and the derivations of the columns some template
// leaves to the column phase. Building it runs the checks that need the
// whole section: reads of the first template that lead to completed rows,
// catalogued columns a template reads but does not produce, window reads
// qualified by a driving input, and column derivations that read the
// intermediate driving a template.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/rows/row_section.h"
#include "core/specification/rows/rows_section_error.h"

namespace quelt {
struct Specification;
}  // namespace quelt

namespace quelt::binder {
struct CheckedProjectCalls;
}  // namespace quelt::binder

namespace quelt::rows {

// Kind 17 (the bare refusal) when the specification declares no template,
// a template derives an undeclared name, a column a template needs has no
// derivation, a project call has no record, or a source names an input
// past the declared inputs; the issues of the first failing check (first
// template reads, template column reads, window driver reads); else the
// reasons of column derivations that read a driving intermediate.
std::expected<RowsSection, RowsSectionError> build_row_templates(
    const Specification& specification, std::string_view base_name,
    std::span<const binder::DeclaredSource> sources, const binder::CheckedProjectCalls* calls);

// Whether the node or a node below it is an aggregate.
bool holds_aggregate_node(const AstTree& tree, AstNodeId node);

// Whether the column derivation at `node` reads the driving intermediate
// `intermediate`: any of its fields when the derivation aggregates, else
// one of the fields it derives (a pair relation's never count: they are the
// records it drives).
std::expected<bool, SpecError> derivation_reads_driver_intermediate(
    const Specification& specification, AstNodeId node, std::string_view intermediate,
    bool holds_aggregate, bool project_functions);

// The bare-name reads (a derivation that is a name, a project call's
// variable arguments) of catalogued columns a template does not produce.
std::expected<void, RowsSectionError> check_template_column_reads(
    const AstTree& tree, std::span<const RowTemplate> templates, const binder::CheckedProjectCalls* calls,
    std::span<const std::string> catalogued_names);

}  // namespace quelt::rows
