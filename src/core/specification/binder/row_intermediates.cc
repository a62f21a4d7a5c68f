/*
 * Resolves a dotted name whose qualifier is a declared source into a column read of that source.
 * The name passes through ordered stages: source and column lookup, the implicit join's key, what
 * the match values read, the key kinds, and last the row fields reached through the chain of
 * earlier sources. A stage that fails records findings in the binding context and ends the walk
 * with an empty result, while a PlanError is kept for states the binder's own data should rule
 * out. The context's findings list is shared by all stages, and its growth since the start of the
 * match checks is how later stages learn of a failure.
 */
#include "core/specification/binder/row_intermediates.h"

#include <algorithm>
#include <utility>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/typing_scope.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/specification/binder/bare_names.h"
#include "core/specification/binder/binder_services.h"
#include "core/specification/binder/column_overrides.h"
#include "core/specification/binder/implicit_join_keys.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/binding_diagnostics.h"
#include "core/specification/diagnostics/input_schema.h"
#include "core/specification/finding_cause.h"
#include "core/specification/lookup_diagnostic.h"

namespace quelt::binder {

namespace {

using IntermediateOutcome = std::expected<std::optional<SourceRead>, PlanError>;

// Shared by the recursive walk and the chain search. Both test with greater-than from a depth of
// 0, so depth 128 is still accepted and 129 is refused.
constexpr std::uint32_t kIntermediateReadDepth = 128;

// The call succeeded but there is no column to read. Callers return this only once the reason is
// in the findings list, either just added or already there from an earlier reference.
IntermediateOutcome unread_intermediate() { return std::optional<SourceRead>{}; }
PlanError intermediate_internal() { return PlanError(plan_error::Internal{}); }

void push_intermediate_lookup(std::vector<FindingCause>& findings, Diagnostic diagnostic) {
  findings.push_back(finding_cause::Lookup{LookupFinding{std::move(diagnostic)}});
}

// Appends a Lookup finding unless an equal one is already in the list.
void push_intermediate_lookup_once(DerivationBindingContext& context, FindingCause finding) {
  // std::get throws for any other alternative, so the finding passed in must be a Lookup; those
  // built by intermediate_match_phase_diagnostic are.
  const auto& lookup = std::get<finding_cause::Lookup>(finding);
  // A duplicate leaves the list's size unchanged, so callers cannot detect this failure by
  // counting findings and raise their phase_boundary flag as well.
  if (context.lookup_findings.contains(context.findings, lookup.finding.diagnostic)) return;
  context.findings.push_back(std::move(finding));
}

// The name a bound source is known by in the reader's findings.
std::string_view bound_source_id(const DerivationBindingContext& context, std::size_t source) {
  // The index is not checked here; the caller must already know that the source is within
  // bound_sources.
  const BoundSource& bound = context.bound_sources[source];
  if (bound.lookup) return bound.lookup->id;
  if (source < context.declared_sources.size()) return context.declared_sources[source].name;
  return bound.name;
}

// The finding of a name a match value reads that the reader cannot supply:
// outside an intermediate's derivations the match value names an unknown
// name; inside them the derivation depends on a read of the intermediate's
// own dataset, held back while that dataset's schema does not admit it.
FindingCause match_read_finding(const DerivationBindingContext& context,
                                           std::size_t source, std::string_view name,
                                           std::string_view match_path,
                                           std::string_view reference_path) {
  const std::string_view id = bound_source_id(context, source);
  IntermediateReadRequest request;
  request.read_name = name;
  request.reference_path = reference_path;
  request.caller_path = match_path;
  request.current_read = id;
  // Declared at function level so that the schema filled in below is still alive when the request
  // is checked at the end.
  std::vector<InputFieldSchema> schemas;
  if (context.current_intermediate) {
    request.intermediate = context.current_intermediate->name;
    const std::string_view dataset = context.current_intermediate->dataset;
    const DatasetColumnKinds* record = find_column_override(context.column_kinds, dataset);
    // Without a kind record for the dataset the request carries no input schema.
    if (record != nullptr) {
      InputFieldSchema schema;
      schema.fields = record->columns;
      schema.default_admitted = record->default_readable;
      for (std::size_t column = 0; column < record->columns.size(); ++column) {
        // The two lists default in opposite directions when they are shorter than the columns: a
        // missing readable flag counts as readable, a missing kind as unsettled. With three
        // columns, readable {true, false} and kinds known for the first two only, admitted becomes
        // {true, false, false}; the third is readable but has no settled kind.
        const bool readable = column < record->readable.size() ? record->readable[column] : true;
        const bool settled = column < record->kinds.size() && record->kinds[column] < kUnknownKind;
        schema.admitted.push_back(readable && settled);
      }
      schemas.push_back(std::move(schema));
      request.input_schema = SchemaLookupContext{dataset, 0, schemas};
    }
  } else {
    // Outside an intermediate's derivations the match value's path is the
    // report's and the bound source names the lookup.
    Diagnostic diagnostic = lookup_reference_diagnostic(
        match_path, name, id, LookupReferenceRole::MatchValue, std::nullopt);
    return finding_cause::Lookup{LookupFinding{std::move(diagnostic)}};
  }
  IntermediateReadFinding found = check_intermediate_read(request);
  FindingCause finding = finding_cause::Lookup{LookupFinding{std::move(found.diagnostic)}};
  // Only a read the schema refused is held back; every other finding made here is reported as it
  // stands.
  if (found.refused_by_schema) return withheld_finding(std::move(finding));
  return finding;
}

// A dotted name of the reader's own record: its qualifier is the typing
// scope's record 0.
bool reads_own_record(const TypingScope& typing, std::string_view name) {
  // The split is at the first dot, so "a.b.c" is looked up as column "b.c" of qualifier "a". A
  // name without a dot is never taken as the reader's own record.
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  const auto qualifier = typing.qualified_names.find(name.substr(0, dot));
  if (qualifier == typing.qualified_names.end()) return false;
  // A qualifier with no source link counts as record 0, the reader's own.
  if (qualifier->second.source_link.value_or(0) != 0) return false;
  return qualifier->second.columns.contains(name.substr(dot + 1));
}

// No list at all means every field is available, whereas an empty list means none is.
bool field_available(const DerivationBindingContext& context, std::uint64_t position) {
  if (!context.available_names) return true;
  const std::vector<std::uint64_t>& available = *context.available_names;
  return std::find(available.begin(), available.end(), position) != available.end();
}

// Checks what one match value reads; raises `phase_boundary` when the
// reader builds its rows before a field it needs.
void check_match_value_reads(DerivationBindingContext& context, std::size_t source,
                             const MatchValueBinding& value, std::string_view path,
                             bool& phase_boundary) {
  // An opaque value has no reads to examine one by one, so its own name becomes the finding.
  if (value.form == MatchValueForm::Opaque) {
    context.findings.push_back(
        match_read_finding(context, source, value.opaque_name, value.path, path));
    return;
  }
  for (const ValueRead& read : value.reads) {
    switch (read.form) {
      case ValueReadForm::RowField:
        // An available field needs nothing more. An unavailable one is a phase boundary only for a
        // template reader outside an intermediate's derivations; in any other reader it is
        // reported as a name the reader cannot supply.
        if (field_available(context, read.position)) break;
        if (context.mode == ReaderMode::TemplateReader && !context.current_intermediate) {
          // Set apart from the finding because the push below may add nothing when an equal
          // finding exists, and the reference must still fail.
          phase_boundary = true;
          push_intermediate_lookup_once(context, intermediate_match_phase_diagnostic(
                                        path, read.name, bound_source_id(context, source),
                                        context.row_id.value_or(std::string())));
          // Leaves the switch and not the loop, so the value's remaining reads are still checked
          // and one value can yield several findings.
          break;
        }
        context.findings.push_back(
            match_read_finding(context, source, read.name, value.path, path));
        break;
      case ValueReadForm::Plain:
        if (reads_own_record(context.typing_scope(), read.name)) break;
        context.findings.push_back(
            match_read_finding(context, source, read.name, value.path, path));
        break;
      case ValueReadForm::Other:
        break;
    }
  }
}

// The kinds a match value can yield, for the key-kind check.
ValueKinds match_value_key_kinds(const DerivationBindingContext& context,
                             const MatchValueBinding& value) {
  switch (value.form) {
    case MatchValueForm::Text:
      return ValueKinds::from_bits(ValueKinds::kStr);
    case MatchValueForm::Reference:
      // With no recorded read there is no column to take a kind from, so every kind is assumed
      // possible.
      if (value.reads.empty()) return ValueKinds::all();
      return column_kind_mask(typing_scope_kind(context.typing_scope(), value.reads.front().name));
    case MatchValueForm::Expression:
    case MatchValueForm::Literal:
      return value.kinds;
    case MatchValueForm::Opaque:
      break;
  }
  // A reference through an opaque match value has failed before its kinds
  // are asked for; it fits every key.
  return ValueKinds();
}

std::expected<void, PlanError> check_key_kinds(DerivationBindingContext& context,
                                               std::size_t source,
                                               std::span<const std::string_view> columns) {
  const BoundSource& bound = context.bound_sources[source];
  if (!bound.lookup) return {};
  const IntermediateLookup& lookup = *bound.lookup;
  for (const MatchValueBinding& key : lookup.keys) {
    // Guards the indexing of columns further down. A donor position past the source's columns is
    // an internal error and not a finding, since the spec's author did not write that position.
    if (key.donor_column >= columns.size()) return std::unexpected(intermediate_internal());
    const KindIndex kind =
        source_column_kind(context.column_kinds, bound, context.inputs, key.donor_column);
    // A column of unknown kind cannot contradict the key, and skipping it also keeps the unknown
    // index out of the cast to ColumnType below.
    if (kind >= kUnknownKind) continue;
    const ValueKinds kinds = match_value_key_kinds(context, key);
    if (value_kinds_compatible(kinds, column_kind_mask(kind))) continue;
    // A reference known by what it reads is reported under that name, for example "VISIT"; any
    // other key is reported by its donor column, so a literal matched to column DAY appears as
    // "key[DAY]".
    const std::string named =
        key.form == MatchValueForm::Reference && key.named_by_read && !key.reads.empty()
            ? key.reads.front().name
            : "key[" + std::string(columns[key.donor_column]) + "]";
    push_intermediate_lookup(context.findings,
                lookup_key_kind_diagnostic(lookup.path + ".key", lookup.id, named, kinds,
                                           static_cast<ColumnType>(kind)));
  }
  return {};
}

// Resolves each current-row field the source reads at the reader's phase;
// raises `phase_boundary` when one is derived after the reader builds its
// rows.
std::expected<void, PlanError> check_catalogued_reads(DerivationBindingContext& context,
                                                      std::size_t source, std::string_view path,
                                                      bool& phase_boundary) {
  // The list is sorted and free of repeats, so a field reached by several paths is resolved once
  // and findings come out in field order.
  QUELT_ASSIGN_OR_RETURN(const std::vector<std::uint64_t> fields,
                         collect_unique_reads(source, context.bound_sources));
  for (const std::uint64_t field : fields) {
    QUELT_CHECK_LT(field, context.row_fields.size(), "a read field is a field of the row");
    const std::string& name = context.row_fields[field];
    auto checked = resolve_bare_name(context, name, {true, BareNamePositions::OwnDataset});
    if (!checked) return std::unexpected(PlanError(plan_error::Catalog{checked.error()}));
    if (!*checked) {
      // An empty result means the name resolved. The position is recorded at once, before the
      // later fields are checked, so entries can be added by a call that goes on to record
      // findings.
      context.reads.push_back(field);
      continue;
    }
    const OutputReferenceFinding& finding = **checked;
    // Readers other than templates report the same phase boundary as an ordinary output reference
    // finding, through the push at the end of the loop.
    if (std::holds_alternative<output_reference_finding::PhaseBoundary>(finding) &&
        context.mode == ReaderMode::TemplateReader) {
      FindingCause boundary = intermediate_match_phase_diagnostic(
          path, name, bound_source_id(context, source), context.row_id.value_or(std::string()));
      const std::optional<std::vector<std::string>> chain =
          intermediate_read_chain(source, field, context.bound_sources, 0);
      // A chain of one entry means the source reads the field itself. Two or more mean it gets
      // there through range bounds on earlier sources: if source 2 ranges on source 1 and a key of
      // source 1 reads the field, the added paths are source 2's range value and then source 1's
      // key.
      if (chain && chain->size() >= 2) {
        std::vector<std::string>& paths =
            std::get<finding_cause::Lookup>(boundary).finding.diagnostic.spec_paths;
        paths.insert(paths.end(), chain->begin(), chain->end());
      }
      phase_boundary = true;
      push_intermediate_lookup_once(context, std::move(boundary));
      continue;
    }
    context.findings.push_back(
        finding_cause::OutputReference{std::string(path), name, std::nullopt, finding});
  }
  return {};
}

// The walk of the read graph that pushes the current-row fields the source
// reads, and those of the earlier sources it reads from, each of which is
// walked once; a read of a source not declared before its reader, or a
// chain deeper than 128, stops it.
std::expected<void, PlanError> walk_read_positions(std::size_t source,
                                                       std::span<const BoundSource> sources,
                                                       std::vector<std::uint64_t>& fields,
                                                       std::vector<bool>& walked,
                                                       std::uint32_t depth) {
  // The bounds test comes first because it protects the indexing of both sources and walked, which
  // the caller sizes alike.
  if (depth > kIntermediateReadDepth || source >= sources.size() ||
      sources[source].base == SourceBase::Failed) {
    return std::unexpected(intermediate_internal());
  }
  // Two sources may read the same earlier one; the second visit returns here, which keeps the walk
  // linear in the sources instead of repeating shared branches.
  if (walked[source]) return {};
  walked[source] = true;
  const BoundSource& bound = sources[source];
  if (!bound.lookup) return {};
  const IntermediateLookup& lookup = *bound.lookup;
  const auto push_value_reads = [&fields](const MatchValueBinding& value) {
    for (const ValueRead& read : value.reads) {
      if (read.form == ValueReadForm::RowField) fields.push_back(read.position);
    }
  };
  for (const MatchValueBinding& key : lookup.keys) push_value_reads(key);
  if (lookup.nearest_to) push_value_reads(*lookup.nearest_to);
  fields.insert(fields.end(), lookup.field_reads.begin(), lookup.field_reads.end());
  // Copied so that the range's source can be put in front without changing the lookup.
  std::vector<std::size_t> earlier = lookup.source_reads;
  if (lookup.range) {
    // The range's value is a field position or a source index depending on its form, so it must
    // not be used before the form is tested. Other forms add nothing.
    if (lookup.range->form == RangeReadForm::Field) fields.push_back(lookup.range->value);
    if (lookup.range->form == RangeReadForm::Intermediate) {
      earlier.insert(earlier.begin(), static_cast<std::size_t>(lookup.range->value));
    }
  }
  for (const std::size_t read : earlier) {
    // Indices must strictly fall at each step: source 3 may read 0 to 2, and a read of 3 or above
    // is an internal error. This rules out cycles.
    if (read >= source) return std::unexpected(intermediate_internal());
    QUELT_RETURN_IF_ERROR(walk_read_positions(read, sources, fields, walked, depth + 1));
  }
  return {};
}

// The result holds exactly one path when the value reads the field, so callers may take its front.
// Only current-row reads count; a plain name is not compared.
std::optional<std::vector<std::string>> match_value_chain(const MatchValueBinding& value,
                                                          std::uint64_t field) {
  for (const ValueRead& read : value.reads) {
    if (read.form == ValueReadForm::RowField && read.position == field) {
      return std::vector<std::string>{value.path};
    }
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The declared input whose records the reading rows are made from: the
// input a driving intermediate reads, or the driver itself.
std::string_view driving_input_name(const DerivationBindingContext& context) {
  // Both lists are indexed by the same source number and may differ in length, so only the part
  // they share is searched.
  const std::size_t count = std::min(context.declared_sources.size(), context.bound_sources.size());
  for (std::size_t source = 0; source < count; ++source) {
    if (context.declared_sources[source].name != context.own_dataset) continue;
    const BoundSource& bound = context.bound_sources[source];
    // Only a source bound by name leads on to another input. With any other base, or no declared
    // source matching, the own dataset's name is the answer.
    if (bound.base == SourceBase::Named) return bound.name;
    break;
  }
  return context.own_dataset;
}

}  // namespace

// The input a row template, or a column derivation over declared rows,
// reads through its implicit join: a declared input other than the one the
// rows are made from, which holds no record at the row. None for every
// other source and reader (an intermediate's derivations and an
// aggregate's derive steps read records of their own).
const InputEntry* joined_row_input(const DerivationBindingContext& context,
                                   const BoundSource& bound) {
  if (context.current_intermediate || context.odm_location == OdmLocation::Derive ||
      (context.mode != ReaderMode::TemplateReader && context.mode != ReaderMode::ColumnReader)) {
    return nullptr;
  }
  if (bound.base != SourceBase::Input || bound.input_index >= context.inputs.size()) {
    return nullptr;
  }
  const InputEntry& input = context.inputs[bound.input_index];
  // The pointer refers to the entry inside context.inputs and is valid only while that list is
  // unchanged.
  return input.name == driving_input_name(context) ? nullptr : &input;
}

// Always yields the Lookup alternative, which the once-only push and the code that appends chain
// paths both rely on. The two phases are fixed text, so this fits only a field derived with the
// columns but needed when rows are built.
FindingCause intermediate_match_phase_diagnostic(std::string_view path,
                                                 std::string_view identifier,
                                                 std::string_view intermediate,
                                                 std::string_view row) {
  Diagnostic diagnostic =
      new_diagnostic_at_path(DiagnosticKind::IntermediateMatchPhaseBoundary, path);
  add_context_text(diagnostic, "identifier", identifier);
  add_context_text(diagnostic, "intermediate", intermediate);
  add_context_text(diagnostic, "row", row);
  add_context_text(diagnostic, "available_phase", "column_derivation");
  add_context_text(diagnostic, "required_phase", "row_construction");
  return finding_cause::Lookup{LookupFinding{std::move(diagnostic)}};
}

std::expected<std::vector<std::uint64_t>, PlanError> collect_unique_reads(
    std::size_t source, std::span<const BoundSource> sources) {
  std::vector<std::uint64_t> fields;
  std::vector<bool> walked(sources.size(), false);
  QUELT_RETURN_IF_ERROR(walk_read_positions(source, sources, fields, walked, 0));
  // std::unique drops only neighbouring equals, so the sort must come first: 5, 2, 5 becomes 2, 5,
  // 5 and then 2, 5.
  std::sort(fields.begin(), fields.end());
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
  return fields;
}

// Finds one path to the field, trying keys, then the nearest-to value, then the range. Only range
// links are followed to earlier sources, so a field reached solely through source_reads or
// field_reads gives no chain although collect_unique_reads lists it.
std::optional<std::vector<std::string>> intermediate_read_chain(
    std::size_t source, std::uint64_t field, std::span<const BoundSource> sources,
    std::uint32_t depth) {
  // Each step goes to an earlier source, so the walk ends within the list.
  std::vector<std::string> chain;
  while (true) {
    if (depth > kIntermediateReadDepth || source >= sources.size() ||
        sources[source].base == SourceBase::Failed) {
      return std::nullopt;
    }
    const std::optional<IntermediateLookup>& lookup = sources[source].lookup;
    if (!lookup) return std::nullopt;
    for (const MatchValueBinding& key : lookup->keys) {
      if (auto found = match_value_chain(key, field)) {
        chain.push_back(std::move(found->front()));
        return chain;
      }
    }
    if (lookup->nearest_to) {
      if (auto found = match_value_chain(*lookup->nearest_to, field)) {
        chain.push_back(std::move(found->front()));
        return chain;
      }
    }
    if (!lookup->range) return std::nullopt;
    const RangeRead& range = *lookup->range;
    if (range.form == RangeReadForm::Field && range.value == field) {
      chain.push_back(range.path + ".value");
      return chain;
    }
    // The strict comparison makes the source index fall on every turn, which is what ends the
    // loop.
    if (range.form != RangeReadForm::Intermediate || range.value >= source) return std::nullopt;
    chain.push_back(range.path + ".value");
    source = static_cast<std::size_t>(range.value);
    ++depth;
  }
}

std::expected<std::optional<SourceRead>, PlanError> bind_row_intermediate_reference(
    DerivationBindingContext& context, std::string_view name, std::string_view path) {
  // Callers send only names whose qualifier names a declared source.
  const std::optional<SourcePrefix> prefix = resolve_source_prefix(context.declared_sources, name);
  // A missing prefix breaks the caller's promise, so it is an internal error and not a finding
  // about the spec.
  if (!prefix) return std::unexpected(intermediate_internal());
  const std::size_t source = prefix->source;
  // A source that has no usable binding is reported as an unknown reference, and everything below
  // may index bound_sources freely.
  if (source >= context.bound_sources.size() ||
      context.bound_sources[source].base == SourceBase::Failed) {
    context.findings.push_back(finding_cause::UnknownReference{std::string(path), std::string(name)});
    return unread_intermediate();
  }
  const BoundSource& bound = context.bound_sources[source];
  // An intermediate's own derivations cannot read a selected source, since the selection belongs
  // to a later phase than the derivation.
  if (bound.base == SourceBase::Selected && context.current_intermediate) {
    Diagnostic diagnostic =
        new_diagnostic_at_path(DiagnosticKind::IntermediateDerivationSelfPhase, path);
    add_context_text(diagnostic, "intermediate", context.current_intermediate->name);
    add_context_text(diagnostic, "identifier", name);
    push_intermediate_lookup(context.findings, std::move(diagnostic));
    return unread_intermediate();
  }
  const std::optional<SourceField> field = lookup_source_field(bound, context.inputs, prefix->rest);
  // A hidden column gets the same finding as one that does not exist.
  if (!field || !field->visible) {
    push_intermediate_lookup(context.findings, lookup_reference_diagnostic(path, name, std::nullopt,
                                                              LookupReferenceRole::Value,
                                                              std::nullopt));
    return unread_intermediate();
  }
  // Another input is matched to the row on the key it declares.
  if (const InputEntry* joined = joined_row_input(context, bound)) {
    const std::vector<ColumnEntry> columns = joined_input_columns(context, *joined);
    // A PlanError leaves the function through the macro, while a key that cannot serve the join
    // comes back as a diagnostic and becomes a source finding.
    QUELT_ASSIGN_OR_RETURN(std::optional<Diagnostic> key_failure,
                           implicit_join_key_failure(context, *joined, columns, path));
    if (key_failure) {
      context.findings.push_back(finding_cause::Source{SourceFinding{std::move(*key_failure)}});
      return unread_intermediate();
    }
  }

  // The context may already hold findings of other references, so later stages compare with this
  // count instead of testing for an empty list. It is taken after the stages that return directly.
  const std::size_t findings_before = context.findings.size();
  bool phase_boundary = false;
  if (bound.lookup) {
    for (const MatchValueBinding& key : bound.lookup->keys) {
      check_match_value_reads(context, source, key, path, phase_boundary);
    }
    if (bound.lookup->nearest_to) {
      check_match_value_reads(context, source, *bound.lookup->nearest_to, path, phase_boundary);
    }
  }
  // Both tests are needed: a phase boundary that was already reported raises the flag without
  // lengthening the list. All keys and the nearest-to value are checked before stopping, so their
  // findings appear together.
  if (phase_boundary || context.findings.size() != findings_before) return unread_intermediate();

  if (bound.base == SourceBase::Input && bound.input_index >= context.inputs.size()) {
    return std::unexpected(intermediate_internal());
  }
  // Reached only when the lookup has no keys although one is required; the stored path says where
  // to report it.
  if (bound.lookup && bound.lookup->key_required_path && bound.lookup->keys.empty()) {
    push_intermediate_lookup(context.findings,
                             intermediate_class_context(*bound.lookup->key_required_path));
    return unread_intermediate();
  }
  // Donor columns of the keys are positions in this list.
  const SourceColumnList columns = source_column_names(bound, context.inputs);
  QUELT_RETURN_IF_ERROR(check_key_kinds(context, source, columns.names));
  if (context.findings.size() != findings_before) return unread_intermediate();

  // Runs last because it appends to context.reads, which should not happen for a reference already
  // refused by the checks above.
  QUELT_RETURN_IF_ERROR(check_catalogued_reads(context, source, path, phase_boundary));
  if (phase_boundary || context.findings.size() != findings_before) return unread_intermediate();
  return std::optional<SourceRead>(SourceRead{source_read::SourceColumn{source, field->index}});
}

std::expected<BoundDerivation, PlanError> bind_row_intermediate_column(
    DerivationBindingContext& context, std::string_view name, std::string_view path) {
  QUELT_ASSIGN_OR_RETURN(const std::optional<SourceRead> read,
                         bind_row_intermediate_reference(context, name, path));
  // The findings already explain the failure, so the column becomes unbound and binding can
  // continue with the others.
  if (!read) return bound::Unbound{};
  const auto* column = std::get_if<source_read::SourceColumn>(&read->form);
  if (column == nullptr) return std::unexpected(intermediate_internal());
  return bound::SourceColumn{column->source, column->column, true};
}

}  // namespace quelt::binder
