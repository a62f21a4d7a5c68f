// How the bound rows of a dataset read named intermediates and lookups,
// checked as a whole once every row template and column derivation is
// bound: the ranges of the intermediates they read, the match values of the
// lookups inside them, and the intermediate references each row template
// makes. Only findings are added.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/specification/finding_cause_fwd.h"
#include "core/specification/row_analysis/intermediate_range_reads.h"
#include "core/specification/rows/row_section.h"

namespace quelt {
class BoundIntermediate;
struct IntermediatePlan;
}  // namespace quelt

namespace quelt::rows {

struct BoundColumnDerivation;
struct RowTemplate;
class SpecificationNames;

// The match-value check of the aggregates inside every derivation of every
// group, against the levels of the group's readers (the dataset numbers of
// its entries); a key path and name is reported once over all the groups.
void check_group_match_values(std::span<const DerivationGroup> groups,
                              std::vector<FindingCause>& findings);

// Per bound row template, the intermediate reads of its bound filter in
// read order (empty without a bound filter).
std::vector<std::vector<const binder::BoundDerivation*>> row_intermediate_reads(
    std::span<const BoundRowTemplate> bound_templates);

// The lookup plans' source reads with every template's entry; each column
// derivation with the entries of the templates it serves; each template's
// derivations and filter reads with its own entry.
std::vector<DerivationGroup> derivation_groups(
    std::span<const binder::BoundDerivation> lookup_source_reads,
    std::span<const BoundRowTemplate> bound_templates,
    std::span<const BoundColumnDerivation> column_derivations,
    const std::vector<std::vector<const binder::BoundDerivation*>>& intermediate_reads);

// Whether both are Lookup findings with equal diagnostics; findings of
// other kinds are never equal here.
bool lookup_findings_equal(const FindingCause& a, const FindingCause& b);

struct RowLookupInputs {
  // The declared row templates, and for each its place among the bound.
  std::span<const RowTemplate> templates;
  std::span<const TemplateBinding> bindings;
  std::span<const BoundRowTemplate> bound_templates;
  std::span<const BoundColumnDerivation> column_derivations;
  std::span<const binder::BoundDerivation> lookup_source_reads;
  std::span<const binder::BoundSource> bound_sources;
  std::span<const binder::DeclaredSource> declared_sources;
  // The base input's position among the declared inputs.
  std::size_t base_input = 0;
  // The intermediates as their binding left them, for the reference checks.
  std::span<const BoundIntermediate> intermediates;
  std::span<const IntermediatePlan> plans;
  // The records behind the binder's handles; none: no range behind a
  // handle is checked.
  const SpecificationNames* records = nullptr;
};

// The range and match-value checks over every group, then per bound
// template the intermediate references of what it reads; a Lookup finding
// of the references equal to one already kept in this step is dropped.
void check_row_intermediates_and_lookups(const RowLookupInputs& inputs,
                                         std::vector<FindingCause>& findings);

}  // namespace quelt::rows
