// The binding of a specification's declared `rows`: every template's
// driver, group keys, derivations and filter in declaration order, then the
// column derivations once per driver, then the intermediate and lookup
// reads of everything bound. Findings never stop the pass; it fails with
// Invalid carrying all of them, or with the first plan error.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "core/specification/finding_cause_fwd.h"
#include "core/specification/plan_error.h"
#include "core/specification/row_analysis/dataset_description.h"
#include "core/specification/row_analysis/row_lookup_findings.h"
#include "core/specification/rows/row_typing_scope.h"
#include "core/specification/rows/template_derivations.h"

namespace quelt::rows {

class SpecificationNames;

// What the row passes read of the specification and its bound
// intermediates, and the services of the subsystems they call.
struct RowBindingInputs {
  std::string_view base_name;
  // The columns of the base input's decoded source.
  std::span<const binder::ColumnEntry> base_columns;
  // The binding tables every template and column derivation shares.
  TemplateContextInputs context;
  // The catalogued names with the kinds of their declared types.
  std::vector<RowField> fields;
  SpecTypingContext typing;
  std::vector<std::uint64_t> key_columns;
  // The source columns the lookup plans read.
  std::span<const binder::BoundDerivation> lookup_source_reads;
  std::span<const BoundIntermediate> intermediates;
  std::span<const IntermediatePlan> plans;
  // The records behind the binder's handles (the ranges the range check
  // reads); none when the binder services keep no records, and then no
  // range behind a handle is checked.
  const SpecificationNames* records = nullptr;
  // What the description keeps once the rows are bound.
  DescriptionSources finish;
};

std::expected<DatasetDescription, PlanError> bind_row_declarations(
    const RowsSection& section, const RowBindingInputs& inputs, std::vector<FindingCause>& findings);

}  // namespace quelt::rows
