// The entry of the row analysis of one derived dataset: its named
// intermediates bound, then its declared row templates, or the implicit
// template made from the base input when it declares no `rows`, bound into
// the dataset description. Every finding of every pass is returned together
// in one Invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/specification/plan_error.h"
#include "core/specification/row_analysis/dataset_description.h"
#include "core/specification/row_analysis/row_declaration_binding.h"

namespace quelt {
struct VerificationSourceScope;
}  // namespace quelt

namespace quelt::rows {

// What the binding of the named intermediates hands the row passes: the
// input column sets, one bound source per declared source, the ids of the
// intermediates whose failure only repeats an earlier one, and the
// intermediates as bound (borrowed from the step) for the reference checks.
struct RowIntermediates {
  std::vector<binder::InputEntry> input_columns;
  std::vector<binder::BoundSource> bound_sources;
  std::vector<std::string> withheld;
  std::span<const BoundIntermediate> intermediates;
  std::span<const IntermediatePlan> plans;
};

// The two passes of other subsystems the analysis runs first: the binding
// of the named intermediates into bound sources, and the checks of the
// lookup declarations, which answer the source columns the lookups read.
class RowAnalysisSteps {
 public:
  virtual ~RowAnalysisSteps() = default;
  // `common_derivations`: the catalogued names every row template derives;
  // none for the implicit template.
  virtual std::expected<RowIntermediates, PlanError> bind_intermediates(
      const std::optional<std::vector<std::size_t>>& common_derivations,
      std::vector<FindingCause>& findings) = 0;
  virtual std::expected<std::vector<binder::BoundDerivation>, PlanError> check_lookup_declarations(
      const RowIntermediates& intermediates) = 0;
};

// The derivation positions of the first template that every template
// derives, in the first template's order.
std::vector<std::size_t> common_row_derivations(std::span<const RowTemplate> templates);

// The checks of every verification entry that holds any, each with its
// entry's position (positions count the entries without checks).
std::vector<CheckGroup> collect_check_groups(std::span<const VerificationEntry> entries);

// The names every entry's checks read, entry by entry, then `further`.
std::vector<std::string> collect_verification_read_names(std::span<const VerificationEntry> entries,
                                                         std::span<const std::string> further);

// The plan's sources as the verification predicates are bound again
// against them: each bound source under its declared name with its columns,
// their visibility and stored types, and the declared type of each
// catalogued name.
VerificationSourceScope verification_source_scope(const TemplateContextInputs& context,
                                                  std::span<const RowField> fields);

// Replaces the predicates of every check group's records by their binding
// against the plan's sources; a record one of whose source reads the plan
// does not offer becomes the refusal of that read. A read no source
// resolves, or a binding the expression refuses, fails the analysis.
std::expected<void, PlanError> rebind_check_groups(std::vector<CheckGroup>& groups,
                                                   const VerificationSourceScope& scope);

// Sets the check groups, read names, output order and name set of a
// description the row passes built. The output order is empty when the
// output declaration is refused (its checks report that) or not given.
void finish_dataset_description(DatasetDescription& description, const DescriptionSources& sources);

// `inputs` holds everything but what the intermediates' binding gives
// (input column sets, bound sources, lookup reads, intermediates), which
// the analysis fills in.
std::expected<DatasetDescription, PlanError> analyze_row_declarations(const RowSection& section,
                                                                      RowBindingInputs inputs,
                                                                      RowAnalysisSteps& steps);

// The pass of a specification without `rows`: every column bound from its
// declaration over the base record, the key columns' record reads refused,
// the columns ordered by their dependencies, the root filter bound, then the
// lookup declarations and the intermediate reads checked.
std::expected<DatasetDescription, PlanError> analyze_implicit_rows(
    const ImplicitRowTemplate& implicit, const RowBindingInputs& inputs,
    const RowIntermediates& intermediates, RowAnalysisSteps& steps,
    std::vector<FindingCause>& findings);

}  // namespace quelt::rows
