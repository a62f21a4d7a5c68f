/*
 * Checks the reads of rows already bound: the ranges of intermediates, the match values of
 * aggregates, and the references each row makes to intermediates. The first two work on groups
 * that pair derivations with the range entries of the templates they belong to, built once and
 * passed to both. The reference checks instead walk the expressions template by template, because
 * their context holds the driver and the row that do the reading. The groups and read lists hold
 * borrowed pointers into the bound templates, columns and lookup reads, which must stay in place
 * until the checks return.
 */
#include "core/specification/row_analysis/row_lookup_findings.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>

#include "core/diagnostic/diagnostic_key.h"
#include "core/internal_error.h"
#include "core/specification/aggregates/aggregate_match_values.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/finding_cause.h"
#include "core/specification/intermediates/reference_checks.h"
#include "core/specification/rows/column_derivations.h"
#include "core/specification/rows/row_section.h"

namespace quelt::rows {
namespace {

// A base input driver, grouped or not, carries no number and gives 0, the number that stands for
// the base input.
std::uint64_t driver_input_number(const DriverPart& driver) {
  if (const auto* source = std::get_if<driver_part::Source>(&driver)) return source->input_number;
  if (const auto* input = std::get_if<driver_part::Input>(&driver)) return input->input_number;
  return 0;
}

// The driver's input as an intermediate numbers the records a row hands
// it: 0 the base input's record, otherwise 1 plus the input's position
// among the inputs other than the base input. A driver's input number is 0
// for the base input and 1 plus the declared position for any other.
std::uint64_t driver_source_ordinal(const DriverPart& driver, std::size_t base_input) {
  // The base input can arrive as 0 or as its declared position plus 1, and both give 0. Inputs
  // declared after it move down by one to close its gap: with `base_input` 1, the numbers 1, 2 and
  // 3 give 1, 0 and 2.
  const std::uint64_t number = driver_input_number(driver);
  if (number == 0 || number - 1 == base_input) return 0;
  const std::uint64_t position = number - 1;
  return 1 + (position < base_input ? position : position - 1);
}

const Diagnostic* lookup_diagnostic(const FindingCause& finding) {
  const auto* lookup = std::get_if<finding_cause::Lookup>(&finding);
  return lookup == nullptr ? nullptr : &lookup->finding.diagnostic;
}

// The declared template bound at each position among the bound templates.
std::vector<const RowTemplate*> templates_by_bound_position(const RowLookupInputs& inputs) {
  // A position stays null when no declared template is bound there, so readers must test it before
  // use.
  std::vector<const RowTemplate*> by_position(inputs.bound_templates.size(), nullptr);
  for (std::size_t template_idx = 0; template_idx < inputs.templates.size(); ++template_idx) {
    const std::optional<std::size_t> position =
        bound_template_position(inputs.bindings, template_idx);
    if (position && *position < by_position.size()) {
      by_position[*position] = &inputs.templates[template_idx];
    }
  }
  return by_position;
}

}  // namespace

// Collects only the intermediates read by filters; those read by derivations are reached through
// the derivations themselves. The result has one list per bound template, empty without a filter,
// so it can be indexed by bound position.
std::vector<std::vector<const binder::BoundDerivation*>> row_intermediate_reads(
    std::span<const BoundRowTemplate> bound_templates) {
  std::vector<std::vector<const binder::BoundDerivation*>> reads(bound_templates.size());
  for (std::size_t template_idx = 0; template_idx < bound_templates.size(); ++template_idx) {
    const std::optional<BoundRowFilter>& filter = bound_templates[template_idx].filter;
    if (!filter) continue;
    for (const FilterRead& read : filter->reads) {
      const auto* intermediate = std::get_if<filter_read::Intermediate>(&read.read);
      if (intermediate != nullptr && intermediate->binding != nullptr) {
        reads[template_idx].push_back(intermediate->binding.get());
      }
    }
  }
  return reads;
}

std::vector<DerivationGroup> derivation_groups(
    std::span<const binder::BoundDerivation> lookup_source_reads,
    std::span<const BoundRowTemplate> bound_templates,
    std::span<const BoundColumnDerivation> column_derivations,
    const std::vector<std::vector<const binder::BoundDerivation*>>& intermediate_reads) {
  std::vector<DerivationGroup> groups;
  groups.reserve(1 + column_derivations.size() + bound_templates.size());

  // The lookup reads belong to no single template, so they are paired with the range entries of
  // all of them. The group is added even when there are no reads.
  DerivationGroup lookups;
  for (const binder::BoundDerivation& read : lookup_source_reads) lookups.derivations.push_back(&read);
  for (const BoundRowTemplate& bound : bound_templates) lookups.entries.push_back(row_range_entry(bound));
  groups.push_back(std::move(lookups));

  for (const BoundColumnDerivation& column : column_derivations) {
    DerivationGroup group;
    group.derivations.push_back(column.derivation.derivation.get());
    // A column is paired only with the templates it was bound for, given as positions among the
    // bound templates.
    for (const std::size_t position : column.templates) {
      if (position < bound_templates.size()) {
        group.entries.push_back(row_range_entry(bound_templates[position]));
      }
    }
    groups.push_back(std::move(group));
  }

  for (std::size_t template_idx = 0; template_idx < bound_templates.size(); ++template_idx) {
    const BoundRowTemplate& bound = bound_templates[template_idx];
    DerivationGroup group;
    for (const BoundTemplateDerivation& derivation : bound.derivations) {
      group.derivations.push_back(derivation.derivation.get());
    }
    // Filter reads join the template's derivations in one group, as both are checked against the
    // same range entry.
    if (template_idx < intermediate_reads.size()) {
      const auto& reads = intermediate_reads[template_idx];
      group.derivations.insert(group.derivations.end(), reads.begin(), reads.end());
    }
    group.entries.push_back(row_range_entry(bound));
    groups.push_back(std::move(group));
  }
  return groups;
}

void check_group_match_values(std::span<const DerivationGroup> groups,
                              std::vector<FindingCause>& findings) {
  // Sized once here, and each list is filled before its match group is made, so no level list
  // moves or grows after a group has been given it.
  std::vector<std::vector<std::uint64_t>> levels(groups.size());
  std::vector<AggregateMatchGroup> match_groups;
  match_groups.reserve(groups.size());
  for (std::size_t group_idx = 0; group_idx < groups.size(); ++group_idx) {
    for (const RangeEntry& entry : groups[group_idx].entries) {
      levels[group_idx].push_back(entry.value);
    }
    match_groups.push_back(AggregateMatchGroup{groups[group_idx].derivations, levels[group_idx]});
  }
  check_aggregate_match_values(match_groups, findings);
}

// Findings that are not lookups never compare equal, not even a finding with itself, because
// identity is taken only from a lookup's diagnostic.
bool lookup_findings_equal(const FindingCause& a, const FindingCause& b) {
  const Diagnostic* left = lookup_diagnostic(a);
  const Diagnostic* right = lookup_diagnostic(b);
  return left != nullptr && right != nullptr &&
         diagnostic_identity_key(*left) == diagnostic_identity_key(*right);
}

void check_row_intermediates_and_lookups(const RowLookupInputs& inputs,
                                         std::vector<FindingCause>& findings) {
  const auto intermediate_reads = row_intermediate_reads(inputs.bound_templates);
  const std::vector<DerivationGroup> groups =
      derivation_groups(inputs.lookup_source_reads, inputs.bound_templates,
                        inputs.column_derivations, intermediate_reads);
  check_row_intermediate_ranges(groups, inputs.bound_sources, inputs.declared_sources,
                                inputs.records, findings);

  check_group_match_values(groups, findings);

  const std::vector<const RowTemplate*> templates = templates_by_bound_position(inputs);
  // The bound sources list the inputs' sources, then the intermediates'.
  QUELT_CHECK_LE(inputs.intermediates.size(), inputs.bound_sources.size(),
                 "every intermediate has its bound source");
  // With five bound sources and two intermediates, the first intermediate is source 3. The check
  // above keeps this unsigned subtraction from wrapping.
  const std::size_t first_intermediate = inputs.bound_sources.size() - inputs.intermediates.size();
  std::vector<FindingCause> kept;
  // The Lookup findings kept so far in this step, by their diagnostic.
  std::unordered_set<std::string> kept_lookups;
  for (std::size_t template_idx = 0; template_idx < inputs.bound_templates.size(); ++template_idx) {
    const BoundRowTemplate& bound = inputs.bound_templates[template_idx];
    std::vector<FindingCause> collected;
    ReferenceCheckContext context{{},
                                  inputs.intermediates,
                                  inputs.plans,
                                  collected,
                                  driver_source_ordinal(bound.driver, inputs.base_input),
                                  nullptr,
                                  std::nullopt};
    if (templates[template_idx] != nullptr) {
      context.row = ReadingRow{templates[template_idx]->id, templates[template_idx]->dataset};
    }
    const auto walk = [&](const binder::BoundDerivation* derivation) {
      if (derivation != nullptr) walk_expression_intermediates(*derivation, context, first_intermediate);
    };
    for (const BoundTemplateDerivation& derivation : bound.derivations) {
      walk(derivation.derivation.get());
    }
    for (const BoundColumnDerivation& column : inputs.column_derivations) {
      // `templates` holds positions among the bound templates, the same numbering as
      // `template_idx`, so a column is walked once for each template it serves.
      if (std::ranges::find(column.templates, template_idx) != column.templates.end()) {
        walk(column.derivation.derivation.get());
      }
    }
    for (const binder::BoundDerivation* read : intermediate_reads[template_idx]) walk(read);
    // Walked again for every bound template, which is one way the same lookup finding can turn up
    // more than once.
    for (const binder::BoundDerivation& read : inputs.lookup_source_reads) walk(&read);

    for (FindingCause& finding : collected) {
      // A lookup finding whose key was seen before is dropped, whichever template produced it;
      // findings of other kinds are kept even when repeated. What `findings` held before this loop
      // is not compared.
      if (const Diagnostic* diagnostic = lookup_diagnostic(finding)) {
        if (!kept_lookups.insert(diagnostic_identity_key(*diagnostic)).second) continue;
      }
      kept.push_back(std::move(finding));
    }
  }
  findings.insert(findings.end(), std::make_move_iterator(kept.begin()),
                  std::make_move_iterator(kept.end()));
}

}  // namespace quelt::rows
