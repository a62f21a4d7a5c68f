// What the producer contract asks of the row derivations: the rows section
// of a specification that declares `rows`, built against the sources its
// named intermediates declare, the diagnostics of one problem the row
// analysis found, and what a finished analysis answers (the project-function
// calls it reads, the row sources a run report lists).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/finding_cause_fwd.h"
#include "core/specification/rows/row_section.h"
#include "core/specification/rows/rows_section_error.h"

namespace quelt {

struct Specification;
struct IntermediatePlans;
struct ContractRowSource;

namespace binder {
struct CheckedProjectCalls;
}

// The sources a dotted name may name: each declared input (reading that
// input), then each planned intermediate in plan order (the order of its
// bound sources) with its spec path, the current-row variable of its
// `between` and the lookup options it declares, which a row driver may not
// have. An intermediate over `SELF` reads the rows prior row templates
// completed.
std::vector<binder::DeclaredSource> specification_declared_sources(
    const Specification& specification, const IntermediatePlans& plans);

// The row analysis of a specification that declares `rows`: its rows
// section and the declared sources it was built against. The section is
// always the declared rows; it is held in the form the analysis of the row
// declarations reads, so that both analyses of a contract read it in place.
struct RowAnalysis {
  rows::RowSection section;
  std::vector<binder::DeclaredSource> declared_sources;

  const rows::RowsSection& declared_rows() const { return std::get<rows::RowsSection>(section); }
};

// Null when the specification declares no `rows`. `columns` are the
// catalogued names (a list that is not the specification's is a broken
// invariant); `driver` is the dataset a template without `dataset`
// reads (the contract's row driver, which is then the only input);
// `calls` are the bound project-function calls, when binding them
// succeeded. A failure of the rows section is the specification error
// (see rows_section_spec_error).
std::expected<std::shared_ptr<const RowAnalysis>, SpecError> check_intermediate_driver_reads(
    const Specification& specification, std::span<const std::string> columns,
    std::string_view driver, const IntermediatePlans& order,
    const binder::CheckedProjectCalls* calls);

// A failure of the rows section as the specification error: its own error
// unchanged; its issues as diagnostics (a bare-name read of a column the
// template does not produce is the row-dependency phase boundary); its
// detail pairs as unsupported constructs; a phase failure, which the name
// checks report before the rows are built, as the bare refusal.
SpecError rows_section_spec_error(rows::RowsSectionError error);

// The diagnostics of one row problem as the contract reports it. A
// withheld problem gives none: the failure it repeats was reported where it
// arose.
std::vector<Diagnostic> check_grouped_row_aggregates(const FindingCause& problem);

// The diagnostics of the row problems in order, each listed once: a failure
// the pass meets twice (checked before a derivation is bound, then met again
// while binding it) keeps its first place.
std::vector<Diagnostic> row_problem_diagnostics(std::span<const FindingCause> problems);

// A text equal for two diagnostics exactly when they are equal: the key a
// list of findings is de-duplicated by.
std::string canonical_diagnostic_key(const Diagnostic& diagnostic);

// The bound project-function calls the analysis reads (the calls written
// under its templates' derivations and filters and under its column
// derivations), each by its position among the bound calls, once per read.
std::vector<std::uint64_t> call_references(const Specification& specification,
                                           const RowAnalysis& analysis,
                                           const binder::CheckedProjectCalls& calls);

// One entry per row template, in order: its id and the dataset that drives it.
std::vector<ContractRowSource> row_sources(const RowAnalysis& analysis);

}  // namespace quelt
