/*
 * Answers the derivation binder's delegated calls from maps and flags that a test fills, and
 * builds the binding contexts the test binds in. Most delegated bindings come back as External
 * values whose handle is a fixed number or is taken from the arguments, which helps to tell the
 * calls apart. Refusals are added to the scope's findings, while the error side of a result is
 * used only for a catalogue failure. The builder collects sources, inputs and typing names, and
 * base() puts them into a context that points back at the builder's own services and typing scope.
 */
#include "support/fake_binder_services.h"

#include <algorithm>

#include "core/ast/spec_path.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/bound_expression.h"
#include "core/specification/binder/call_binding.h"
#include "core/specification/binder/name_resolution.h"
#include "core/specification/finding_cause.h"

namespace quelt::testing {
namespace {

binder::BoundDerivation external_of(binder::ExternalKind kind, std::uint64_t handle = 0) {
  return binder::bound::External{binder::ExternalBinding{kind, handle}};
}

}  // namespace

// A name the test did not list gives a default-constructed DeclaredName, not an error.
binder::DeclaredName FakeBinderServices::lookup_dotted_name(std::string_view name) const {
  const auto found = declared.find(name);
  return found == declared.end() ? binder::DeclaredName{} : found->second;
}

std::expected<binder::DottedResolution, CatalogErrorKind>
FakeBinderServices::resolve_dotted_reference(const binder::DerivationBindingContext&, std::string_view name) {
  // Logged before the tables are consulted, so a reference that fails still appears in the log.
  log.push_back("resolve_dotted_reference " + std::string(name));
  // A catalogue failure wins over problems listed for the same name, which are then not reported.
  if (const auto failure = catalog_failures.find(name); failure != catalog_failures.end()) {
    return std::unexpected(failure->second);
  }
  binder::DottedResolution resolution;
  if (const auto problems = dotted_problems.find(name); problems != dotted_problems.end()) {
    resolution.problems = problems->second;
  }
  // Bound even when there are problems, so the caller receives the findings and a usable binding
  // together.
  resolution.bound = external_of(binder::ExternalKind::RowRead);
  return resolution;
}

std::expected<binder::BoundDerivation, PlanError> FakeBinderServices::check_row_dependency_phase(
    binder::DerivationBindingContext& scope, std::string_view name, std::string_view) {
  log.push_back("check_row_dependency_phase " + std::string(name));
  // The refusal is a successful result holding Unbound, and the reason is found only in the
  // scope's findings. The finding is copied, so each further call records it again.
  if (row_read_finding) {
    scope.findings.push_back(*row_read_finding);
    return binder::bound::Unbound{};
  }
  return external_of(binder::ExternalKind::RowRead);
}

// True means that the filter was refused and a finding recorded. A filter alone is not enough: the
// test must also set filter_refused, whereas the between and require_match checks below refuse
// whenever the source has the part they look for.
bool FakeBinderServices::check_row_source_filter(binder::DerivationBindingContext& scope,
                                                 const binder::SourceExpression& source,
                                                 std::string_view path) {
  if (!source.has_filter || !filter_refused) return false;
  scope.findings.push_back(finding_cause::Source{
      SourceFinding{new_diagnostic_at_path(DiagnosticKind::SourceFilterSingleValue, path)}});
  return true;
}

bool FakeBinderServices::check_row_source_between(binder::DerivationBindingContext& scope,
                                                  const binder::SourceExpression& source,
                                                  std::string_view path) {
  if (!source.has_between) return false;
  scope.findings.push_back(finding_cause::Source{
      SourceFinding{new_diagnostic_at_path(DiagnosticKind::SourceRangeScope, path)}});
  return true;
}

bool FakeBinderServices::check_row_source_require_match(binder::DerivationBindingContext& scope,
                                                        const binder::SourceExpression& source,
                                                        std::string_view path) {
  if (!source.require_match) return false;
  scope.findings.push_back(finding_cause::Source{
      SourceFinding{new_diagnostic_at_path(DiagnosticKind::SourceRequireMatchScope, path)}});
  return true;
}

std::expected<std::optional<binder::ExternalBinding>, PlanError>
FakeBinderServices::bind_source_dataset_filter(binder::DerivationBindingContext&,
                                               const binder::SourceExpression& source,
                                               std::string_view) {
  log.push_back("bind_source_dataset_filter " + source.variable);
  // An empty optional means that the source has no filter, which is not a failure. The call has
  // been logged by then, so the log shows that the binder asked.
  if (!source.has_filter) return std::nullopt;
  return binder::ExternalBinding{binder::ExternalKind::Filter, 0};
}

std::expected<std::optional<binder::ExternalBinding>, PlanError>
FakeBinderServices::bind_source_lookup_filter(binder::DerivationBindingContext&,
                                              const binder::SourceExpression& source,
                                              const std::vector<binder::EntryColumn>&,
                                              std::string_view) {
  log.push_back("bind_source_lookup_filter " + source.variable);
  if (!source.has_filter) return std::nullopt;
  // Handle 1 sets a lookup filter apart from the dataset filter above, which has handle 0.
  return binder::ExternalBinding{binder::ExternalKind::Filter, 1};
}

std::expected<std::optional<binder::ExternalBinding>, PlanError> FakeBinderServices::bind_source_range(
    binder::DerivationBindingContext&, const binder::SourceExpression& source, std::size_t) {
  log.push_back("bind_source_range " + source.variable);
  if (!source.has_between) return std::nullopt;
  return binder::ExternalBinding{binder::ExternalKind::Range, 0};
}

// Hands the binding back unchanged, so the log entry is the only trace of this step.
binder::BoundDerivation FakeBinderServices::finish_source_reference(
    binder::DerivationBindingContext&, const binder::SourceExpression& source, binder::BoundDerivation bound) {
  log.push_back("finish_source_reference " + source.variable);
  return bound;
}

std::expected<std::optional<binder::ExternalBinding>, PlanError>
FakeBinderServices::bind_joined_range(binder::DerivationBindingContext& scope,
                                      const binder::SourceBinding& binding,
                                      std::span<const binder::ColumnEntry> input_columns) {
  log.push_back("bind_joined_range " + binding.variable);
  if (range_fails) {
    // The between is dereferenced here, so a test that sets range_fails must pass a binding that
    // has one. With a between at "a.between" the finding is placed at "a.between.value".
    scope.findings.push_back(finding_cause::Source{SourceFinding{new_diagnostic_at_path(
        DiagnosticKind::LookupRangeReference, binding.between->path + ".value")}});
    // Here the empty optional stands for a failed range, and the finding just added tells why.
    return std::nullopt;
  }
  // The handle is the number of input columns passed in, so a test can check that the right input
  // arrived: three columns give handle 3.
  return binder::ExternalBinding{binder::ExternalKind::Range, input_columns.size()};
}

std::optional<std::size_t> FakeBinderServices::find_intermediate(std::string_view name) const {
  const auto found = intermediates.find(name);
  if (found == intermediates.end()) return std::nullopt;
  // The position is the name's rank in the sorted set, not the order of insertion. With only "B"
  // listed, B is 0; adding "A" moves it to 1, so positions written into intermediate_reads must
  // follow the sorted order.
  return static_cast<std::size_t>(std::distance(intermediates.begin(), found));
}

std::vector<binder::EntryColumn> FakeBinderServices::intermediate_columns(std::size_t) const {
  // Every intermediate has this same single column, whatever position is asked for.
  return {binder::EntryColumn{0, "VALUE", 1}};
}

std::optional<std::vector<binder::EntryColumn>> FakeBinderServices::named_entry_columns(
    std::string_view) const {
  return std::nullopt;
}

// Only a reference to a declared column can lead to an intermediate. With intermediate_reads
// holding 3 to 0, a DeclaredColumn at position 3 gives 0, and one at position 4 gives nothing.
std::optional<std::size_t> FakeBinderServices::intermediate_of_reference(
    const binder::BoundDerivation& bound) const {
  const auto* column = std::get_if<binder::bound::DeclaredColumn>(&bound);
  if (column == nullptr) return std::nullopt;
  const auto found = intermediate_reads.find(column->position);
  if (found == intermediate_reads.end()) return std::nullopt;
  return found->second;
}

std::expected<binder::RangeDriver, PlanError> FakeBinderServices::bind_intermediate_range_driver(
    binder::DerivationBindingContext&, const binder::SourceExpression& source, std::size_t) {
  log.push_back("bind_intermediate_range_driver " + source.variable);
  // Given without looking at the source's between, unlike bind_source_range, whose handle is 0.
  return binder::ExternalBinding{binder::ExternalKind::Range, 1};
}

// Only the intermediate's position survives, as the handle. The driver and the filter are dropped,
// so a test checks those through the log entries of the calls that bound them.
binder::BoundDerivation FakeBinderServices::assemble_lookup_source(
    const binder::SourceExpression&, binder::ExternalBinding,
    std::optional<binder::ExternalBinding>, std::size_t intermediate) {
  return external_of(binder::ExternalKind::LookupSource, intermediate);
}

binder::ProjectCallOutcome FakeBinderServices::bind_project_call(binder::DerivationBindingContext&,
                                                                 const ast::FunctionNode& call,
                                                                 binder::ProjectCallMode) {
  log.push_back("bind_project_call " + call.function);
  // The outcome set by the test is copied, so it answers every project call until it is changed.
  if (project_outcome) return *project_outcome;
  return binder::project_call::Bound{binder::ExternalBinding{binder::ExternalKind::ProjectCall, 0},
                                     {}};
}

// Wraps the findings one for one and keeps their order; neither the call nor the scope affects the
// result.
std::expected<std::vector<FindingCause>, PlanError> FakeBinderServices::convert_function_findings(
    std::vector<FunctionFinding> findings, const ast::FunctionNode&, const binder::DerivationBindingContext&) {
  std::vector<FindingCause> causes;
  for (FunctionFinding& finding : findings) {
    causes.push_back(finding_cause::ProjectFunction{std::move(finding)});
  }
  return causes;
}

std::optional<binder::ExternalBinding> FakeBinderServices::bind_window_function(const AstTree&,
                                                                                AstNodeId node) {
  // The node id becomes the handle, and bind_window_node passes the same binding on, so the final
  // derivation tells which node was bound. Window calls are not logged.
  return binder::ExternalBinding{binder::ExternalKind::Window, node};
}

std::expected<void, PlanError> FakeBinderServices::check_window_binding(binder::DerivationBindingContext& scope,
                                                                        binder::ExternalBinding) {
  // The check succeeds even when it records a finding, so the caller can learn of the problem only
  // from the scope.
  if (window_check_finding) scope.findings.push_back(*window_check_finding);
  return {};
}

std::expected<binder::BoundDerivation, PlanError> FakeBinderServices::bind_window_node(
    binder::DerivationBindingContext&, binder::ExternalBinding window) {
  return binder::bound::External{window};
}

std::optional<binder::ExternalBinding> FakeBinderServices::decode_aggregate_node(
    binder::DerivationBindingContext&, AstNodeId node) {
  // Works like the window pair: the node id is the handle, and bind_aggregate wraps it unchanged.
  return binder::ExternalBinding{binder::ExternalKind::Aggregate, node};
}

std::expected<binder::BoundDerivation, PlanError> FakeBinderServices::bind_aggregate(
    binder::DerivationBindingContext&, binder::ExternalBinding aggregate) {
  return binder::bound::External{aggregate};
}

binder::ExternalBinding FakeBinderServices::child_binding_scope(
    const binder::DerivationBindingContext&, const std::vector<binder::BoundRead>& reads) {
  // The handle counts the reads handed to the child scope, so two reads give handle 2.
  return binder::ExternalBinding{binder::ExternalKind::ChildScope, reads.size()};
}

// ---- BindingContextBuilder ----

BindingContextBuilder& BindingContextBuilder::input(std::string name,
                                                std::vector<binder::ColumnEntry> columns) {
  binder::BoundSource entry;
  entry.base = binder::SourceBase::Input;
  entry.name = name;
  // Taken before the push below, so it is the index the new input is about to get. It can differ
  // from the source's own index: after join_input("DS"), input("DM") makes source 0 with
  // input_index 1.
  entry.input_index = inputs_.size();
  inputs_.push_back(binder::InputEntry{name, std::move(columns)});
  declarations_.push_back(binder::InputDeclaration{name, std::nullopt});
  return source_entry(std::move(name), std::move(entry));
}

BindingContextBuilder& BindingContextBuilder::source(std::string name,
                                                 std::vector<binder::ColumnEntry> columns,
                                                 binder::SourceBase kind) {
  binder::BoundSource entry;
  entry.base = kind;
  entry.name = name;
  // A source of this kind carries its columns itself, while one made by input() leaves them in the
  // input entry and points there by index.
  entry.columns = std::move(columns);
  return source_entry(std::move(name), std::move(entry));
}

BindingContextBuilder& BindingContextBuilder::source_entry(std::string name, binder::BoundSource entry,
                                                       std::uint8_t code) {
  // The two lists run in parallel, and project() and row_field_reads() use an index found in one
  // to change the other. Both must therefore grow together, as they do here.
  sources_.push_back(binder::DeclaredSource{std::move(name), code});
  entries_.push_back(std::move(entry));
  return *this;
}

BindingContextBuilder& BindingContextBuilder::join_input(
    std::string name, std::vector<binder::ColumnEntry> columns,
    std::optional<std::vector<std::string>> keys) {
  inputs_.push_back(binder::InputEntry{name, std::move(columns)});
  declarations_.push_back(binder::InputDeclaration{std::move(name), std::move(keys)});
  return *this;
}

BindingContextBuilder& BindingContextBuilder::input_keys(std::string name,
                                                     std::optional<std::vector<std::string>> keys) {
  // Adds a declaration only, without an input entry or a source.
  declarations_.push_back(binder::InputDeclaration{std::move(name), std::move(keys)});
  return *this;
}

BindingContextBuilder& BindingContextBuilder::override_record(std::string source,
                                                          binder::DatasetColumnKinds record) {
  // Names and records are matched by index, so both are pushed in the same call.
  overrides_.names.push_back(std::move(source));
  overrides_.records.push_back(std::move(record));
  return *this;
}

BindingContextBuilder& BindingContextBuilder::project(std::string_view source,
                                                      std::vector<std::size_t> positions) {
  // Searches from the back, so with two sources of one name the later is narrowed. If no source
  // has the name, nothing changes and nothing is reported, so the sources must be added first.
  for (std::size_t source_idx = sources_.size(); source_idx-- > 0;) {
    if (sources_[source_idx].name != source) continue;
    entries_[source_idx].projection = std::move(positions);
    break;
  }
  return *this;
}

BindingContextBuilder& BindingContextBuilder::row_field_reads(std::string_view source,
                                                              std::vector<std::uint64_t> fields) {
  for (std::size_t source_idx = sources_.size(); source_idx-- > 0;) {
    if (sources_[source_idx].name != source) continue;
    binder::IntermediateLookup lookup;
    lookup.id = std::string(source);
    lookup.field_reads = std::move(fields);
    // Replaces any lookup the entry already had. As in project(), an unknown source name is
    // ignored without notice.
    entries_[source_idx].lookup = std::move(lookup);
    break;
  }
  return *this;
}

BindingContextBuilder& BindingContextBuilder::type(std::string name, binder::KindIndex kind) {
  // Kinds below kUnknownKind are cast straight to ColumnType, so the two numberings must agree;
  // that value and those above it mean no declared type.
  const std::optional<ColumnType> declared =
      kind < binder::kUnknownKind ? std::optional(static_cast<ColumnType>(kind)) : std::nullopt;
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos) {
    // The right side is evaluated before the name is inserted, so size() does not count it yet:
    // the first name gets position 0 and the second 1.
    typing_.bare_names[name] = ScopedColumn{typing_.bare_names.size(), declared};
  } else {
    // The split is at the first dot: "DM.AGE" is column AGE of DM, and "A.B.C" is column B.C of A.
    // Positions count from 0 within each qualifier.
    QualifiedColumns& qualified = typing_.qualified_names[name.substr(0, dot)];
    qualified.source_link = 0;
    qualified.columns[name.substr(dot + 1)] = ScopedColumn{qualified.columns.size(), declared};
  }
  return *this;
}

BindingContextBuilder& BindingContextBuilder::driver(std::string name, binder::DriverContext context) {
  driver_ = std::move(name);
  // The context is replaced along with the name, so calling driver() with a name alone resets an
  // earlier context to its default.
  context_ = context;
  return *this;
}

binder::DerivationBindingContext BindingContextBuilder::base(const AstTree& tree) {
  binder::DerivationBindingContext scope;
  scope.driver_context = context_;
  scope.own_dataset = driver_;
  scope.declared_sources = sources_;
  scope.inputs = inputs_;
  scope.bound_sources = entries_;
  scope.column_kinds = overrides_;
  scope.input_declarations = declarations_;
  // The typing scope, the tree and the services are held by pointer. The tree must outlive the
  // scope as well as the builder, and answers changed through names() after this point still reach
  // a scope already built.
  scope.typing = &typing_;
  scope.tree = &tree;
  scope.services = &services_;
  return scope;
}

binder::DerivationBindingContext BindingContextBuilder::column_scope(const AstTree& tree) { return base(tree); }

binder::DerivationBindingContext BindingContextBuilder::row_scope(const AstTree& tree,
                                                    std::optional<std::string> current) {
  binder::DerivationBindingContext scope = base(tree);
  // A current row name selects the template reader, and without one the scope reads as a column
  // reader. column_scope() leaves the mode at the context's default.
  scope.mode =
      current ? binder::ReaderMode::TemplateReader : binder::ReaderMode::ColumnReader;
  scope.row_id = std::move(current);
  return scope;
}

}  // namespace quelt::testing
