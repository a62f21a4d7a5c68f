/*
 * Turns declared row templates and column derivations into a dataset description, or into the
 * findings that forbid it. One loop resolves each template's driver, binds its derivations and
 * filter, and records in a parallel list of bindings whether and where the template was bound. The
 * column derivations are bound after the loop because they take those bindings, and the
 * intermediate and lookup checks come last because they read both results. One findings vector
 * passes through these steps, and a description is built only when it is still empty at the end.
 */
#include "core/specification/row_analysis/row_declaration_binding.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/result.h"
#include "core/specification/aggregates/operation_value_kinds.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/finding_cause.h"
#include "core/specification/rows/intermediate_driver_check.h"
#include "core/specification/rows/row_drivers.h"
#include "core/specification/rows/row_filters.h"
#include "core/specification/rows/row_item_binding.h"

namespace quelt::rows {
namespace {

// The bound source of the declared source a template's driver names; none
// for a driver that is no declared source.
const binder::BoundSource* declared_driver_source(const RowBindingInputs& inputs,
                                                  const RowTemplate& row) {
  // The resolver works on dotted reads, so a field part is added to the dataset name; only the
  // source in the resolved prefix is used.
  const std::optional<binder::SourcePrefix> prefix =
      binder::resolve_source_prefix(inputs.context.declared_sources, row.dataset + ".driver");
  // The declared index is used on the bound sources too, so both lists must have the same order;
  // the range test covers an index with no bound source.
  if (!prefix || prefix->source >= inputs.context.bound_sources.size()) return nullptr;
  return &inputs.context.bound_sources[prefix->source];
}

// A template driven through a source whose binding failed is skipped once
// that failure has been reported; unreported, the driver's resolution ends
// the pass.
bool driver_failed_and_reported(const RowBindingInputs& inputs, const RowTemplate& row,
                                const std::vector<FindingCause>& findings) {
  const binder::BoundSource* source = declared_driver_source(inputs, row);
  return source != nullptr && source->base == binder::SourceBase::Failed && !findings.empty();
}

// A template driven by a lookup that reads selected fields gets no records
// of an input from its driver: the driver check reports the fields that
// make it so, and the template is skipped.
std::expected<bool, PlanError> driver_refused_and_reported(const RowBindingInputs& inputs,
                                                           const RowTemplate& row,
                                                           std::vector<FindingCause>& findings) {
  if (row.dataset == inputs.base_name) return false;
  const binder::BoundSource* source = declared_driver_source(inputs, row);
  if (source == nullptr || source->base != binder::SourceBase::Selected) return false;
  // The vector may already hold findings of earlier templates, so only growth across the check
  // marks this template as refused. A Selected source whose check adds nothing is bound as usual.
  const std::size_t before = findings.size();
  QUELT_RETURN_IF_ERROR(check_intermediate_driver(inputs.context.declared_sources, row.dataset,
                                                  row.path + ".dataset", *source, findings));
  return findings.size() > before;
}

driver_part::Grouping template_grouping(const RowTemplate& row, const PreparedRowDriver& prepared) {
  if (!row.group_by) return driver_part::BaseInput{};
  return driver_part::GroupedBaseInput{prepared.key_columns};
}

// The source case is tested first because a source driver's dataset name also differs from the
// base name and would otherwise be taken for a plain input. Source and input drivers carry the
// grouping inside them, while for the base input the grouping is itself the driver.
DriverPart template_driver(const RowBindingInputs& inputs, const RowTemplate& row,
                           const PreparedRowDriver& prepared) {
  const driver_part::Grouping grouping = template_grouping(row, prepared);
  if (prepared.driver.from_source) {
    return driver_part::Source{prepared.driver.source, prepared.driver.input_number, grouping};
  }
  if (row.dataset != inputs.base_name) {
    return driver_part::Input{prepared.driver.input_number, grouping};
  }
  if (const auto* grouped = std::get_if<driver_part::GroupedBaseInput>(&grouping)) return *grouped;
  return driver_part::BaseInput{};
}

// The grouping a template's driver holds: its own for the base input, the
// inner one for a source or input driver.
const driver_part::GroupedBaseInput* grouped_driver(const DriverPart& driver) {
  if (const auto* grouped = std::get_if<driver_part::GroupedBaseInput>(&driver)) return grouped;
  if (const auto* source = std::get_if<driver_part::Source>(&driver)) {
    return std::get_if<driver_part::GroupedBaseInput>(&source->grouping);
  }
  if (const auto* input = std::get_if<driver_part::Input>(&driver)) {
    return std::get_if<driver_part::GroupedBaseInput>(&input->grouping);
  }
  return nullptr;
}

// Gives one slot per bound template, in bound order, left empty for a template without `group_by`.
// The key columns come from the bound driver, the key names from the declaration.
std::vector<std::optional<GroupKeyEntry>> row_group_keys_entries(
    std::span<const RowTemplate> templates, std::span<const TemplateBinding> bindings,
    std::span<const BoundRowTemplate> bound) {
  std::vector<std::optional<GroupKeyEntry>> entries(bound.size());
  for (std::size_t template_idx = 0; template_idx < templates.size(); ++template_idx) {
    const std::optional<std::size_t> position = bound_template_position(bindings, template_idx);
    if (!position || *position >= bound.size()) continue;
    const RowTemplate& row = templates[template_idx];
    const driver_part::GroupedBaseInput* grouped = grouped_driver(bound[*position].driver);
    if (!row.group_by || grouped == nullptr) continue;
    GroupKeyEntry entry{row.id, {}};
    // Every key resolved, or the pass would have ended with its finding.
    const std::size_t count = std::min(row.group_by->size(), grouped->key_columns.size());
    for (std::size_t key_idx = 0; key_idx < count; ++key_idx) {
      const std::string& key = (*row.group_by)[key_idx];
      // Only the first dot splits the key: `orders.region` is entered as `region`, `a.b.c` as
      // `b.c`, and a key without a dot stays whole.
      const std::size_t dot = key.find('.');
      entry.keys.emplace_back(dot == std::string::npos ? key : key.substr(dot + 1),
                              grouped->key_columns[key_idx]);
    }
    entries[*position] = std::move(entry);
  }
  return entries;
}

// `skipped` names the input the scope leaves out as a relation; the empty name is passed when the
// base input has to be one too.
std::expected<RowTypingScope, PlanError> base_typing_scope(const RowBindingInputs& inputs,
                                                           const RowNameIndex& index,
                                                           std::string_view skipped) {
  return build_row_typing_scope(inputs.typing, index, std::nullopt, inputs.context.input_columns,
                                inputs.context.column_kinds, skipped);
}

}  // namespace

std::expected<DatasetDescription, PlanError> bind_row_declarations(
    const RowsSection& section, const RowBindingInputs& inputs, std::vector<FindingCause>& findings) {
  const TemplateContextInputs& shared = inputs.context;

  // The shared scope: the base input's, or, when a template is driven by
  // another dataset, one in which the base input is a relation as well.
  QUELT_ASSIGN_OR_RETURN(
      const RowNameIndex base_index,
      build_row_name_index(inputs.fields, inputs.base_columns, inputs.base_name, nullptr,
                           shared.column_kinds, shared.input_columns));
  QUELT_ASSIGN_OR_RETURN(RowTypingScope shared_scope,
                         base_typing_scope(inputs, base_index, inputs.base_name));
  const bool other_drivers = std::ranges::any_of(
      section.templates, [&](const RowTemplate& row) { return row.dataset != inputs.base_name; });
  // One template with another driver is enough to replace the scope for the whole section, since
  // the column derivations are all given this one.
  if (other_drivers) {
    QUELT_ASSIGN_OR_RETURN(shared_scope, base_typing_scope(inputs, base_index, ""));
  }

  const RowDriverInputs drivers{inputs.base_name,
                                inputs.base_columns,
                                shared.input_columns,
                                shared.declared_sources,
                                shared.bound_sources,
                                &shared.column_kinds,
                                inputs.fields,
                                &inputs.typing};
  // One binding per declared template, in order, while `bound_templates` holds only those that
  // were bound. With the second of three templates skipped, the bindings are {true, 0}, {false,
  // 1}, {true, 1} and two templates are bound.
  std::vector<TemplateBinding> bindings;
  std::vector<BoundRowTemplate> bound_templates;
  // The reported cycles and conversions live outside the loop, so every template, and for
  // conversions the column derivations too, works with the same record of what has been reported.
  ReportedCycles cycles;
  const OperationValueKinds operation_kinds{};
  ReportedConversions conversions;
  const RowConversionCheck conversion{&operation_kinds, &conversions};
  for (const RowTemplate& row : section.templates) {
    if (driver_failed_and_reported(inputs, row, findings)) {
      // A skipped template still takes its place in the list; without it the bindings of later
      // templates would be matched to the wrong declaration.
      bindings.push_back(TemplateBinding{false, bound_templates.size()});
      continue;
    }
    QUELT_ASSIGN_OR_RETURN(const bool refused, driver_refused_and_reported(inputs, row, findings));
    if (refused) {
      bindings.push_back(TemplateBinding{false, bound_templates.size()});
      continue;
    }
    QUELT_ASSIGN_OR_RETURN(PreparedRowDriver prepared, prepare_row_driver(drivers, row, findings));
    binder::DerivationBindingContext context =
        template_binding_context(shared, row, prepared.scope.typing());
    context.findings = std::move(findings);
    // The findings travel in the context while the template is bound; a
    // plan error drops them with everything bound so far.
    QUELT_ASSIGN_OR_RETURN(std::optional<AdmittedFilter> filter,
                           check_row_filter_expression(context, row));
    // The derivations are bound between the filter's check and its binding because the binding
    // takes the ordered derivations as input.
    QUELT_ASSIGN_OR_RETURN(std::vector<BoundTemplateDerivation> ordered,
                           bind_template_derivations(context, row, cycles, conversion));
    std::optional<BoundRowFilter> bound_filter;
    if (filter) {
      QUELT_ASSIGN_OR_RETURN(
          bound_filter,
          bind_row_filter(context, row, *filter, prepared.driver.columns, prepared.scope, ordered));
    }
    // Handed back before the next round, since the driver tests at the top of the loop read
    // `findings` and would miss what this template reported.
    findings = std::move(context.findings);
    // The binding goes in first: at this point the size is the position the template is about to
    // take.
    bindings.push_back(TemplateBinding{true, bound_templates.size()});
    bound_templates.push_back(BoundRowTemplate{template_driver(inputs, row, prepared),
                                               std::move(ordered), std::move(bound_filter),
                                               row.path});
  }

  const ColumnDerivationInputs column_inputs{
      &shared,           &drivers, &shared_scope,      inputs.base_name,
      section.templates, bindings, inputs.key_columns, conversion};
  QUELT_ASSIGN_OR_RETURN(
      std::vector<BoundColumnDerivation> columns,
      bind_column_derivations(column_inputs, section.column_derivations, findings));

  RowLookupInputs lookups;
  lookups.templates = section.templates;
  lookups.bindings = bindings;
  lookups.bound_templates = bound_templates;
  lookups.column_derivations = columns;
  lookups.lookup_source_reads = inputs.lookup_source_reads;
  lookups.bound_sources = shared.bound_sources;
  lookups.declared_sources = shared.declared_sources;
  // When no input has the base name, the position becomes the number of inputs, which matches no
  // input, and the description's `base_input` is left unset further down.
  const auto base = std::ranges::find(shared.input_columns, inputs.base_name, &binder::InputEntry::name);
  lookups.base_input = static_cast<std::size_t>(base - shared.input_columns.begin());
  lookups.intermediates = inputs.intermediates;
  lookups.plans = inputs.plans;
  lookups.records = inputs.records;
  check_row_intermediates_and_lookups(lookups, findings);

  if (!findings.empty()) return std::unexpected(PlanError(plan_error::Invalid{std::move(findings)}));

  const bool failed_source = std::ranges::any_of(shared.bound_sources, [](const binder::BoundSource& source) {
    return source.base == binder::SourceBase::Failed;
  });
  // A failed source with no finding to explain it would make an empty Invalid, and it must not
  // enter a description either, so it ends the pass as an internal error.
  if (failed_source) return std::unexpected(PlanError(plan_error::Internal{}));

  DatasetDescription description;
  description.base_columns.assign(inputs.base_columns.begin(), inputs.base_columns.end());
  if (base != shared.input_columns.end()) description.base_input = lookups.base_input;
  description.input_columns = shared.input_columns;
  description.input_declarations = shared.input_declarations;
  description.bound_sources = shared.bound_sources;
  description.catalogued_names = shared.catalogued_names;
  // Computed before `bound_templates` is moved into the description below, because the entries are
  // read from the drivers of the bound templates.
  description.group_key_entries =
      row_group_keys_entries(section.templates, bindings, bound_templates);
  description.row_templates = std::move(bound_templates);
  description.column_derivations = std::move(columns);
  description.key_columns = inputs.key_columns;
  return description;
}

}  // namespace quelt::rows
