/*
 * Wraps one set of binder services so that a bare name is looked up in a catalog of its own, while
 * the rest of the binding work goes to the wrapped services. The lookup needs two things to agree:
 * the catalog must know the name, and its position must be in the visible list. The remaining
 * methods here pass their arguments on and return the inner result unchanged, including errors and
 * empty optionals. The binding context also passes through untouched, so findings and reads
 * recorded by the inner services land in the caller's scope. By-value arguments are moved on, not
 * copied.
 */
#include "core/specification/binder/catalog_scope_names.h"

#include <algorithm>
#include <utility>

#include "core/expression/typing_scope.h"

namespace quelt::binder {

// A hidden column gives the same NotFound as a name the catalog lacks, so callers cannot tell the
// two apart. With bare_names mapping B to position 3 and visible_ holding 0 and 2, looking up B
// gives NotFound; adding 3 to visible_ gives Column 3.
DeclaredName CatalogScopeNames::lookup_dotted_name(std::string_view name) const {
  const auto found = catalog_.bare_names.find(name);
  // The end test must stay first, because the visibility test reads through the iterator.
  if (found == catalog_.bare_names.end() ||
      std::ranges::find(visible_, found->second.position) == visible_.end()) {
    return declared_name::NotFound{};
  }
  // This is the position in the catalog, not the index within visible_: with visible_ holding 2
  // and 5, the column at catalog position 5 is returned as 5, not 1.
  return declared_name::Column{found->second.position};
}

// Neither catalog_ nor visible_ is consulted on this path, so the limits applied by
// lookup_dotted_name do not carry over to it.
std::expected<DottedResolution, CatalogErrorKind>
CatalogScopeNames::resolve_dotted_reference(const DerivationBindingContext& scope,
                                            std::string_view name) {
  return inner_.resolve_dotted_reference(scope, name);
}

std::expected<BoundDerivation, PlanError> CatalogScopeNames::bind_qualified_input_read(
    DerivationBindingContext& scope, std::string_view name, std::string_view path,
    const std::optional<std::vector<std::string>>& keys) {
  return inner_.bind_qualified_input_read(scope, name, path, keys);
}

std::expected<BoundDerivation, PlanError> CatalogScopeNames::check_row_dependency_phase(
    DerivationBindingContext& scope, std::string_view name, std::string_view path) {
  return inner_.check_row_dependency_phase(scope, name, path);
}

std::optional<SourceExpression> CatalogScopeNames::decode_sourced_node(const AstTree& tree,
                                                                               AstNodeId node) {
  return inner_.decode_sourced_node(tree, node);
}

std::expected<BoundDerivation, PlanError> CatalogScopeNames::bind_source_expression(
    DerivationBindingContext& scope, const SourceExpression& source,
    std::uint64_t owner, std::string_view path) {
  return inner_.bind_source_expression(scope, source, owner, path);
}

bool CatalogScopeNames::check_row_source_filter(DerivationBindingContext& scope,
                                                const SourceExpression& source,
                                                std::string_view path) {
  return inner_.check_row_source_filter(scope, source, path);
}

bool CatalogScopeNames::is_single_value_field(const DerivationBindingContext& scope,
                                              const SourceExpression& source) const {
  return inner_.is_single_value_field(scope, source);
}

bool CatalogScopeNames::check_row_source_between(DerivationBindingContext& scope,
                                                 const SourceExpression& source,
                                                 std::string_view path) {
  return inner_.check_row_source_between(scope, source, path);
}

bool CatalogScopeNames::check_row_source_require_match(DerivationBindingContext& scope,
                                                       const SourceExpression& source,
                                                       std::string_view path) {
  return inner_.check_row_source_require_match(scope, source, path);
}

// The result has three outcomes to keep apart: a PlanError, success with an empty optional, and
// success with a binding. Testing only the outer expected would miss the empty case.
std::expected<std::optional<ExternalBinding>, PlanError>
CatalogScopeNames::bind_source_dataset_filter(DerivationBindingContext& scope,
                                              const SourceExpression& source,
                                              std::string_view path) {
  return inner_.bind_source_dataset_filter(scope, source, path);
}

std::expected<std::optional<ExternalBinding>, PlanError>
CatalogScopeNames::bind_source_lookup_filter(DerivationBindingContext& scope,
                                             const SourceExpression& source,
                                             const std::vector<EntryColumn>& columns,
                                             std::string_view path) {
  return inner_.bind_source_lookup_filter(scope, source, columns, path);
}

std::optional<ExternalBinding> CatalogScopeNames::bind_source_range(
    DerivationBindingContext& scope, const SourceExpression& source,
    std::size_t intermediate) {
  return inner_.bind_source_range(scope, source, intermediate);
}

std::expected<std::optional<ExternalBinding>, PlanError>
CatalogScopeNames::bind_joined_range(DerivationBindingContext& scope,
                                     const SourceBinding& binding,
                                     std::span<const ColumnEntry> input_columns) {
  return inner_.bind_joined_range(scope, binding, input_columns);
}

// The derivation is taken by value and must be moved on: a case derivation owns its arm values
// through unique_ptr, so it cannot be copied.
BoundDerivation CatalogScopeNames::finish_source_reference(
    DerivationBindingContext& scope, const SourceExpression& source,
    BoundDerivation bound) {
  return inner_.finish_source_reference(scope, source, std::move(bound));
}

// The index belongs to the inner services' numbering. It stays valid for intermediate_columns and
// bind_intermediate_range_driver on this object because those forward to the same inner_.
std::optional<std::size_t> CatalogScopeNames::find_intermediate(std::string_view name) const {
  return inner_.find_intermediate(name);
}

std::vector<EntryColumn> CatalogScopeNames::intermediate_columns(
    std::size_t intermediate) const {
  return inner_.intermediate_columns(intermediate);
}

std::optional<std::vector<EntryColumn>> CatalogScopeNames::named_entry_columns(
    std::string_view name) const {
  return inner_.named_entry_columns(name);
}

std::optional<std::size_t> CatalogScopeNames::intermediate_of_reference(
    const BoundDerivation& bound) const {
  return inner_.intermediate_of_reference(bound);
}

std::expected<RangeDriver, PlanError> CatalogScopeNames::bind_intermediate_range_driver(
    DerivationBindingContext& scope, const SourceExpression& source,
    std::size_t intermediate) {
  return inner_.bind_intermediate_range_driver(scope, source, intermediate);
}

// Driver and filter are both consumed here. An empty filter stays an empty optional after the
// move, so the inner service still sees that there is none.
BoundDerivation CatalogScopeNames::assemble_lookup_source(
    const SourceExpression& source, ExternalBinding driver,
    std::optional<ExternalBinding> filter, std::size_t intermediate) {
  return inner_.assemble_lookup_source(source, std::move(driver), std::move(filter), intermediate);
}

ProjectCallOutcome CatalogScopeNames::bind_project_call(
    DerivationBindingContext& scope, const ast::FunctionNode& call,
    ProjectCallMode mode) {
  return inner_.bind_project_call(scope, call, mode);
}

std::expected<std::vector<FindingCause>, PlanError> CatalogScopeNames::convert_function_findings(
    std::vector<FunctionFinding> findings, const ast::FunctionNode& call,
    const DerivationBindingContext& scope) {
  return inner_.convert_function_findings(std::move(findings), call, scope);
}

std::optional<ExternalBinding> CatalogScopeNames::bind_window_function(const AstTree& tree,
                                                                               AstNodeId node) {
  return inner_.bind_window_function(tree, node);
}

// The window is consumed by this call. A caller that goes on to bind_window_node with the same
// window has to pass a copy here, as bind_window does.
std::expected<void, PlanError> CatalogScopeNames::check_window_binding(
    DerivationBindingContext& scope, ExternalBinding window) {
  return inner_.check_window_binding(scope, std::move(window));
}

std::expected<BoundDerivation, PlanError> CatalogScopeNames::bind_window_node(
    DerivationBindingContext& scope, ExternalBinding window) {
  return inner_.bind_window_node(scope, std::move(window));
}

// An empty result has two readings for bind_derivation_node: a refusal if the scope gained
// findings during the call, an internal error if it did not. Passing the same scope through keeps
// that test working.
std::optional<ExternalBinding> CatalogScopeNames::decode_aggregate_node(
    const DerivationBindingContext& scope, AstNodeId node) {
  return inner_.decode_aggregate_node(scope, node);
}

std::expected<BoundDerivation, PlanError> CatalogScopeNames::bind_aggregate(
    DerivationBindingContext& scope, ExternalBinding aggregate) {
  return inner_.bind_aggregate(scope, std::move(aggregate));
}

// The reads are only borrowed, so a caller that also wants to move them must make this call first.
ExternalBinding CatalogScopeNames::child_binding_scope(
    const DerivationBindingContext& scope, const std::vector<BoundRead>& reads) {
  return inner_.child_binding_scope(scope, reads);
}
}  // namespace quelt::binder
