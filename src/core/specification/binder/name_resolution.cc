/*
 * Binds the names a derivation reads to nodes, by trying the possible meanings in a fixed order.
 * bind_identifier is the general entry: it refuses pair relations, sends row scopes to the
 * intermediates or to bind_plain_name, and otherwise tries joined inputs, output columns, declared
 * sources and declared names in turn. The scope is shared state throughout: findings and reads are
 * appended to it as the binding goes on. A name that cannot be read gives Unbound together with a
 * finding, while PlanError is kept for failures of planning itself.
 */
#include "core/specification/binder/name_resolution.h"

#include <optional>
#include <string>
#include <utility>

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/typing_scope.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/specification/binder/bare_names.h"
#include "core/specification/binder/binder_services.h"
#include "core/specification/binder/column_overrides.h"
#include "core/specification/binder/row_intermediates.h"
#include "core/specification/binder/scope_names.h"
#include "core/specification/binder/source_expression.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/finding_cause.h"
#include "core/specification/lookup_reference_diagnostic.h"

namespace quelt::binder {
namespace {

// Pairs the Unbound node with its reason, so that a caller who receives Unbound from here can rely
// on a finding having been appended.
BoundDerivation unbound_with(DerivationBindingContext& scope, FindingCause finding) {
  scope.findings.push_back(std::move(finding));
  return bound::Unbound{};
}

FindingCause unknown_reference(std::string_view path, std::string_view name) {
  return finding_cause::UnknownReference{std::string(path), std::string(name)};
}

// Positions found in declared_sources are used to index bound_sources, so the two lists must run
// in parallel. The check stops a position that has no entry yet.
const BoundSource& source_entry_at(const DerivationBindingContext& scope, std::size_t source) {
  QUELT_CHECK_LT(source, scope.bound_sources.size(), "a declared source has its source entry");
  return scope.bound_sources[source];
}

// A declared name: NamedValue or NameText for an entry, DeclaredColumn
// (recorded among the reads) for a column.
BoundDerivation bind_declared_name(DerivationBindingContext& scope, std::string_view name,
                                   std::string_view path, bool named_values) {
  const DeclaredName declared = lookup_declared_name(scope, name);
  if (const auto* column = std::get_if<declared_name::Column>(&declared)) {
    scope.reads.push_back(column->position);
    return bound::DeclaredColumn{column->position};
  }
  if (const auto* entry = std::get_if<declared_name::Entry>(&declared)) {
    // The caller chooses the form: bind_plain_name asks for named values, while bind_identifier
    // passes on the scope's own setting. A column is bound the same way under both.
    if (named_values) return bound::NamedValue{entry->entry, {}, {}, {}};
    return bound::NameText{std::string(name), std::nullopt};
  }
  return unbound_with(scope, unknown_reference(path, name));
}

// The output-column check of a bare name: go-on (a readable output column,
// or no output column at all), or Unbound with the refined finding appended.
std::expected<bool, PlanError> check_output_column(DerivationBindingContext& scope, std::string_view name,
                                                   std::string_view path,
                                                   std::optional<std::string> row) {
  // The result has three layers. An error becomes the planning error Catalog, an empty value means
  // the name is no output column, and a value still has to be asked whether it refuses the read.
  auto checked = resolve_bare_name(scope, name, BareNameQuery{});
  if (!checked) return std::unexpected(PlanError(plan_error::Catalog{checked.error()}));
  if (!checked->has_value() || !refuses_output_column(**checked)) return true;
  // Taken before the push, so that the refinement below starts at the new finding and leaves the
  // earlier ones alone.
  const std::size_t position = scope.findings.size();
  scope.findings.push_back(finding_cause::OutputReference{std::string(path), std::string(name),
                                                          std::move(row), **checked});
  refine_output_references(scope, position);
  return false;
}

Diagnostic lookup_value_reference_diagnostic(std::string_view path, std::string_view name) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::LookupValueReference, path);
  diagnostic.with("identifier", json_string_value(name));
  return diagnostic;
}

// The driver's field a bare name reads in place of the row's field of that
// name: only the field the derivation being bound derives, and only when
// the reading row's own dataset has a column of that name.
std::optional<std::string> driver_field_of_derived_name(const DerivationBindingContext& scope,
                                                        std::string_view name) {
  // The index is tested before row_fields is read with it. While AGE is being derived in a row
  // whose own dataset is DM, the name AGE gives DM.AGE if DM has that column; every other bare
  // name gives nothing.
  if (!scope.derived_field || *scope.derived_field >= scope.row_fields.size() ||
      scope.row_fields[*scope.derived_field] != name || scope.own_dataset.empty()) {
    return std::nullopt;
  }
  const TypingScope& typing = scope.typing_scope();
  const auto driver = typing.qualified_names.find(scope.own_dataset);
  if (driver == typing.qualified_names.end() || !driver->second.columns.contains(name)) {
    return std::nullopt;
  }
  return scope.own_dataset + "." + std::string(name);
}

}  // namespace

bool reads_pair_relation(const DerivationBindingContext& scope, std::string_view name) {
  const std::optional<std::string_view> segment = first_segment(name);
  // An undotted name, or one qualified by the row's own dataset, is not a read from outside and is
  // never refused here.
  if (!segment || *segment == scope.own_dataset) return false;
  const std::optional<SourcePrefix> prefix = resolve_source_prefix(scope.declared_sources, name);
  return prefix && prefix->source < scope.declared_sources.size() &&
         scope.declared_sources[prefix->source].reads == DeclaredSource::Reads::PairRecords;
}

// When this answers true the finding is already in the scope, so the caller must stop binding the
// name and add no second finding.
bool refuse_pair_relation_read(DerivationBindingContext& scope, std::string_view name,
                               std::string_view path) {
  if (!reads_pair_relation(scope, name)) return false;
  // A pair relation holds several records for one reading row and no key
  // that matches the row: it is read through a lookup over it, never by
  // name.
  scope.findings.push_back(finding_cause::Lookup{{lookup_no_applicable_keys_diagnostic(
      path, leading_segment(name), /*aggregate=*/false, /*qualified=*/true)}});
  return true;
}

// A column the source lacks and one it holds but does not show both give none.
// unreadable_source_column repeats the lookup to tell the two apart.
std::optional<std::size_t> readable_source_column(const DerivationBindingContext& scope,
                                                  const BoundSource& entry,
                                                  std::string_view column) {
  const std::optional<SourceField> field = lookup_source_field(entry, scope.inputs, column);
  if (!field || !field->visible) return std::nullopt;
  return field->index;
}

FindingCause unreadable_source_column(const DerivationBindingContext& scope, const BoundSource& entry,
                                      std::string_view column, std::string_view path,
                                      std::string_view name) {
  // Visibility is left out on purpose of this test: a hidden column still counts as held, and so
  // gets the lookup finding instead of an unknown reference.
  const bool held = lookup_source_field(entry, scope.inputs, column).has_value();
  if (held || entry.base == SourceBase::Selected) {
    return finding_cause::Lookup{{lookup_value_reference_diagnostic(path, name)}};
  }
  return finding_cause::UnknownReference{std::string(path), std::string(name)};
}

std::expected<BoundDerivation, PlanError> bind_identifier(DerivationBindingContext& scope,
                                                          std::string_view name,
                                                          std::string_view path) {
  const std::optional<std::string_view> segment = first_segment(name);
  // This comes before the scopes part ways, so it covers row scopes and others alike.
  // bind_plain_name does not make the check itself, so a caller that goes there directly has to
  // make it first.
  if (refuse_pair_relation_read(scope, name, path)) return bound::Unbound{};
  if (scope.row_scope()) {
    // In a row scope, a dotted name whose prefix is a declared source other than the own dataset
    // is an intermediate's column. Everything else, the own dataset's fields included, takes the
    // plain path.
    if (segment && *segment != scope.own_dataset && resolve_source_prefix(scope.declared_sources, name)) {
      return bind_row_intermediate_column(scope, name, path);
    }
    return bind_plain_name(scope, name, path);
  }

  // Another input than the row's own record is read through its implicit
  // join; the own record's fields are read in place below.
  if (segment && *segment != scope.own_dataset && !scope.inputs.empty()) {
    for (const InputEntry& input : scope.inputs) {
      // The whole first segment has to equal the input's name. If no input matches, the name falls
      // through to the declared sources below and is not refused here.
      if (input.name != *segment) continue;
      QUELT_ASSIGN_OR_RETURN(std::optional<SourceRead> read,
                             bind_joined_identifier(scope, name, path));
      return bound_source_read(std::move(read));
    }
  }

  // Only an undotted name is checked against the output columns. There is no reading row on this
  // path, so the finding carries no row name.
  if (!segment) {
    QUELT_ASSIGN_OR_RETURN(const bool go_on,
                           check_output_column(scope, name, path, std::nullopt));
    if (!go_on) return bound::Unbound{};
  }

  if (const std::optional<SourcePrefix> prefix = resolve_source_prefix(scope.declared_sources, name)) {
    const BoundSource& entry = source_entry_at(scope, prefix->source);
    // A failed source is reported as an unknown reference before its reads are collected, so it
    // adds nothing to scope.reads.
    if (entry.base == SourceBase::Failed) {
      return unbound_with(scope, unknown_reference(path, name));
    }
    QUELT_ASSIGN_OR_RETURN(std::vector<std::uint64_t> unique,
                           collect_unique_reads(prefix->source, scope.bound_sources));
    // What the source reads becomes a read of this derivation too. It is added before the column
    // is looked up, so these reads stay recorded even when the column proves unreadable.
    scope.reads.insert(scope.reads.end(), unique.begin(), unique.end());
    if (const std::optional<std::size_t> column =
            readable_source_column(scope, entry, prefix->rest)) {
      return bound::SourceColumn{prefix->source, *column, true};
    }
    return unbound_with(scope,
                        finding_cause::Lookup{{lookup_value_reference_diagnostic(path, name)}});
  }

  return bind_declared_name(scope, name, path, scope.bind_named_values);
}

// A dotted name is tried as a column of a declared row and then checked as a dotted reference; an
// undotted one is tried as the driver's field and then checked as an output column. Names that
// pass end in bind_declared_name, which has the last word on whether they exist.
std::expected<BoundDerivation, PlanError> bind_plain_name(DerivationBindingContext& scope,
                                                          std::string_view name,
                                                          std::string_view path) {
  BinderServices& names = scope.names();
  const std::optional<std::string_view> segment = first_segment(name);
  if (segment && names_declared_row(scope, *segment)) {
    // Once the first segment names a declared row, the phase check alone decides. There is no
    // fallback to a declared name of the same spelling.
    return names.check_row_dependency_phase(scope, name, path);
  }
  if (segment) {
    auto resolved = names.resolve_dotted_reference(scope, name);
    if (!resolved) return std::unexpected(PlanError(plan_error::Catalog{resolved.error()}));
    if (!resolved->problems.empty()) {
      // One name can have several problems, and each becomes its own finding with the same path
      // and name.
      for (ReferenceFinding& problem : resolved->problems) {
        scope.findings.push_back(finding_cause::QualifiedReference{
            std::string(path), std::string(name), scope.row_name(), std::move(problem)});
      }
      return bound::Unbound{};
    }
  } else {
    if (const std::optional<std::string> field = driver_field_of_derived_name(scope, name)) {
      // Read as the driver's field when that read is admitted here (a
      // grouped row reads only its keys); otherwise the name keeps its
      // meaning as the row's own field.
      auto resolved = names.resolve_dotted_reference(scope, *field);
      if (!resolved) return std::unexpected(PlanError(plan_error::Catalog{resolved.error()}));
      // Problems of this attempt are not appended, because the name may still be readable as the
      // row's own field. When the attempt succeeds, the output-column check below is skipped.
      if (resolved->problems.empty()) {
        return bind_declared_name(scope, *field, path, /*named_values=*/true);
      }
    }
    QUELT_ASSIGN_OR_RETURN(
        const bool go_on,
        check_output_column(scope, name, path, scope.row_name()));
    if (!go_on) return bound::Unbound{};
  }
  return bind_declared_name(scope, name, path, /*named_values=*/true);
}

void refine_output_references(DerivationBindingContext& scope, std::size_t position) {
  // Findings are replaced where they stand and none are added or removed, so positions held
  // elsewhere stay valid.
  for (std::size_t i = position; i < scope.findings.size(); ++i) {
    const auto* output = std::get_if<finding_cause::OutputReference>(&scope.findings[i]);
    if (output == nullptr) continue;
    const bool refinable =
        std::holds_alternative<output_reference_finding::UnknownField>(output->finding) ||
        std::holds_alternative<output_reference_finding::UnresolvableName>(output->finding);
    if (!refinable) continue;
    // Copied first, because output points into the very finding that the exchange below moves
    // away.
    const std::string name = output->name;
    // The slot holds an empty UnknownReference until the result is stored, so the list never
    // contains a moved-from finding while withhold_output_reference reads the scope.
    FindingCause taken =
        std::exchange(scope.findings[i], FindingCause(finding_cause::UnknownReference{}));
    scope.findings[i] = withhold_output_reference(scope, name, std::move(taken));
  }
}

FindingCause withhold_output_reference(const DerivationBindingContext& scope, std::string_view name,
                                       FindingCause finding) {
  const std::optional<std::string> prefix = first_declared_prefix(scope);
  // Without a declared prefix there is no source to judge the name by, so the finding is kept. It
  // is also kept when the name resolves under that prefix, and withheld only when it does not.
  if (!prefix) return finding;
  if (resolve_declared_name(scope.column_kinds, scope.declared_sources, scope.bound_sources,
                            scope.inputs, *prefix, name)) {
    return finding;
  }
  return withheld_finding(std::move(finding));
}

KindIndex dotted_name_kind(const DerivationBindingContext& scope, std::string_view name) {
  // A source prefix takes precedence over the typing scope. If the prefix matches but the column
  // cannot be read, the answer is kUnknownKind and the typing scope is not asked.
  if (const std::optional<SourcePrefix> prefix = resolve_source_prefix(scope.declared_sources, name)) {
    // A declared source without a bound entry gives an unknown kind here, whereas source_entry_at
    // would fail its check.
    if (prefix->source >= scope.bound_sources.size()) return kUnknownKind;
    const BoundSource& entry = scope.bound_sources[prefix->source];
    if (entry.base == SourceBase::Failed) return kUnknownKind;
    const std::optional<std::size_t> column = readable_source_column(scope, entry, prefix->rest);
    if (!column) return kUnknownKind;
    return source_column_kind(scope.column_kinds, entry, scope.inputs, *column);
  }
  return typing_scope_kind(scope.typing_scope(), name);
}

}  // namespace quelt::binder
