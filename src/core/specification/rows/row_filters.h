// A row template's `filter`: the names it reads bound against the
// template's driver, derivations, intermediates and relations, the reads
// its phase cannot see reported, and the filter kept for evaluation. An
// ungrouped template's filter is evaluated per candidate row, so it may not
// read what only the column or window phases compute; a grouped template's
// filter is evaluated per completed group, so it may not read the driver's
// fields.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/plan_error.h"
#include "core/specification/rows/row_section.h"

namespace quelt::rows {

struct RowTypingScope;

// The filter's expression before the derivations are bound: none without a
// filter or when it failed to compile (its finding recorded; the template
// is bound without filter), else the names it reads.
struct AdmittedFilter {
  AstNodeId node = 0;
  std::vector<std::string> names;
};
std::expected<std::optional<AdmittedFilter>, PlanError> check_row_filter_expression(
    binder::DerivationBindingContext& context, const RowTemplate& row);

// The filter's reads after the derivations (`ordered`, dependencies
// first), the stop rules, and the window-phase check of an ungrouped
// template: a read is reported when it needs a value a window computes, or
// one that depends on such a value through the derivations, the
// intermediates or the relation keys it reads. None when the filter is left unbound; its findings
// are in the context.
std::expected<std::optional<BoundRowFilter>, PlanError> bind_row_filter(
    binder::DerivationBindingContext& context, const RowTemplate& row, const AdmittedFilter& filter,
    std::span<const binder::ColumnEntry> driver_columns, const RowTypingScope& scope,
    std::span<const BoundTemplateDerivation> ordered);

}  // namespace quelt::rows
