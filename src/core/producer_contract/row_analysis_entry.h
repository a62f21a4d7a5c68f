// What the producer contract asks of the row derivations: the rows section
// of a specification that declares `rows`, built against the sources its
// named intermediates declare, and the diagnostics of one problem the row
// analysis found.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/finding_cause.h"
#include "core/specification/rows/row_section.h"
#include "core/specification/rows/rows_section_error.h"

namespace quelt {

struct Specification;
struct IntermediatePlans;
struct DonorCallIndex;

// The sources a dotted name may name: each declared input (reading that
// input), then each planned intermediate in plan order (the order of its
// bound sources) with its spec path, the current-row variable of its
// `between` and the lookup options it declares, which a row driver may not
// have. An intermediate over `SELF` reads the rows prior row templates
// completed.
std::vector<binder::DeclaredSource> specification_declared_sources(
    const Specification& specification, const IntermediatePlans& plans);

// The row analysis of a specification that declares `rows`: its rows
// section and the declared sources it was built against.
struct RowAnalysis {
  rows::RowsSection section;
  std::vector<binder::DeclaredSource> declared_sources;
};

// None when the specification declares no `rows`. `columns` are the
// catalogued names (a list that is not the specification's is a broken
// invariant); `driver` is the dataset a template without `dataset`
// reads (the contract's row driver, which is then the only input);
// `calls` are the bound project-function calls, when binding them
// succeeded. Building the rows section fails as it does.
std::expected<std::optional<RowAnalysis>, rows::RowsSectionError> check_intermediate_driver_reads(
    const Specification& specification, std::span<const std::string> columns,
    std::string_view driver, const IntermediatePlans& order, const DonorCallIndex* calls);

// The diagnostics of one row problem as the contract reports it. A
// withheld problem gives none: the failure it repeats was reported where it
// arose.
std::vector<Diagnostic> check_grouped_row_aggregates(const FindingCause& problem);

}  // namespace quelt
