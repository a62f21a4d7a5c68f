/*
 * Turns a lowered SourceBinding into a SourceRead whose form depends on what the variable's
 * qualifier names. bind_source_expression locates the read, refuses `require_match` and `between`
 * on forms that can't carry them, and then wraps the read when an absence or keep policy is
 * declared. The joined entry points go straight to the implicit join, and bound_source_read
 * converts the finished read for a derivation. The context is shared by all steps, which append to
 * its findings and to the row positions in `reads`. An empty optional means the read was refused,
 * while an unexpected PlanError stops the binding.
 */
#include "core/specification/binder/source_expression.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/typing_scope.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/specification/binder/bare_names.h"
#include "core/specification/binder/binder_services.h"
#include "core/specification/binder/column_overrides.h"
#include "core/specification/binder/implicit_join_keys.h"
#include "core/specification/binder/name_resolution.h"
#include "core/specification/binder/row_intermediates.h"
#include "core/specification/binder/source_filters.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/finding_cause.h"
#include "core/specification/lookup_reference_diagnostic.h"

namespace quelt::binder {
namespace {

using SourceOutcome = std::expected<std::optional<SourceRead>, PlanError>;

// A success holding an empty optional, not an error: QUELT_ASSIGN_OR_RETURN lets it through, so
// callers have to test the optional themselves.
SourceOutcome failed_read() { return std::optional<SourceRead>{}; }
SourceOutcome read_of(SourceRead read) { return std::optional<SourceRead>(std::move(read)); }

PlanError internal_plan_error() { return PlanError(plan_error::Internal{}); }

// Records the finding and yields the refused read in one step, so callers can return the result
// directly.
SourceOutcome unknown_variable(DerivationBindingContext& context, std::string_view path,
                               std::string_view variable) {
  context.findings.push_back(
      finding_cause::UnknownReference{std::string(path), std::string(variable)});
  return failed_read();
}

void append_source_diagnostic(std::vector<FindingCause>& findings, Diagnostic diagnostic) {
  findings.push_back(finding_cause::Source{SourceFinding{std::move(diagnostic)}});
}

// The own dataset's columns as the typing scope holds them, by ascending
// position; an unknown dataset or an empty column name is Internal (the
// typing scope's map already refuses repeated names).
std::expected<std::vector<ColumnEntry>, PlanError> own_dataset_columns(
    const DerivationBindingContext& context) {
  const TypingScope& typing = context.typing_scope();
  const auto dataset = typing.qualified_names.find(context.own_dataset);
  if (dataset == typing.qualified_names.end()) return std::unexpected(internal_plan_error());
  std::vector<std::pair<std::uint64_t, ColumnEntry>> positioned;
  for (const auto& [name, column] : dataset->second.columns) {
    if (name.empty()) return std::unexpected(internal_plan_error());
    // A column without a type is kept with kUnknownKind; leaving it out would shift the index of
    // the columns after it.
    const KindIndex kind = column.type ? static_cast<KindIndex>(*column.type) : kUnknownKind;
    positioned.emplace_back(column.position, ColumnEntry{name, kind});
  }
  // Only the order of the positions survives, not the numbers: columns at positions 0, 2 and 5 end
  // up at indexes 0, 1 and 2.
  std::stable_sort(positioned.begin(), positioned.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  std::vector<ColumnEntry> columns;
  columns.reserve(positioned.size());
  for (auto& entry : positioned) columns.push_back(std::move(entry.second));
  return columns;
}

// The columns of a bound source with the kinds a read of them has.
std::expected<std::vector<ColumnEntry>, PlanError> bound_source_columns(
    const DerivationBindingContext& context, const BoundSource& source) {
  // Only an Input source has its index checked, and this must happen before the inputs are handed
  // to the helpers below. An index past the end is Internal.
  if (source.base == SourceBase::Input && source.input_index >= context.inputs.size()) {
    return std::unexpected(internal_plan_error());
  }
  const SourceColumnList list = source_column_names(source, context.inputs);
  std::vector<ColumnEntry> columns;
  columns.reserve(list.names.size());
  for (std::size_t position = 0; position < list.names.size(); ++position) {
    columns.push_back(ColumnEntry{
        std::string(list.names[position]),
        source_column_kind(context.column_kinds, source, context.inputs, position)});
  }
  return columns;
}

// The first match wins: in `a`, `b`, `a` a search for `a` gives 0 and the later column is never
// reached by name.
std::optional<std::size_t> column_position(std::span<const ColumnEntry> columns,
                                           std::string_view name) {
  for (std::size_t column_idx = 0; column_idx < columns.size(); ++column_idx) {
    if (columns[column_idx].name == name) return column_idx;
  }
  return std::nullopt;
}

SourceOutcome bind_bound_source_column(DerivationBindingContext& context,
                                       const SourceBinding& binding, std::string_view path,
                                       const SourcePrefix& prefix) {
  // Declared and bound sources share one numbering, so a prefix index without a bound source
  // breaks an invariant and is checked here, not reported as a finding.
  QUELT_CHECK_LT(prefix.source, context.bound_sources.size(),
                 "a declared source has its bound source");
  const BoundSource& source = context.bound_sources[prefix.source];
  // A failed source is reported as an unknown variable before its columns are asked for.
  if (source.base == SourceBase::Failed) return unknown_variable(context, path, binding.variable);
  QUELT_ASSIGN_OR_RETURN(const std::vector<ColumnEntry> columns,
                         bound_source_columns(context, source));
  const FilterTarget target{context.own_dataset, columns};
  // Only a PlanError ends the read here. Findings about the filter stay in the context and the
  // column is still looked up, so one bind can report both.
  QUELT_RETURN_IF_ERROR(
      bind_source_filter(binding, path, target, context.declared_sources, context.findings));
  // The first column of that name decides, and only when the source lets
  // the row read it: a projection hides a column from a `source` read as it
  // does from any other reference.
  const std::optional<std::size_t> column = column_position(columns, prefix.rest);
  // The presence test guards the dereference in the visibility test. A hidden column gets the same
  // finding as a missing one.
  if (!column || !source_column_is_visible(source, *column)) {
    context.findings.push_back(finding_cause::Lookup{{lookup_reference_diagnostic(
        path, binding.variable, std::nullopt, LookupReferenceRole::Value, std::nullopt)}});
    return failed_read();
  }
  // Reading the source means reading the row fields it depends on. They are collected only after
  // the column is accepted, so a refused column adds none.
  QUELT_ASSIGN_OR_RETURN(std::vector<std::uint64_t> reads,
                         collect_unique_reads(prefix.source, context.bound_sources));
  // The fields are unique within this source only. Appending {3} to a context that already holds
  // {1, 3} leaves {1, 3, 3}, so code that needs a set must remove repeats.
  context.reads.insert(context.reads.end(), reads.begin(), reads.end());
  return read_of(SourceRead{source_read::SourceColumn{prefix.source, *column}});
}

SourceOutcome bind_unqualified_variable(DerivationBindingContext& context,
                                        const SourceBinding& binding, std::string_view path) {
  auto checked =
      resolve_bare_name(context, binding.variable, {false, BareNamePositions::OwnDataset});
  if (!checked) return std::unexpected(PlanError(plan_error::Catalog{checked.error()}));
  // A value here is the reason the name is refused, not a match; an empty result lets the read go
  // on.
  if (checked->has_value()) {
    // Taken before the push, so it is the index of the finding about to be added: with 2 findings
    // present it is 2. refine_output_references needs that index.
    const std::size_t position = context.findings.size();
    context.findings.push_back(finding_cause::OutputReference{
        std::string(path), binding.variable, std::nullopt, **checked});
    refine_output_references(context, position);
    return failed_read();
  }
  QUELT_ASSIGN_OR_RETURN(const std::vector<ColumnEntry> columns, own_dataset_columns(context));
  const FilterTarget target{context.own_dataset, columns};
  QUELT_RETURN_IF_ERROR(
      bind_source_filter(binding, path, target, context.declared_sources, context.findings));
  const auto entry = context.typing_scope().bare_names.find(binding.variable);
  if (entry == context.typing_scope().bare_names.end()) {
    return unknown_variable(context, path, binding.variable);
  }
  // The same position is recorded as a dependency of the row and stored as the value to read, so
  // the two must come from one catalog entry.
  context.reads.push_back(entry->second.position);
  return read_of(SourceRead{source_read::ScopeName{entry->second.position}});
}

// Matches the row to a record of another input on that input's keys. `input_index` is not checked
// here: each caller passes an index it has tested or is iterating over.
SourceOutcome bind_implicit_join(DerivationBindingContext& context, const SourceBinding& binding,
                                 std::string_view path, std::size_t input_index,
                                 std::string_view column_name) {
  const InputEntry& input = context.inputs[input_index];
  const std::vector<ColumnEntry> columns = joined_input_columns(context, input);
  // The target carries the joined input's name and columns, so the filter and the selection are
  // bound against that input and not against the row's own dataset.
  const FilterTarget target{input.name, columns};
  // Filter and selection are bound before the column is looked up, so their findings are reported
  // even when the column turns out to be unknown.
  QUELT_ASSIGN_OR_RETURN(std::optional<BoundFilter> filter,
                         bind_source_filter(binding, path, target, context.declared_sources,
                                            context.findings, FilteredRead::ImplicitJoin));
  std::optional<Selection> selection =
      bind_source_selection(binding, path, target, context.findings);
  const std::optional<std::size_t> column = column_position(columns, column_name);
  if (!column) return unknown_variable(context, path, binding.variable);

  // This has to run before the keys are paired. Here a key problem becomes a finding for the user,
  // while a key still missing in the loop below is treated as Internal.
  QUELT_ASSIGN_OR_RETURN(std::optional<Diagnostic> key_failure,
                         implicit_join_key_failure(context, input, columns, path));
  if (key_failure) {
    append_source_diagnostic(context.findings, std::move(*key_failure));
    return failed_read();
  }
  const std::vector<std::string> keys = input_key_names(context, input.name);
  source_read::JoinedRead joined;
  for (const std::string& key : keys) {
    // Each key needs a place on both sides. With row fields `id`, `region` and key `region` in
    // input column 4, the row position is 1, `reads` gains 1 and the pair is {4, 1}, input side
    // first.
    const auto row_field = std::find(context.row_fields.begin(), context.row_fields.end(), key);
    const std::optional<std::size_t> input_column = column_position(columns, key);
    if (row_field == context.row_fields.end() || !input_column) {
      return std::unexpected(internal_plan_error());
    }
    const auto row_position = static_cast<std::size_t>(row_field - context.row_fields.begin());
    context.reads.push_back(row_position);
    joined.keys.push_back(KeyPair{*input_column, row_position});
  }
  if (binding.between) {
    QUELT_ASSIGN_OR_RETURN(std::optional<ExternalBinding> range,
                           context.names().bind_joined_range(context, binding, columns));
    // No range after a successful call means the range was refused. Going on would produce a join
    // that ignores the declared `between`.
    if (!range) return failed_read();
    joined.range = *range;
  }
  joined.input = input_index;
  joined.column = *column;
  joined.filter = std::move(filter);
  joined.selection = std::move(selection);
  // The join carries `absent` and `require_match` along with the path, which is why
  // `require_match` is allowed on this form.
  joined.answer = AbsenceAnswer{std::string(path), binding.absent, binding.require_match};
  return read_of(SourceRead{std::move(joined)});
}

// Looks up the full dotted variable in the typing scope, so no record has to be matched on keys as
// in an implicit join.
SourceOutcome bind_own_dataset_read(DerivationBindingContext& context,
                                    const SourceBinding& binding, std::string_view path) {
  QUELT_ASSIGN_OR_RETURN(const std::vector<ColumnEntry> columns, own_dataset_columns(context));
  const FilterTarget target{context.own_dataset, columns};
  QUELT_ASSIGN_OR_RETURN(std::optional<BoundFilter> filter,
                         bind_source_filter(binding, path, target, context.declared_sources,
                                            context.findings));
  std::optional<Selection> selection =
      bind_source_selection(binding, path, target, context.findings);
  const std::optional<DottedNameHit> hit =
      lookup_dotted_name(context.typing_scope(), binding.variable);
  if (!hit) return unknown_variable(context, path, binding.variable);
  const std::uint64_t value = hit->column.position;
  // The short form has room for a position only. A filter or a selection, or a context that
  // doesn't ask for plain columns, needs the DatasetRead that carries them.
  if (context.plain_dataset_columns && !filter && !selection) {
    return read_of(SourceRead{source_read::DatasetColumn{value}});
  }
  return read_of(SourceRead{
      source_read::DatasetRead{binding.variable, std::move(filter), std::move(selection), value}});
}

// The declared input a source names when that input is not the current
// row's own record: the rows are made from the own dataset's records, so
// another input has no record at the row and is matched on its key. None
// for every other source.
std::optional<std::size_t> joined_source_input(const DerivationBindingContext& context,
                                               const SourcePrefix& prefix) {
  // An index past the bound sources gives none here, and the caller then goes on to
  // bind_bound_source_column, whose check rejects it.
  if (prefix.source >= context.bound_sources.size()) return std::nullopt;
  const BoundSource& source = context.bound_sources[prefix.source];
  if (source.base != SourceBase::Input || source.input_index >= context.inputs.size()) {
    return std::nullopt;
  }
  // An input that is the own dataset already has its record at the row, so it is read as a bound
  // source column without key matching.
  if (context.inputs[source.input_index].name == context.own_dataset) return std::nullopt;
  return source.input_index;
}

// The order sets the precedence for one name: declared source, then input, then own dataset. An
// own dataset that is also listed among the inputs therefore takes the implicit join once no
// declared source has claimed it.
SourceOutcome locate_source_read(DerivationBindingContext& context, const SourceBinding& binding,
                                 std::string_view path) {
  if (refuse_pair_relation_read(context, binding.variable, path)) return std::nullopt;
  if (const std::optional<SourcePrefix> prefix =
          resolve_source_prefix(context.declared_sources, binding.variable)) {
    if (const std::optional<std::size_t> input = joined_source_input(context, *prefix)) {
      return bind_implicit_join(context, binding, path, *input, prefix->rest);
    }
    return bind_bound_source_column(context, binding, path, *prefix);
  }
  // Splits at the first dot only: `a.b.c` has qualifier `a` and column `b.c`. A name without a dot
  // never reaches the loop over the inputs.
  const std::size_t dot = binding.variable.find('.');
  if (dot == std::string::npos) return bind_unqualified_variable(context, binding, path);
  const std::string_view qualifier = std::string_view(binding.variable).substr(0, dot);
  for (std::size_t input_idx = 0; input_idx < context.inputs.size(); ++input_idx) {
    if (context.inputs[input_idx].name != qualifier) continue;
    return bind_implicit_join(context, binding, path, input_idx,
                              std::string_view(binding.variable).substr(dot + 1));
  }
  if (qualifier == context.own_dataset) return bind_own_dataset_read(context, binding, path);
  return unknown_variable(context, path, binding.variable);
}

// Of the forms built here, only the joined read has fields for a range and a match requirement, so
// the other forms have nowhere to keep these constructs.
bool admits_scoped_construct(const SourceRead& read) {
  return std::holds_alternative<source_read::JoinedRead>(read.form);
}

}  // namespace

// True means a finding was added and the read must be dropped; false covers both a binding without
// `require_match` and a form that admits it.
bool check_source_require_match_scope(const SourceBinding& binding, std::string_view path,
                                      const SourceRead& read, std::vector<FindingCause>& findings) {
  if (!binding.require_match || admits_scoped_construct(read)) return false;
  append_source_diagnostic(
      findings, path_diagnostic(DiagnosticKind::SourceRequireMatchScope,
                                std::string(path) + ".require_match",
                                {{"identifier", binding.variable}, {"construct", "require_match"}}));
  return true;
}

// Follows the same contract as the `require_match` check, with the finding placed at `.between`
// under the source's path.
bool check_source_range_scope(const SourceBinding& binding, std::string_view path,
                              const SourceRead& read, std::vector<FindingCause>& findings) {
  if (!binding.between || admits_scoped_construct(read)) return false;
  append_source_diagnostic(
      findings, path_diagnostic(DiagnosticKind::SourceRangeScope, std::string(path) + ".between",
                                {{"identifier", binding.variable}, {"construct", "between"}}));
  return true;
}

SourceRead answer_source_read(const SourceBinding& binding, SourceRead read,
                              std::string_view path) {
  const bool keep_declared = binding.keep != KeepPolicy::None;
  // With nothing to answer the read is returned unwrapped. That matters to bound_source_read,
  // which recognises plain columns by their form: a ScopeName becomes a DeclaredColumn, but the
  // same read wrapped for `absent` becomes a bound::Source.
  if (!binding.absent && !keep_declared) return read;
  return SourceRead{source_read::AnsweredRead{binding.variable, std::string(path), binding.absent,
                                              std::make_shared<const SourceRead>(std::move(read)),
                                              keep_declared}};
}

std::expected<std::optional<SourceRead>, PlanError> bind_source_expression(
    DerivationBindingContext& context, SourceBinding&& binding, std::string_view path) {
  // Readers in another mode must not arrive here; they get Internal before any finding is added.
  if (context.mode != ReaderMode::Plain) return std::unexpected(internal_plan_error());
  if (!binding.lowering_diagnostics.empty()) {
    // Every lowering diagnostic is moved into the findings and the read ends there, since a
    // binding that was not lowered properly could only cause misleading follow-up findings.
    for (Diagnostic& diagnostic : binding.lowering_diagnostics) {
      append_source_diagnostic(context.findings, std::move(diagnostic));
    }
    return failed_read();
  }
  QUELT_ASSIGN_OR_RETURN(std::optional<SourceRead> read,
                         locate_source_read(context, binding, path));
  if (!read) return failed_read();
  // Both results are stored before they are tested, so a read with a misplaced `require_match` and
  // a misplaced `between` reports both.
  const bool require_match_reported =
      check_source_require_match_scope(binding, path, *read, context.findings);
  const bool range_reported = check_source_range_scope(binding, path, *read, context.findings);
  if (require_match_reported || range_reported) return failed_read();
  return read_of(answer_source_read(binding, std::move(*read), path));
}

// The caller has already chosen the input, so the search by qualifier is skipped. The scope checks
// are skipped too, because an implicit join is the one form that passes them.
std::expected<std::optional<SourceRead>, PlanError> bind_joined_source_read(
    DerivationBindingContext& context, const SourceBinding& binding, std::string_view path,
    std::size_t input_index, std::string_view column_name) {
  if (input_index >= context.inputs.size()) return std::unexpected(internal_plan_error());
  QUELT_ASSIGN_OR_RETURN(std::optional<SourceRead> read,
                         bind_implicit_join(context, binding, path, input_index, column_name));
  if (!read) return failed_read();
  return read_of(answer_source_read(binding, std::move(*read), path));
}

// Refused candidates are left out while the order of the rest is kept, so indexes in the result
// can differ from those in `sources`: if the second of three is refused, two reads return. The
// findings still name the original place, such as `.sources[1]`. With no candidate bound the
// result is empty, not an error.
std::expected<std::vector<SourceRead>, PlanError> bind_first_available(
    DerivationBindingContext& context, std::vector<SourceBinding> sources, std::string_view path) {
  std::vector<SourceRead> bound;
  for (std::size_t source_idx = 0; source_idx < sources.size(); ++source_idx) {
    const std::string entry_path =
        std::string(path) + ".sources[" + std::to_string(source_idx) + "]";
    QUELT_ASSIGN_OR_RETURN(std::optional<SourceRead> read,
                           bind_source_expression(context, std::move(sources[source_idx]),
                                                  entry_path));
    if (read) bound.push_back(std::move(*read));
  }
  return bound;
}

// Requires a dotted name whose qualifier is one of the inputs; anything else is Internal, so the
// caller has to establish this first. Only the variable is set on the binding, and the join is
// returned without the answer wrapping.
std::expected<std::optional<SourceRead>, PlanError> bind_joined_identifier(
    DerivationBindingContext& context, std::string_view name, std::string_view path) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::unexpected(internal_plan_error());
  const std::string_view qualifier = name.substr(0, dot);
  for (std::size_t input_idx = 0; input_idx < context.inputs.size(); ++input_idx) {
    if (context.inputs[input_idx].name != qualifier) continue;
    SourceBinding binding;
    binding.variable = std::string(name);
    return bind_implicit_join(context, binding, path, input_idx, name.substr(dot + 1));
  }
  return std::unexpected(internal_plan_error());
}

// Plain column forms are unpacked so that later steps see them as ordinary columns; joined,
// filtered and answered reads are moved whole behind a shared pointer to const.
BoundDerivation bound_source_read(std::optional<SourceRead> read) {
  if (!read) return bound::Unbound{};
  if (const auto* column = std::get_if<source_read::SourceColumn>(&read->form)) {
    return bound::SourceColumn{column->source, column->column, true};
  }
  if (const auto* name = std::get_if<source_read::ScopeName>(&read->form)) {
    return bound::DeclaredColumn{name->value};
  }
  if (const auto* column = std::get_if<source_read::DatasetColumn>(&read->form)) {
    return bound::DeclaredColumn{column->value};
  }
  return bound::Source{std::make_shared<const SourceRead>(std::move(*read))};
}

}  // namespace quelt::binder
