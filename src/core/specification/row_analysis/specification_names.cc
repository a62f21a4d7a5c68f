/*
 * Answers the binder's questions about the names, filters, ranges, joined lookups, project calls,
 * windows and aggregates that the rows of one specification read. Each record bound here is
 * appended to a store for its kind, and the binder receives a handle, the kind and the index,
 * which the const accessors turn back into the record. Handles are plain indexes, so the stores
 * only grow. Problems of the specification go to the binding scope's findings and leave an empty
 * or unbound result; a handle of the wrong kind ends in an internal error. Windows and aggregates
 * are decoded first, and their handle is then passed to the binding call.
 */
#include "core/specification/row_analysis/specification_names.h"

#include <algorithm>
#include <map>
#include <utility>
#include <variant>

#include "core/ast/ast_access.h"
#include "core/ast/spec_path.h"
#include "core/ast/specification.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/typing_scope.h"
#include "core/expression/value_type.h"
#include "core/function_definition/function_definition.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/specification/aggregates/aggregate_binding.h"
#include "core/specification/aggregates/aggregate_preparation.h"
#include "core/specification/aggregates/bound_aggregate.h"
#include "core/specification/aggregates/operation_value_kinds.h"
#include "core/specification/binder/column_overrides.h"
#include "core/specification/binder/expression_completion.h"
#include "core/specification/binder/name_resolution.h"
#include "core/specification/binder/project_call_checks.h"
#include "core/specification/binder/source_expression.h"
#include "core/specification/binder/source_filters.h"
#include "core/specification/binder/source_lowering.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/case_predicates/joined_reads.h"
#include "core/specification/intermediates/binder_key_expressions.h"
#include "core/specification/intermediates/source_range.h"
#include "core/specification/local_name_scope.h"
#include "core/specification/name_catalog.h"
#include "core/specification/row_analysis/intermediate_sources.h"
#include "core/specification/windows/window_binding.h"
#include "core/specification/windows/window_derivation.h"

namespace quelt::rows {
namespace {

// Reports a broken agreement between the binder and this class, such as a window handle that names
// no decoded window. Problems the specification's writer can cause are recorded as findings
// instead, so this error should not be used for them.
std::unexpected<PlanError> names_internal() {
  return std::unexpected(PlanError(plan_error::Internal{}));
}

// The handle of the record just appended to `records`.
template <typename Record>
binder::ExternalBinding handle_of(binder::ExternalKind kind, const std::vector<Record>& records) {
  // Has to run right after the append, before anything else is added to the same store: with three
  // records the handle is 2. An empty vector is not allowed, as 0 - 1 would wrap to the largest
  // index.
  return binder::ExternalBinding{kind, static_cast<std::uint64_t>(records.size() - 1)};
}

// The record a handle of that kind names, none for another kind or handle.
template <typename Record>
const Record* record_at(binder::ExternalBinding binding, binder::ExternalKind kind,
                        const std::vector<std::unique_ptr<const Record>>& records) {
  // Every store numbers its records from 0, so handle 0 exists for a filter and for a range alike
  // and only the kind tells them apart. The returned pointer outlives later appends, because the
  // vector moves its unique_ptrs and not the records they own.
  if (binding.kind != kind || binding.handle >= records.size()) return nullptr;
  return records[binding.handle].get();
}

// The columns a qualifier reaches in the catalog, by position.
std::optional<std::vector<binder::EntryColumn>> catalog_columns(const TypingScope& catalog,
                                                                std::string_view qualifier) {
  // An unknown qualifier gives no list at all, while a known one without columns gives an empty
  // list. Callers that need no distinction flatten the two with value_or.
  const auto found = catalog.qualified_names.find(qualifier);
  if (found == catalog.qualified_names.end()) return std::nullopt;
  std::vector<binder::EntryColumn> columns;
  columns.reserve(found->second.columns.size());
  for (const auto& [name, column] : found->second.columns) {
    // A column whose type the catalog does not know is kept with kUnknownKind rather than left
    // out, so the columns after it keep their places in the list.
    columns.push_back(binder::EntryColumn{
        column.position, name,
        column.type ? static_cast<binder::KindIndex>(*column.type) : binder::kUnknownKind});
  }
  // The loop above follows the order of the catalog's container, not the order of the columns.
  // Sorting matters because column_entries drops the position, after which only the place in the
  // list tells it: positions 2, 0, 1 must come out as 0, 1, 2.
  std::stable_sort(columns.begin(), columns.end(),
                   [](const binder::EntryColumn& left, const binder::EntryColumn& right) {
                     return left.position < right.position;
                   });
  return columns;
}

// Drops each column's position, so the input must already be in position order, as catalog_columns
// returns it.
std::vector<binder::ColumnEntry> column_entries(std::span<const binder::EntryColumn> columns) {
  std::vector<binder::ColumnEntry> entries;
  entries.reserve(columns.size());
  for (const binder::EntryColumn& column : columns) {
    entries.push_back(binder::ColumnEntry{column.name, column.kind});
  }
  return entries;
}

// The names single-valued for the reading rows: their group keys, one list
// for the driver or per grouped template its dataset's.
binder::SingleValueNames single_value_names(const binder::GroupKeys& keys) {
  // Group keys that are flat but carry no names give the same empty list as keys with zero names.
  // Keys that are not flat must be grouped: std::get below throws for any other alternative, so a
  // new form of group keys needs its own branch here.
  if (const auto* flat = std::get_if<binder::group_keys::Flat>(&keys)) {
    return binder::single_value::Plain{flat->names.value_or(std::vector<std::string>{})};
  }
  binder::single_value::PerSource per_source;
  for (const binder::group_keys::GroupedEntry& entry :
       std::get<binder::group_keys::Grouped>(keys).entries) {
    per_source.entries.push_back(binder::SingleValueEntry{entry.source, entry.names});
  }
  return per_source;
}

// A name of the catalog as the name tables declare it: a bare name is a
// column of the row at its position. A dataset's field is numbered within
// its dataset: taken for a column of the row, its position would name an
// unrelated column (and a row reading its own driver's field would seem to
// read itself), so fields are entries, numbered after the catalogued names
// dataset by dataset in catalog order.
binder::DeclaredName declared_name_in(const TypingScope& catalog, std::string_view name) {
  const std::optional<DottedNameHit> hit = lookup_dotted_name(catalog, name);
  if (!hit) return binder::declared_name::NotFound{};
  const std::optional<std::string_view> qualifier = binder::first_segment(name);
  if (!qualifier) return binder::declared_name::Column{hit->column.position};
  // With 4 bare names and datasets A of 3 fields and B of 2, field 1 of B becomes entry 4 + 3 + 1
  // = 8. Entries therefore never collide with the positions of bare names. A dataset without
  // qualified names adds nothing; dataset_field_of reverses this sum and must skip the same
  // datasets in the same order.
  std::uint64_t entry = catalog.bare_names.size();
  for (const std::string& dataset : catalog.dataset_positions) {
    if (dataset == *qualifier) break;
    const auto found = catalog.qualified_names.find(dataset);
    if (found != catalog.qualified_names.end()) entry += found->second.columns.size();
  }
  return binder::declared_name::Entry{entry + hit->column.position};
}

// The key outcome of an input's lookup from the check of its key names
// against the reading row.
reference_binding::KeyOutcome joined_key_outcome(const LocalScopeOutcome& outcome) {
  namespace key_outcome = reference_binding::key_outcome;
  // An outcome holds one alternative, so the order of these tests does not matter. Whatever is not
  // one of the four named here ends as NoApplicableKey, which means an alternative added to
  // LocalScopeOutcome would land there without any compile error.
  if (const auto* positions = std::get_if<local_scope_outcome::Positions>(&outcome)) {
    return key_outcome::Applicable{positions->positions};
  }
  if (const auto* mismatch = std::get_if<local_scope_outcome::KindMismatch>(&outcome)) {
    return key_outcome::KindMismatch{mismatch->position,
                                     static_cast<ColumnTypeIndex>(mismatch->bound),
                                     static_cast<ColumnTypeIndex>(mismatch->declared)};
  }
  if (const auto* undeclared = std::get_if<local_scope_outcome::Undeclared>(&outcome)) {
    return key_outcome::MissingDonorKey{undeclared->position};
  }
  if (const auto* unbound = std::get_if<local_scope_outcome::Unbound>(&outcome)) {
    return key_outcome::UnresolvedMatchValue{unbound->position};
  }
  return key_outcome::NoApplicableKey{};
}

using JoinedLookups = std::map<std::string, reference_binding::LookupEntry, std::less<>>;

// One lookup per input of the reader (a later column set of a name
// replaces an earlier one): its declared key matched on the reading row's
// fields of the same names, and its columns as the donor's.
JoinedLookups joined_lookups(const binder::DerivationBindingContext& scope) {
  const TypingScope& typing = scope.typing_scope();
  JoinedLookups lookups;
  for (std::size_t input_idx = 0; input_idx < scope.inputs.size(); ++input_idx) {
    const binder::InputEntry& input = scope.inputs[input_idx];
    std::vector<std::string> keys;
    // The loop does not stop at the first match: the last declaration with the input's name
    // decides, and one without keys resets the list to empty.
    for (const binder::InputDeclaration& declaration : scope.input_declarations) {
      if (declaration.name == input.name)
        keys = declaration.keys.value_or(std::vector<std::string>{});
    }
    reference_binding::LookupEntry entry;
    std::vector<LocalDeclaredColumn> declared;
    declared.reserve(input.columns.size());
    for (std::size_t column_idx = 0; column_idx < input.columns.size(); ++column_idx) {
      const binder::ColumnEntry& column = input.columns[column_idx];
      // The kind may be restated by the scope's column kinds. The overridden kind is used both for
      // the key check and for the donor column, so the two cannot disagree about a column.
      const binder::KindIndex kind =
          binder::override_column_kind(scope.column_kinds, input.name, column.name, column.kind);
      // Kinds from kUnknownKind upwards are no ColumnType, so casting them would make up a type.
      // The declared column gets no type in that case, while the donor column below still carries
      // the kind number itself.
      const std::optional<ColumnType> type =
          kind < binder::kUnknownKind ? std::optional(static_cast<ColumnType>(kind)) : std::nullopt;
      declared.push_back(LocalDeclaredColumn{column.name, type});
      // For a column name that occurs twice in one input, try_emplace keeps the first position,
      // whereas the declared list receives both.
      entry.donor_columns.try_emplace(
          column.name,
          reference_binding::DonorColumn{column_idx, static_cast<ColumnTypeIndex>(kind)});
    }
    // A key the reading row has no bare name for is still recorded, with matched false and
    // position 0. That 0 is only a filler and may also be a real position, so the flag has to be
    // read first.
    for (const std::string& key : keys) {
      const auto field = typing.bare_names.find(key);
      const bool matched = field != typing.bare_names.end();
      entry.keys.push_back(
          reference_binding::LookupKey{key, matched, matched ? field->second.position : 0});
    }
    entry.outcome = joined_key_outcome(build_local_name_scope(typing, keys, declared));
    entry.hint = binder::odm_long_table_input(input) ? 1 : 0;
    entry.join = std::make_shared<const reference_binding::LookupJoin>(
        reference_binding::LookupJoin{input_idx});
    // An input name that occurs again replaces the whole entry, including the join's input index.
    // If inputs 0 and 2 share a name, the lookup kept is the one that joins input 2.
    lookups.insert_or_assign(input.name, std::move(entry));
  }
  return lookups;
}

// A construct the row road does not admit on a sourced node, at its field.
void refuse_row_construct(binder::DerivationBindingContext& scope, DiagnosticKind kind,
                          const binder::SourceExpression& source, std::string_view path,
                          std::string_view construct) {
  // The construct is appended to the node's path so that the diagnostic points at the field
  // itself: a path "p" with "between" is reported at "p.between". Only a finding is recorded;
  // whether binding goes on is up to the caller.
  scope.findings.push_back(finding_cause::Source{SourceFinding{binder::path_diagnostic(
      kind, std::string(path) + "." + std::string(construct),
      {{"identifier", source.variable}, {"construct", construct}})}});
}

// Takes the findings the binder recorded from `mark` on about a call's
// reference argument: a name found nowhere, or an output column read before
// it is made, becomes the call's finding about that argument; any other
// finding, which says more, stays in the binder's list.
void take_argument_findings(binder::DerivationBindingContext& scope, std::size_t mark,
                            const FunctionFinding& about, std::string_view name,
                            std::vector<FunctionFinding>& findings) {
  // Findings that stay are collected aside and put back at the end, so their order among
  // themselves is kept. Findings recorded before the mark are not touched, which requires a mark
  // taken from this same list before the name was bound.
  std::vector<FindingCause> kept;
  for (std::size_t index = mark; index < scope.findings.size(); ++index) {
    FindingCause& finding = scope.findings[index];
    std::optional<FunctionFindingCause> cause;
    if (std::holds_alternative<finding_cause::UnknownReference>(finding)) {
      cause = function_finding_cause::UnknownReference{std::string(name)};
    } else if (const auto* output = std::get_if<finding_cause::OutputReference>(&finding)) {
      if (std::holds_alternative<output_reference_finding::PhaseBoundary>(output->finding)) {
        // The row is left empty when the output finding does not name one.
        // convert_function_findings later fills an empty row with the name of the row being bound.
        cause = function_finding_cause::RowPhase{std::string(name), output->row.value_or("")};
      } else if (std::holds_alternative<output_reference_finding::UnknownField>(
                     output->finding)) {
        cause = function_finding_cause::UnknownReference{std::string(name)};
      }
    }
    // No cause was derived, which includes output references that are neither a phase boundary nor
    // an unknown field. Such a finding moves back to the binder's list instead of being reported
    // for the call.
    if (!cause) {
      kept.push_back(std::move(finding));
      continue;
    }
    FunctionFinding converted = about;
    converted.cause = std::move(*cause);
    // Binding one name can record several findings that convert to the same cause for the same
    // argument and path; the call reports that once.
    if (std::ranges::find(findings, converted) == findings.end()) {
      findings.push_back(std::move(converted));
    }
  }
  // Everything from the mark on has been moved from, so the whole tail is erased before the kept
  // findings are appended. Appending first would put them inside the range that is erased.
  scope.findings.erase(scope.findings.begin() + static_cast<std::ptrdiff_t>(mark),
                       scope.findings.end());
  for (FindingCause& finding : kept) scope.findings.push_back(std::move(finding));
}

}  // namespace

// One checked call: the node that writes it, its position among the
// checked calls and its function's position.
struct SpecificationNames::ProjectCallSignatures {
  // The node is kept as an id, which bind_project_call resolves in the scope's own tree to
  // recognise the call being bound.
  struct Call {
    AstNodeId node = 0;
    std::size_t call = 0;
    std::size_t function = 0;
  };
  // A type is absent when the parameter's declared kind maps to no ValueType; the check of an
  // argument's type is then skipped for that parameter.
  struct Parameter {
    std::string name;
    std::optional<ValueType> type;
  };
  std::vector<Call> calls;
  // By function position: the function's parameters, name and result.
  std::vector<std::vector<Parameter>> parameters;
  // Runs parallel to the parameters and the results: one function position indexes all three, so
  // they have to be filled together for every function of the table, called or not.
  std::vector<std::string> names;
  std::vector<ColumnType> returns;
  // The called functions' positions, ascending: a function's slot is its
  // position here.
  std::vector<std::size_t> called;
};

// Copies what project calls need out of the table, so that the table may go away after
// construction. The specification, the catalog and the current row are only pointed to and must
// outlive this object.
SpecificationNames::SpecificationNames(const SpecificationNameInputs& inputs) : inputs_(inputs) {
  QUELT_CHECK(inputs.specification != nullptr && inputs.catalog != nullptr &&
                  inputs.current_row != nullptr,
              "the specification's names are built over its specification, catalog and row");
  if (inputs.project_calls != nullptr) {
    const ProjectCallTable& table = *inputs.project_calls;
    auto kept = std::make_unique<ProjectCallSignatures>();
    for (const auto& [node, call] : table.calls_by_node) {
      // The binary search relies on functions_by_node being sorted by node id. A call whose node
      // has no function there is left out, and bind_project_call then refuses it because it finds
      // no checked entry.
      const auto function = std::ranges::lower_bound(
          table.functions_by_node, node, {}, &std::pair<AstNodeId, std::size_t>::first);
      if (function == table.functions_by_node.end() || function->first != node) continue;
      kept->calls.push_back(ProjectCallSignatures::Call{node, call, function->second});
    }
    kept->parameters.reserve(table.functions.size());
    for (const FunctionDefinition& definition : table.functions) {
      std::vector<ProjectCallSignatures::Parameter> parameters;
      parameters.reserve(definition.parameters.size());
      for (const FunctionParameter& parameter : definition.parameters) {
        parameters.push_back({parameter.name.text, value_type_of_value_kind(parameter.type)});
      }
      kept->parameters.push_back(std::move(parameters));
      kept->names.push_back(definition.name.text);
      kept->returns.push_back(definition.returns);
    }
    // Duplicates have to be sorted together before std::unique can remove them. Calls to functions
    // 5, 2 and 5 give the list 2, 5, so function 5 has slot 1 however often it is called.
    for (const ProjectCallSignatures::Call& call : kept->calls) kept->called.push_back(call.function);
    std::ranges::sort(kept->called);
    kept->called.erase(std::unique(kept->called.begin(), kept->called.end()), kept->called.end());
    project_calls_ = std::move(kept);
  }
  // The copied inputs still hold the caller's pointer to the table. Clearing it makes sure that
  // later code uses the signatures kept above and cannot read a table that is already gone.
  inputs_.project_calls = nullptr;
}

// Defined here because ProjectCallSignatures is complete only in this source file, and destroying
// an owned object needs its full type.
SpecificationNames::~SpecificationNames() = default;

const binder::BoundFilter* SpecificationNames::filter(binder::ExternalBinding binding) const {
  return record_at(binding, binder::ExternalKind::Filter, filters_);
}

const BoundRange* SpecificationNames::range(binder::ExternalBinding binding) const {
  return record_at(binding, binder::ExternalKind::Range, ranges_);
}

// Looks among the bound windows, so it expects the handle that bind_window_node returned inside
// its External. The handle from bind_window_function has the same kind but indexes the decoded
// windows; the kind check cannot tell the two apart.
const BoundWindow* SpecificationNames::window(binder::ExternalBinding binding) const {
  return record_at(binding, binder::ExternalKind::Window, bound_windows_);
}

const RowProjectCall* SpecificationNames::project_call(binder::ExternalBinding binding) const {
  return record_at(binding, binder::ExternalKind::ProjectCall, row_project_calls_);
}

const std::vector<binder::BoundRead>* SpecificationNames::child_scope(
    binder::ExternalBinding binding) const {
  // Child scopes are stored by value and not behind unique_ptrs, which is why record_at is not
  // used. The pointer returned leads into the container itself, so it should not be held across a
  // later child_binding_scope call.
  if (binding.kind != binder::ExternalKind::ChildScope || binding.handle >= child_scopes_.size()) {
    return nullptr;
  }
  return &child_scopes_[binding.handle];
}

std::optional<binder::RangeRead> SpecificationNames::range_read(
    binder::ExternalBinding binding, std::span<const binder::DeclaredSource> declared) const {
  const BoundRange* bound = range(binding);
  if (bound == nullptr) return std::nullopt;
  // The variable scope numbers its intermediates its own way; the range
  // checks number them among the declared sources.
  const std::span<const VariableIntermediate> known = inputs_.current_row->intermediates;
  // The name is the bridge between the two numberings: if intermediate 0 of the variable scope is
  // called "x" and "x" is the third declared source, the range read gets 2. An index beyond the
  // known intermediates, or a name that is not declared, gives no number.
  return range_read_of(*bound, [&](std::uint64_t intermediate) -> std::optional<std::uint64_t> {
    if (intermediate >= known.size()) return std::nullopt;
    const auto found = std::ranges::find(declared, known[intermediate].id,
                                         &binder::DeclaredSource::name);
    if (found == declared.end()) return std::nullopt;
    return static_cast<std::uint64_t>(found - declared.begin());
  });
}

const JoinedRowRead* SpecificationNames::joined_read(binder::ExternalBinding binding) const {
  return record_at(binding, binder::ExternalKind::JoinedRead, joined_reads_);
}

// ---- name tables ----

bool SpecificationNames::find_declared_row(std::string_view segment) const {
  return std::ranges::any_of(inputs_.specification->rows,
                             [&](const RowTemplateDeclaration& row) { return row.id.text == segment; });
}

// Always asks the specification's catalog, whereas resolve_dotted_reference asks the typing scope
// of the reader being bound.
binder::DeclaredName SpecificationNames::lookup_dotted_name(std::string_view name) const {
  return declared_name_in(*inputs_.catalog, name);
}

std::optional<std::pair<std::string, std::uint64_t>> SpecificationNames::dataset_field_of(
    std::uint64_t entry) const {
  const TypingScope& catalog = *inputs_.catalog;
  // Entries below the number of bare names are not fields of a dataset. Above that, the count of
  // each dataset is taken off in turn: with 4 bare names, A of 3 fields and B of 2, entry 8 leaves
  // 4, A takes 3, and the remaining 1 is field 1 of B.
  if (entry < catalog.bare_names.size()) return std::nullopt;
  std::uint64_t field = entry - catalog.bare_names.size();
  for (const std::string& dataset : catalog.dataset_positions) {
    const auto found = catalog.qualified_names.find(dataset);
    if (found == catalog.qualified_names.end()) continue;
    const std::uint64_t count = found->second.columns.size();
    if (field < count) return std::pair<std::string, std::uint64_t>{dataset, field};
    field -= count;
  }
  // Reached when the entry is larger than all catalogued fields together, so a number that belongs
  // to no dataset gives an empty answer instead of a wrong field.
  return std::nullopt;
}

std::optional<std::string> SpecificationNames::first_declared_prefix() const {
  const auto& qualified = inputs_.catalog->qualified_names;
  if (qualified.empty()) return std::nullopt;
  return qualified.begin()->first;
}

std::expected<binder::DottedResolution, CatalogErrorKind>
SpecificationNames::resolve_dotted_reference(const binder::DerivationBindingContext& scope,
                                             std::string_view name) {
  // The reader's group keys and its own dataset as the driver go into the check, so the same name
  // can be accepted for one reader and be a problem for another.
  binder::DottedReferenceOptions options;
  options.group_keys = scope.group_keys;
  options.drivers = {scope.own_dataset};
  std::optional<std::vector<ReferenceFinding>> problems = binder::resolve_dotted_reference(
      scope.typing_scope(), name, binder::kUnknownKind, options);
  // No list of problems at all is different from an empty list: the first is a catalog error that
  // ends the resolution, the second means that the name may be bound.
  if (!problems) return std::unexpected(CatalogErrorKind::BareQualifiedQuery);
  binder::DottedResolution resolution;
  resolution.problems = std::move(*problems);
  // The name is bound only when there are no problems, so a caller never receives both. A name
  // that has no problem but is not found in the typing scope leaves the binding at its default.
  if (resolution.problems.empty()) {
    const binder::DeclaredName declared = declared_name_in(scope.typing_scope(), name);
    if (const auto* entry = std::get_if<binder::declared_name::Entry>(&declared)) {
      resolution.bound = binder::bound::NamedValue{entry->entry, {}, {}, {}};
    } else if (const auto* column = std::get_if<binder::declared_name::Column>(&declared)) {
      resolution.bound = binder::bound::DeclaredColumn{column->position};
    }
  }
  return resolution;
}

// ---- names read through other declarations ----

std::expected<binder::BoundDerivation, PlanError> SpecificationNames::check_row_dependency_phase(
    binder::DerivationBindingContext& scope, std::string_view name, std::string_view path) {
  const JoinedLookups lookups = joined_lookups(scope);
  const reference_binding::JoinedBindingScope joined{
      &scope.typing_scope(), &lookups, std::nullopt, {}};
  // The row's name is passed on only when a row template is the reader; for other modes the check
  // runs without one. Both this view and the visible names below point into the scope and are
  // valid only while it keeps them unchanged.
  std::optional<std::string_view> row;
  if (scope.mode == binder::ReaderMode::TemplateReader && scope.row_id) row = *scope.row_id;
  std::optional<std::span<const std::uint64_t>> visible;
  if (scope.available_names) visible = std::span<const std::uint64_t>(*scope.available_names);
  std::vector<std::uint64_t> key_fields;
  QUELT_ASSIGN_OR_RETURN(std::optional<std::uint64_t> column,
                         quelt::check_row_dependency_phase(joined, name, path, row, visible,
                                                           key_fields, scope.findings));
  if (!column) return binder::bound::Unbound{};
  // The key fields count as reads of the row as well, since the lookup matches on them. They must
  // be copied into the scope's reads before the next statement moves the vector into the record,
  // or the row would lose these dependencies.
  scope.reads.insert(scope.reads.end(), key_fields.begin(), key_fields.end());
  joined_reads_.push_back(std::make_unique<const JoinedRowRead>(
      JoinedRowRead{std::string(binder::leading_segment(name)), *column, std::move(key_fields)}));
  return binder::bound::External{handle_of(binder::ExternalKind::JoinedRead, joined_reads_)};
}

// ---- source expressions ----

bool SpecificationNames::check_row_source_filter(binder::DerivationBindingContext& scope,
                                                 const binder::SourceExpression& source,
                                                 std::string_view path) {
  // The node was already decoded into a SourceExpression, so a failure to lower it here is a
  // programming error and stops at the check below. Lowering is repeated because the expression
  // keeps only the node and a summary, not the full binding that the filter check takes.
  std::expected<binder::SourceBinding, binder::SourceLoweringFailure> binding =
      binder::lower_source_binding(scope.ast(), source.node);
  QUELT_CHECK(binding.has_value(), "a decoded sourced node lowers");
  return binder::check_filter_single_value(*binding, path, scope.own_dataset,
                                           single_value_names(scope.group_keys), scope.findings);
}

// Builds a binding that carries nothing but the variable, so the answer concerns the plain field
// and ignores a filter or range written on the node.
bool SpecificationNames::is_single_value_field(const binder::DerivationBindingContext& scope,
                                               const binder::SourceExpression& source) const {
  binder::SourceBinding binding;
  binding.variable = source.variable;
  return binder::reads_single_value(binding, scope.own_dataset,
                                    single_value_names(scope.group_keys));
}

// True means that the node has a range and that the refusal has been recorded; false leaves the
// scope untouched. The require_match check below follows the same convention.
bool SpecificationNames::check_row_source_between(binder::DerivationBindingContext& scope,
                                                  const binder::SourceExpression& source,
                                                  std::string_view path) {
  if (!source.has_between) return false;
  refuse_row_construct(scope, DiagnosticKind::SourceRangeScope, source, path, "between");
  return true;
}

bool SpecificationNames::check_row_source_require_match(binder::DerivationBindingContext& scope,
                                                        const binder::SourceExpression& source,
                                                        std::string_view path) {
  if (!source.require_match) return false;
  refuse_row_construct(scope, DiagnosticKind::SourceRequireMatchScope, source, path,
                       "require_match");
  return true;
}

std::expected<std::optional<binder::ExternalBinding>, PlanError>
SpecificationNames::bind_filter_against(binder::DerivationBindingContext& scope,
                                        const binder::SourceExpression& source,
                                        std::string_view dataset,
                                        std::span<const binder::ColumnEntry> columns,
                                        std::string_view path) {
  // An empty result has two meanings: no filter was written, or the filter did not bind. A caller
  // that must tell them apart has to look at has_filter or at the scope's findings.
  if (!source.has_filter) return std::nullopt;
  std::expected<binder::SourceBinding, binder::SourceLoweringFailure> binding =
      binder::lower_source_binding(scope.ast(), source.node);
  if (!binding) return names_internal();
  // The target only views the dataset name and the columns, so both callers keep their column list
  // alive until this function returns.
  const binder::FilterTarget target{dataset, columns};
  QUELT_ASSIGN_OR_RETURN(std::optional<binder::BoundFilter> bound,
                         binder::bind_source_filter(*binding, path, target, scope.declared_sources,
                                                    scope.findings));
  if (!bound) return std::nullopt;
  filters_.push_back(std::make_unique<const binder::BoundFilter>(std::move(*bound)));
  return handle_of(binder::ExternalKind::Filter, filters_);
}

std::expected<std::optional<binder::ExternalBinding>, PlanError>
SpecificationNames::bind_source_dataset_filter(binder::DerivationBindingContext& scope,
                                               const binder::SourceExpression& source,
                                               std::string_view path) {
  if (!source.has_filter) return std::nullopt;
  const std::string_view dataset = binder::leading_segment(source.variable);
  // A dataset the reader's typing scope does not know gives an empty column list instead of an
  // error, and the filter is still bound against it.
  const std::vector<binder::ColumnEntry> columns =
      column_entries(catalog_columns(scope.typing_scope(), dataset)
                         .value_or(std::vector<binder::EntryColumn>{}));
  return bind_filter_against(scope, source, dataset, columns, path);
}

std::expected<std::optional<binder::ExternalBinding>, PlanError>
SpecificationNames::bind_source_lookup_filter(binder::DerivationBindingContext& scope,
                                              const binder::SourceExpression& source,
                                              const std::vector<binder::EntryColumn>& columns,
                                              std::string_view path) {
  return bind_filter_against(scope, source, binder::leading_segment(source.variable),
                             column_entries(columns), path);
}

binder::ExternalBinding SpecificationNames::keep_range(BoundRange range) {
  // The range lookup numbers each input's fields from 1; the rows number
  // the base input's record, which drives them unless a template names
  // another driver, 0.
  if (auto* field = std::get_if<variable_reference::SourceField>(&range.value_reference);
      field != nullptr && field->ordinal > 0 && inputs_.current_row != nullptr &&
      inputs_.specification != nullptr && field->ordinal <= inputs_.current_row->sources.size()) {
    // Example with sources a and b, where b is the base: ordinal 2 names sources[1], which is b,
    // and becomes 0, while ordinal 1 stays 1. Without a declared base the first input is taken. An
    // ordinal of 0 or one beyond the sources is skipped by the condition above, which also keeps
    // the index in bounds.
    const Specification& specification = *inputs_.specification;
    const std::string_view base = specification.base ? std::string_view(specification.base->text)
                                  : specification.inputs.empty()
                                      ? std::string_view()
                                      : std::string_view(specification.inputs.front().name.text);
    if (inputs_.current_row->sources[field->ordinal - 1].name == base) field->ordinal = 0;
  }
  // The renumbering has to be finished by now, because the record is const once it is stored. Both
  // range binders go through this function, so every stored range uses the rows' numbering.
  ranges_.push_back(std::make_unique<const BoundRange>(std::move(range)));
  return handle_of(binder::ExternalKind::Range, ranges_);
}

std::expected<std::optional<binder::ExternalBinding>, PlanError>
SpecificationNames::bind_source_range(binder::DerivationBindingContext& scope,
                                      const binder::SourceExpression& source,
                                      std::size_t intermediate) {
  if (!source.has_between) return std::nullopt;
  std::expected<binder::SourceBinding, binder::SourceLoweringFailure> binding =
      binder::lower_source_binding(scope.ast(), source.node);
  if (!binding) return names_internal();
  // The range is resolved against the columns of the intermediate, not those of the reading row;
  // the reading row enters through current_row and its own dataset.
  const std::vector<binder::ColumnEntry> columns = column_entries(intermediate_columns(intermediate));
  QUELT_ASSIGN_OR_RETURN(SourceRangeOutcome outcome,
                         quelt::bind_source_range(scope, *binding, columns, *inputs_.current_row,
                                                  std::string_view(scope.own_dataset)));
  auto* bound = std::get_if<BoundRange>(&outcome);
  if (bound == nullptr) return std::nullopt;
  return keep_range(std::move(*bound));
}

std::expected<std::optional<binder::ExternalBinding>, PlanError>
SpecificationNames::bind_joined_range(binder::DerivationBindingContext& scope,
                                      const binder::SourceBinding& binding,
                                      std::span<const binder::ColumnEntry> input_columns) {
  // Differs from bind_source_range in two ways: the caller supplies the lowered binding and the
  // input's columns, and no own dataset is passed. An outcome that is not a BoundRange again gives
  // an empty result.
  QUELT_ASSIGN_OR_RETURN(SourceRangeOutcome outcome,
                         quelt::bind_source_range(scope, binding, input_columns,
                                                  *inputs_.current_row, std::nullopt));
  auto* bound = std::get_if<BoundRange>(&outcome);
  if (bound == nullptr) return std::nullopt;
  return keep_range(std::move(*bound));
}

binder::BoundDerivation SpecificationNames::finish_source_reference(
    binder::DerivationBindingContext& scope, const binder::SourceExpression& source,
    binder::BoundDerivation bound) {
  // Only a plain source column is completed; every other binding, an unbound one included, goes
  // back unchanged.
  const auto* column = std::get_if<binder::bound::SourceColumn>(&bound);
  if (column == nullptr) return bound;
  std::expected<binder::SourceBinding, binder::SourceLoweringFailure> binding =
      binder::lower_source_binding(scope.ast(), source.node);
  QUELT_CHECK(binding.has_value(), "a decoded sourced node lowers");
  const AstTree& tree = scope.ast();
  // The path comes from the node's own place in the tree, so the completed read is tied to where
  // the node is written and not to where its reader stands.
  const std::string path = render_spec_path(tree.paths, tree.nodes[source.node].place.path);
  binder::SourceRead read{binder::source_read::SourceColumn{
      static_cast<std::size_t>(column->source), static_cast<std::size_t>(column->column)}};
  return binder::bound_source_read(binder::answer_source_read(*binding, std::move(read), path));
}

// Compares names exactly and returns the declaration index, the same number that
// intermediate_columns and bind_source_range expect.
std::optional<std::size_t> SpecificationNames::find_intermediate(std::string_view name) const {
  const auto& intermediates = inputs_.specification->intermediates;
  for (std::size_t index = 0; index < intermediates.size(); ++index) {
    if (intermediates[index].id.text == name) return index;
  }
  return std::nullopt;
}

std::vector<binder::EntryColumn> SpecificationNames::intermediate_columns(
    std::size_t intermediate) const {
  const auto& intermediates = inputs_.specification->intermediates;
  // An index out of range is a programming error and stops here, while an intermediate the catalog
  // has no columns for gives an empty list.
  QUELT_CHECK_LT(intermediate, intermediates.size(), "an intermediate of the specification");
  return catalog_columns(*inputs_.catalog, intermediates[intermediate].id.text)
      .value_or(std::vector<binder::EntryColumn>{});
}

// Unlike intermediate_columns, keeps the difference between a name the catalog does not know and
// one that has no columns.
std::optional<std::vector<binder::EntryColumn>> SpecificationNames::named_entry_columns(
    std::string_view name) const {
  return catalog_columns(*inputs_.catalog, name);
}

std::optional<std::size_t> SpecificationNames::intermediate_of_reference(
    const binder::BoundDerivation&) const {
  // A named intermediate is one of the row's declared sources, whose reads
  // the binder binds through the source itself: a name bound through the
  // catalog never belongs to one.
  return std::nullopt;
}

std::expected<binder::RangeDriver, PlanError> SpecificationNames::bind_intermediate_range_driver(
    binder::DerivationBindingContext&, const binder::SourceExpression&, std::size_t) {
  // Reached only for a name bound through an intermediate, which the
  // catalog never answers.
  return names_internal();
}

binder::BoundDerivation SpecificationNames::assemble_lookup_source(
    const binder::SourceExpression&, binder::ExternalBinding, std::optional<binder::ExternalBinding>,
    std::size_t) {
  // The return type has no room for an error, so this cannot answer with names_internal as the
  // range driver does. It relies on intermediate_of_reference never naming an intermediate.
  internal_error("a lookup source is assembled only for a read through an intermediate");
}

// ---- project function calls ----

// The one read a project call argument written as a name makes: a declared
// column, a source's column or a named value read plainly. Other bindings
// of a name have no per-row read a call can be handed.
static std::optional<binder::BoundRead> argument_read(const binder::BoundDerivation& bound,
                                                      std::string_view name) {
  if (const auto* column = std::get_if<binder::bound::DeclaredColumn>(&bound)) {
    return binder::BoundRead{binder::ReadKind::DeclaredColumn, column->position, 0,
                             std::string(name)};
  }
  if (const auto* field = std::get_if<binder::bound::SourceColumn>(&bound)) {
    return binder::BoundRead{binder::ReadKind::SourceColumn, field->source, field->column,
                             std::string(name)};
  }
  // A filter or a range would make the read depend on more than the entry, so only a named value
  // without either counts as plain. For the rest the caller stores an empty argument.
  if (const auto* named = std::get_if<binder::bound::NamedValue>(&bound);
      named != nullptr && !named->filter && !named->range) {
    return binder::BoundRead{binder::ReadKind::NamedValue, named->entry, 0, std::string(name)};
  }
  return std::nullopt;
}

// The call's literal arguments were converted and checked against its
// function when the calls were checked; what is left is to bind each
// argument written as a name where the call is read, and to check the
// name's kind against its parameter's type (no widening: an int column
// for a float parameter differs). The mode only tells how a name is bound,
// which the binding scope already says.
binder::ProjectCallOutcome SpecificationNames::bind_project_call(
    binder::DerivationBindingContext& scope, const ast::FunctionNode& call,
    binder::ProjectCallMode) {
  // Without checked calls nothing is known about any function, so every call is refused.
  if (project_calls_ == nullptr) return binder::project_call::Refused{};
  const AstTree& tree = scope.ast();
  const auto checked =
      std::ranges::find_if(project_calls_->calls, [&](const ProjectCallSignatures::Call& entry) {
        // The call is recognised by its address in the tree, not by its name or arguments, so two
        // identical calls stay separate. The bound test comes first, because the stored ids may
        // only index this tree when they fit its size.
        return entry.node < tree.nodes.size() &&
               tree.nodes[entry.node].get_if<ast::FunctionNode>() == &call;
      });
  // Every call that binds was checked; a call the check did not bind never
  // reaches the binder.
  if (checked == project_calls_->calls.end() ||
      checked->function >= project_calls_->parameters.size()) {
    return binder::project_call::Refused{};
  }
  const std::vector<ProjectCallSignatures::Parameter>& parameters =
      project_calls_->parameters[checked->function];
  const std::string call_path = render_spec_path(tree.paths, tree.nodes[checked->node].place.path);

  // Finds the function's place among the called ones: with functions 2 and 5 called, function 5
  // gets slot 1. The list was built from the same calls, so the test that follows only guards that
  // agreement.
  const auto slot = std::ranges::lower_bound(project_calls_->called, checked->function);
  if (slot == project_calls_->called.end() || *slot != checked->function) {
    return binder::project_call::Refused{};
  }
  auto record = std::make_unique<RowProjectCall>();
  record->slot = static_cast<std::uint64_t>(slot - project_calls_->called.begin());
  record->function = project_calls_->names[checked->function];
  record->returns = project_calls_->returns[checked->function];

  std::vector<FunctionFinding> findings;
  std::vector<std::uint64_t> reads;
  // Kept apart from the findings, because an argument can fail without adding any to the call: its
  // finding may stay in the binder's list. Judging by the findings alone would then bind a call
  // with an argument left out.
  bool unbound = false;
  for (const auto& argument : call.arguments) {
    const auto* name = ast_node(tree, argument.node).get_if<ast::NameNode>();
    if (name == nullptr) {
      // The call check converted every literal argument before binding.
      std::optional<OwnedCell> literal = binder::project_call_literal(tree, argument.node);
      if (!literal) return binder::project_call::Refused{};
      record->arguments.push_back({argument.name, std::move(*literal)});
      continue;
    }
    const auto parameter = std::ranges::find(parameters, argument.name,
                                             &ProjectCallSignatures::Parameter::name);
    if (parameter == parameters.end()) return binder::project_call::Refused{};
    const std::string path = call_path + ".args." + argument.name;
    // Both marks are taken anew for each argument, so that what is moved out afterwards is exactly
    // what binding this one name added.
    const std::size_t findings_mark = scope.findings.size();
    const std::size_t reads_mark = scope.reads.size();
    std::expected<binder::BoundDerivation, PlanError> bound =
        binder::bind_identifier(scope, name->text, path);
    if (!bound) {
      if (const auto* catalog = std::get_if<plan_error::Catalog>(&bound.error())) {
        return binder::project_call::CatalogFailure{catalog->kind};
      }
      return binder::project_call::Refused{};
    }
    // The call's reads are handed back with it; the binder appends them.
    reads.insert(reads.end(), scope.reads.begin() + static_cast<std::ptrdiff_t>(reads_mark),
                 scope.reads.end());
    // Done before the test for failure, so the scope does not keep the reads of an argument that
    // failed. They reach the row only through a successful Bound result, and so are not counted
    // twice.
    scope.reads.resize(reads_mark);
    // A new finding counts as failure even if a binding came back. The loop then goes on with the
    // next argument, so one pass reports the problems of all of them.
    if (bound->unbound() || scope.findings.size() != findings_mark) {
      unbound = true;
      const FunctionFinding about{path, call.function, argument.name,
                                  function_finding_cause::UnknownReference{name->text}};
      take_argument_findings(scope, findings_mark, about, name->text, findings);
      continue;
    }
    // A bound name reads one value per row, which the call is handed.
    if (std::optional<binder::BoundRead> read = argument_read(*bound, name->text)) {
      record->arguments.push_back({argument.name, *std::move(read)});
    } else {
      // The empty value keeps the argument's name and place in the record, so the arguments of the
      // record still line up with those written in the call.
      record->arguments.push_back({argument.name, std::monostate{}});
    }
    const std::optional<ValueType> actual =
        binder::value_type_of_kind(binder::dotted_name_kind(scope, name->text));
    // Compared only when both types are known; an unknown kind on either side passes without a
    // finding. The argument has already been added to the record by now, which does no harm, since
    // any finding discards the record below.
    if (actual && parameter->type && *actual != *parameter->type) {
      findings.push_back(FunctionFinding{
          path, call.function, argument.name,
          function_finding_cause::ArgumentType{*parameter->type, *actual}});
    }
  }
  // The list of findings can be empty here, when the reason already stands in the scope's own
  // list. The record is dropped without being stored, so a failed call uses up no handle.
  if (!findings.empty() || unbound) return binder::project_call::Findings{std::move(findings)};
  // Taken before the append, so the size is already the index of the new record; handle_of gives
  // the same number but only after the append.
  const std::uint64_t handle = row_project_calls_.size();
  row_project_calls_.push_back(std::move(record));
  return binder::project_call::Bound{
      binder::ExternalBinding{binder::ExternalKind::ProjectCall, handle}, std::move(reads)};
}

std::expected<std::vector<FindingCause>, PlanError> SpecificationNames::convert_function_findings(
    std::vector<FunctionFinding> findings, const ast::FunctionNode&,
    const binder::DerivationBindingContext& scope) {
  // A read the row makes too early names the row that reads it.
  const std::optional<std::string> row = scope.row_name();
  std::vector<FindingCause> causes;
  causes.reserve(findings.size());
  for (FunctionFinding& finding : findings) {
    // Only a phase finding whose row is still empty is completed. A row named by the original
    // output finding stays, and without a row name the field remains empty.
    if (auto* phase = std::get_if<function_finding_cause::RowPhase>(&finding.cause);
        phase != nullptr && phase->row.empty() && row) {
      phase->row = *row;
    }
    causes.push_back(finding_cause::ProjectFunction{std::move(finding)});
  }
  return causes;
}

// ---- windows, aggregates ----

std::optional<binder::ExternalBinding> SpecificationNames::bind_window_function(const AstTree& tree,
                                                                                AstNodeId node) {
  // No window at this node is a normal answer and not an error. A decoded window is stored before
  // any name in it is bound; check_window_binding and bind_window_node both take the handle
  // returned here.
  std::optional<WindowDerivation> window = quelt::bind_window_function(tree, node);
  if (!window) return std::nullopt;
  windows_.push_back(std::make_unique<const WindowDerivation>(std::move(*window)));
  return handle_of(binder::ExternalKind::Window, windows_);
}

std::expected<void, PlanError> SpecificationNames::check_window_binding(
    binder::DerivationBindingContext& scope, binder::ExternalBinding window) {
  const WindowDerivation* decoded = record_at(window, binder::ExternalKind::Window, windows_);
  if (decoded == nullptr) return names_internal();
  // Checks the qualified reads of the decoded form and stores nothing, so the same handle can be
  // bound afterwards.
  QUELT_RETURN_IF_ERROR(check_window_qualified_reads(*decoded, scope));
  return {};
}

std::expected<binder::BoundDerivation, PlanError> SpecificationNames::bind_window_node(
    binder::DerivationBindingContext& scope, binder::ExternalBinding window) {
  const WindowDerivation* decoded = record_at(window, binder::ExternalKind::Window, windows_);
  if (decoded == nullptr) return names_internal();
  QUELT_ASSIGN_OR_RETURN(WindowOutcome outcome, bind_window(*decoded, scope));
  auto* bound = std::get_if<BoundWindow>(&outcome);
  if (bound == nullptr) return binder::bound::Unbound{};
  // Bound windows are numbered separately from decoded ones. If decoded window 0 does not bind and
  // window 1 does, the bound record gets handle 0, so the handle in the result must not be used to
  // look up the decoded form.
  bound_windows_.push_back(std::make_unique<const BoundWindow>(std::move(*bound)));
  return binder::bound::External{handle_of(binder::ExternalKind::Window, bound_windows_)};
}

std::optional<binder::ExternalBinding> SpecificationNames::decode_aggregate_node(
    binder::DerivationBindingContext& scope, AstNodeId node) {
  // Set only while an intermediate is being bound; a row or column reader passes no name. The same
  // name has to be given again in bind_aggregate, so that decoding and binding test the same
  // intermediates.
  std::optional<std::string_view> current;
  if (scope.current_intermediate) current = scope.current_intermediate->name;
  const PrecedingIntermediateTests tests(inputs_.specification->intermediates, current);
  std::expected<PreparedAggregate, SpecError> prepared =
      prepare_aggregate(scope.ast(), node, tests, scope.project_functions);
  // The front-end checks refuse every aggregate whose preparation fails; an
  // analysis run without them still reports the preparation's diagnostics
  // as findings of the aggregate. Other refusals stay unexplained.
  if (!prepared) {
    if (auto* refused = std::get_if<spec_error::Diagnostics>(&prepared.error())) {
      for (Diagnostic& diagnostic : refused->diagnostics) {
        scope.findings.push_back(finding_cause::AggregateDiagnostic{std::move(diagnostic)});
      }
    }
    return std::nullopt;
  }
  aggregates_.push_back(std::make_unique<const PreparedAggregate>(std::move(*prepared)));
  return handle_of(binder::ExternalKind::Aggregate, aggregates_);
}

std::expected<binder::BoundDerivation, PlanError> SpecificationNames::bind_aggregate(
    binder::DerivationBindingContext& scope, binder::ExternalBinding aggregate) {
  // Points at the record on the heap and not at a slot of the vector, so it stays valid even if
  // binding the keys through this object appends further aggregates.
  const PreparedAggregate* prepared =
      record_at(aggregate, binder::ExternalKind::Aggregate, aggregates_);
  if (prepared == nullptr) return names_internal();

  // The relations an aggregate may reduce are the reader's inputs, with
  // their kinds as the source schemas restate them.
  std::vector<CatalogDataset> inputs;
  inputs.reserve(scope.inputs.size());
  for (const binder::InputEntry& input : scope.inputs) {
    CatalogDataset dataset{input.name, {}};
    dataset.fields.reserve(input.columns.size());
    for (const binder::ColumnEntry& column : input.columns) {
      dataset.fields.push_back(CatalogName{
          column.name,
          binder::override_column_kind(scope.column_kinds, input.name, column.name, column.kind)});
    }
    inputs.push_back(std::move(dataset));
  }
  std::vector<CatalogName> current_output;
  current_output.reserve(inputs_.specification->columns.size());
  // The kinds of the output columns come from their declarations, so an aggregate can look at a
  // column of the current output before that column has been derived.
  for (const ColumnDeclaration& column : inputs_.specification->columns) {
    current_output.push_back(CatalogName{column.name.text, static_cast<std::uint8_t>(column.type)});
  }
  std::optional<std::string_view> current;
  if (scope.current_intermediate) current = scope.current_intermediate->name;
  const PrecedingIntermediateTests intermediates(inputs_.specification->intermediates, current);
  BinderKeyExpressions key_binder(scope.ast(), *this);
  const OperationValueKinds operations{};
  const KeyBindingContext keys{scope.ast(), key_binder, operations};

  // An aggregate over an ODM long table without a key is told to declare
  // one on the aggregate, as the table itself takes none.
  std::vector<std::string> keyed_relations;
  for (const binder::InputEntry& input : scope.inputs) {
    if (binder::odm_long_table_input(input)) keyed_relations.push_back(input.name);
  }

  // The context holds views of and pointers to the locals built above: the inputs, the output
  // names, the keyed relations, the intermediates and the keys. They must stay declared before it
  // and live until the binding call returns.
  AggregateBindingContext context;
  context.keyed_relations = keyed_relations;
  context.row_template = scope.mode == binder::ReaderMode::TemplateReader;
  if (context.row_template) {
    // Only the template itself is a row scope of its own; its group keys
    // are the enclosing group's.
    context.row_scope = 1;
    // Only flat keys give the row its group names. With grouped keys grouped_row stays unset,
    // since no single list applies to the row.
    if (const auto* flat = std::get_if<binder::group_keys::Flat>(&scope.group_keys)) {
      context.grouped_row = flat->names;
    }
  }
  context.driver_name = scope.own_dataset;
  context.inputs = inputs;
  context.input_keys = scope.input_declarations;
  context.catalog = &scope.typing_scope();
  context.current_output = current_output;
  context.current_row = inputs_.current_row;
  context.intermediates = &intermediates;
  context.keys = &keys;
  context.enclosing = &scope;
  // Reads and findings are written straight into the enclosing scope during binding, so nothing
  // has to be copied back. This also means that entries added before a failure stay there when the
  // result is Unbound.
  context.dependencies = &scope.reads;
  context.findings = &scope.findings;
  QUELT_ASSIGN_OR_RETURN(AggregateOutcome outcome, quelt::bind_aggregate(*prepared, context));
  auto* bound = std::get_if<std::unique_ptr<BoundAggregate>>(&outcome);
  if (bound == nullptr) return binder::bound::Unbound{};
  return binder::bound::Aggregate{std::shared_ptr<const BoundAggregate>(std::move(*bound))};
}

binder::ExternalBinding SpecificationNames::child_binding_scope(
    const binder::DerivationBindingContext&, const std::vector<binder::BoundRead>& reads) {
  // Copies the reads, so the caller's vector may change afterwards. Every call makes a new scope,
  // even for equal reads, and the index just filled is the handle that child_scope accepts.
  child_scopes_.push_back(reads);
  return binder::ExternalBinding{binder::ExternalKind::ChildScope,
                                 static_cast<std::uint64_t>(child_scopes_.size() - 1)};
}

}  // namespace quelt::rows
