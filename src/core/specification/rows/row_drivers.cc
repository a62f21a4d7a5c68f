/*
 * Resolves the dataset a row template iterates over into a column list, then builds the typing
 * scope and group key positions from it. prepare_row_driver runs the chain: resolve_row_driver
 * picks the base input, a declared source or a plain input, source_driver works out a source's
 * columns, and the later steps consume the resulting driver. Unresolved or hidden group keys
 * become findings and the pass goes on, while states that leave no usable driver are returned as a
 * PlanError. Positions in key_columns index the driver's own column list, so the two must stay
 * together.
 */
#include "core/specification/rows/row_drivers.h"

#include <string>
#include <utility>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/finding_cause.h"
#include "core/specification/rows/intermediate_driver_check.h"
#include "core/specification/rows/row_section.h"

namespace quelt::rows {
namespace {

PlanError driver_internal() { return PlanError(plan_error::Internal{}); }

// Pairs names with kinds by position. A null kinds list, or one shorter than names, gives
// kUnknownKind to the rest: three names with two kinds leave the third unknown.
std::vector<binder::ColumnEntry> named_columns(const std::vector<std::string>& names,
                                               const std::vector<binder::KindIndex>* kinds) {
  std::vector<binder::ColumnEntry> columns;
  columns.reserve(names.size());
  for (std::size_t position = 0; position < names.size(); ++position) {
    const binder::KindIndex kind =
        kinds != nullptr && position < kinds->size() ? (*kinds)[position] : binder::kUnknownKind;
    columns.push_back(binder::ColumnEntry{names[position], kind});
  }
  return columns;
}

std::expected<RowDriver, PlanError> source_driver(const RowDriverInputs& inputs,
                                                  std::size_t position) {
  // Declared and bound sources share positions. prepare_row_driver later indexes bound_sources
  // with this position and relies on this check.
  if (position >= inputs.bound_sources.size()) return std::unexpected(driver_internal());
  const binder::BoundSource& source = inputs.bound_sources[position];
  RowDriver driver;
  driver.from_source = true;
  driver.source = position;
  switch (source.base) {
    case binder::SourceBase::Input:
      driver.input_number = source.input_index + 1;
      break;
    case binder::SourceBase::Named:
    case binder::SourceBase::Record:
      driver.input_number = 0;
      break;
    case binder::SourceBase::Selected:
      return std::unexpected(
          PlanError(plan_error::InvalidPlan{PlanInvalidity::InvalidIntermediate}));
    case binder::SourceBase::Failed:
      return std::unexpected(driver_internal());
  }
  const std::vector<binder::KindIndex>* kinds =
      source.extension ? &source.extension->kinds : nullptr;
  // An override list wins over the extension's names, yet still takes its kinds from the extension
  // when there is one. Only without either do the input's or the source's own columns apply.
  if (source.override_columns) {
    driver.columns = named_columns(*source.override_columns, kinds);
  } else if (source.extension) {
    driver.columns = named_columns(source.extension->columns, kinds);
  } else if (source.base == binder::SourceBase::Input) {
    if (source.input_index >= inputs.input_columns.size()) {
      return std::unexpected(driver_internal());
    }
    driver.columns = inputs.input_columns[source.input_index].columns;
  } else {
    driver.columns = source.columns;
  }
  return driver;
}

// The source a template's driver came from, when it is not a failed one.
const binder::BoundSource* live_driver_source(const RowDriver& driver,
                                              std::span<const binder::BoundSource> bound_sources) {
  if (!driver.from_source || driver.source >= bound_sources.size()) return nullptr;
  const binder::BoundSource& source = bound_sources[driver.source];
  return source.base == binder::SourceBase::Failed ? nullptr : &source;
}

}  // namespace

std::expected<RowDriver, PlanError> resolve_row_driver(const RowDriverInputs& inputs,
                                                       std::string_view dataset) {
  // The base input is matched first, so a source or input of the same name cannot shadow it; the
  // driver keeps input_number 0 and from_source false.
  if (dataset == inputs.base_name) {
    RowDriver driver;
    driver.columns.assign(inputs.base_columns.begin(), inputs.base_columns.end());
    return driver;
  }
  // The lookup is given a dotted reference, so a placeholder column is added: "visits" is looked
  // up as "visits.driver", and only the matched source is used.
  const std::string qualified = std::string(dataset) + ".driver";
  if (const std::optional<binder::SourcePrefix> prefix =
          binder::resolve_source_prefix(inputs.declared_sources, qualified)) {
    return source_driver(inputs, prefix->source);
  }
  for (std::size_t position = 0; position < inputs.input_columns.size(); ++position) {
    if (inputs.input_columns[position].name != dataset) continue;
    RowDriver driver;
    driver.columns = inputs.input_columns[position].columns;
    driver.input_number = position + 1;
    return driver;
  }
  return std::unexpected(driver_internal());
}

std::optional<std::size_t> resolve_driver_column(std::string_view name, std::string_view path,
                                                 std::span<const binder::ColumnEntry> columns,
                                                 std::string_view dataset,
                                                 std::vector<FindingCause>& findings) {
  // Only the first dot separates the dataset: for dataset "visits", "visits.day" looks for "day".
  // A name with no dot, or with another qualifier, skips the search and ends in the finding below.
  const std::size_t dot = name.find('.');
  if (dot != std::string_view::npos && name.substr(0, dot) == dataset) {
    const std::string_view column = name.substr(dot + 1);
    for (std::size_t position = 0; position < columns.size(); ++position) {
      if (columns[position].name == column) return position;
    }
  }
  findings.push_back(finding_cause::UnknownReference{std::string(path), std::string(name)});
  return std::nullopt;
}

std::vector<std::size_t> collect_group_key_columns(
    const RowTemplate& row, const RowDriver& driver,
    std::span<const binder::BoundSource> bound_sources, std::vector<FindingCause>& findings) {
  std::vector<std::size_t> key_columns;
  if (!row.group_by) return key_columns;
  // Null for the base input, a plain input or a failed source; the visibility check is then
  // skipped.
  const binder::BoundSource* source = live_driver_source(driver, bound_sources);
  for (std::size_t key_idx = 0; key_idx < row.group_by->size(); ++key_idx) {
    const std::string& key = (*row.group_by)[key_idx];
    const std::string path = row.path + ".group_by[" + std::to_string(key_idx) + "]";
    const std::optional<std::size_t> column =
        resolve_driver_column(key, path, driver.columns, row.dataset, findings);
    if (!column) continue;
    // A column can exist in the driver and still be hidden by its source. Such a key gets its own
    // diagnostic and is left out, so key_columns may be shorter than group_by and its indexes need
    // not line up with those of group_by.
    if (source != nullptr && !binder::source_column_is_visible(*source, *column)) {
      Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::LookupValueReference, path);
      diagnostic.with("identifier", json_string_value(key));
      diagnostic.with("intermediate", json_string_value(row.dataset));
      findings.push_back(finding_cause::Lookup{LookupFinding{std::move(diagnostic)}});
      continue;
    }
    key_columns.push_back(*column);
  }
  return key_columns;
}

std::expected<PreparedRowDriver, PlanError> prepare_row_driver(
    const RowDriverInputs& inputs, const RowTemplate& row, std::vector<FindingCause>& findings) {
  QUELT_ASSIGN_OR_RETURN(RowDriver driver, resolve_row_driver(inputs, row.dataset));
  const binder::BoundSource* source = nullptr;
  if (driver.from_source) {
    source = &inputs.bound_sources[driver.source];
    QUELT_RETURN_IF_ERROR(check_intermediate_driver(inputs.declared_sources, row.dataset,
                                                    row.path + ".dataset", *source, findings));
  }
  // column_kinds and typing are dereferenced from here on without a test, so the caller must set
  // both even though they default to null.
  QUELT_ASSIGN_OR_RETURN(RowNameIndex index,
                         build_row_name_index(inputs.fields, driver.columns, row.dataset, source,
                                              *inputs.column_kinds, inputs.input_columns));
  QUELT_ASSIGN_OR_RETURN(
      RowTypingScope scope,
      build_row_typing_scope(*inputs.typing, std::move(index), std::nullopt, inputs.input_columns,
                             *inputs.column_kinds, row.dataset));
  // The driver is moved into the result here, so the group keys must be collected from
  // prepared.driver and not from the moved-from local.
  PreparedRowDriver prepared{
      std::move(driver), row_typing_scope(scope, row.dataset, row.group_by), {}};
  prepared.key_columns =
      collect_group_key_columns(row, prepared.driver, inputs.bound_sources, findings);
  return prepared;
}

}  // namespace quelt::rows
