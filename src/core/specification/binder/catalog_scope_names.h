// The binder's services for derivations bound over a catalog of their own
// (a derived intermediate's columns, a pair record): the name tables answer
// from that catalog (a bare name is one of its columns, readable only at a
// visible position; no output column and no row template is in scope), and
// every other service is the dataset's own.
#pragma once

#include <cstdint>
#include <span>

#include "core/specification/binder/binder_services.h"

namespace quelt {
// A declaration is enough here because the class holds the catalog by reference; the source file
// includes the full type before it reads bare_names.
struct TypingScope;
}  // namespace quelt

namespace quelt::binder {

// A forwarding wrapper that owns nothing: it borrows the inner services, the catalog and the list
// of visible positions. Four name questions are answered here, three of them with constants, and
// the other overrides are passed to inner_. Since a binding context reaches its services through
// names(), the wrapper takes effect only for contexts whose names() returns it.
class CatalogScopeNames final : public BinderServices {
 public:
  // Nothing is copied, so the inner services, the catalog and the array behind the span must all
  // outlive this object. A vector built as a temporary for the last argument would be gone after
  // the constructing statement, leaving the span dangling.
  CatalogScopeNames(BinderServices& inner, const TypingScope& catalog,
                    std::span<const std::uint64_t> visible)
      : inner_(inner), catalog_(catalog), visible_(visible) {}

  // Fixed whatever inner_ would answer, so a wrapper around directly binding services still
  // reports that it does not bind directly.
  bool direct_binding() const override { return false; }
  // The name is ignored: even a row that the inner services declare is reported as not declared
  // while this wrapper is in use.
  bool find_declared_row(std::string_view) const override { return false; }
  // Visibility is checked by a linear scan of the visible positions on each lookup that finds the
  // name. An empty span therefore hides every column of the catalog, rather than meaning that
  // there is no restriction.
  DeclaredName lookup_dotted_name(std::string_view name) const override;
  // Consistent with find_declared_row: as no row is declared here, there is no prefix to offer
  // either.
  std::optional<std::string> first_declared_prefix() const override { return std::nullopt; }

  // From here down the overrides forward to inner_. If a service is to respect the catalog or the
  // visible positions, its body must change in the source file, since nothing on the forwarding
  // path applies them.
  std::expected<DottedResolution, CatalogErrorKind> resolve_dotted_reference(
      const DerivationBindingContext& scope, std::string_view name) override;
  std::expected<BoundDerivation, PlanError> bind_qualified_input_read(
      DerivationBindingContext& scope, std::string_view name, std::string_view path,
      const std::optional<std::vector<std::string>>& keys) override;
  std::expected<BoundDerivation, PlanError> check_row_dependency_phase(
      DerivationBindingContext& scope, std::string_view name,
      std::string_view path) override;
  std::optional<SourceExpression> decode_sourced_node(const AstTree& tree,
                                                              AstNodeId node) override;
  std::expected<BoundDerivation, PlanError> bind_source_expression(
      DerivationBindingContext& scope, const SourceExpression& source,
      std::uint64_t owner, std::string_view path) override;
  bool check_row_source_filter(DerivationBindingContext& scope,
                               const SourceExpression& source,
                               std::string_view path) override;
  // One of the const services: inner_ is a reference, so constness of this wrapper would not by
  // itself stop a call that changes the inner object.
  bool is_single_value_field(const DerivationBindingContext& scope,
                             const SourceExpression& source) const override;
  bool check_row_source_between(DerivationBindingContext& scope,
                                const SourceExpression& source,
                                std::string_view path) override;
  bool check_row_source_require_match(DerivationBindingContext& scope,
                                      const SourceExpression& source,
                                      std::string_view path) override;
  std::expected<std::optional<ExternalBinding>, PlanError> bind_source_dataset_filter(
      DerivationBindingContext& scope, const SourceExpression& source,
      std::string_view path) override;
  std::expected<std::optional<ExternalBinding>, PlanError> bind_source_lookup_filter(
      DerivationBindingContext& scope, const SourceExpression& source,
      const std::vector<EntryColumn>& columns, std::string_view path) override;
  std::optional<ExternalBinding> bind_source_range(DerivationBindingContext& scope,
                                                           const SourceExpression& source,
                                                           std::size_t intermediate) override;
  std::expected<std::optional<ExternalBinding>, PlanError> bind_joined_range(
      DerivationBindingContext& scope, const SourceBinding& binding,
      std::span<const ColumnEntry> input_columns) override;
  BoundDerivation finish_source_reference(DerivationBindingContext& scope,
                                                  const SourceExpression& source,
                                                  BoundDerivation bound) override;
  std::optional<std::size_t> find_intermediate(std::string_view name) const override;
  std::vector<EntryColumn> intermediate_columns(std::size_t intermediate) const override;
  std::optional<std::vector<EntryColumn>> named_entry_columns(
      std::string_view name) const override;
  // Takes the derivation by reference, unlike finish_source_reference, so the caller keeps
  // ownership and may go on using it.
  std::optional<std::size_t> intermediate_of_reference(
      const BoundDerivation& bound) const override;
  std::expected<RangeDriver, PlanError> bind_intermediate_range_driver(
      DerivationBindingContext& scope, const SourceExpression& source,
      std::size_t intermediate) override;
  BoundDerivation assemble_lookup_source(const SourceExpression& source,
                                                 ExternalBinding driver,
                                                 std::optional<ExternalBinding> filter,
                                                 std::size_t intermediate) override;
  ProjectCallOutcome bind_project_call(DerivationBindingContext& scope,
                                               const ast::FunctionNode& call,
                                               ProjectCallMode mode) override;
  std::expected<std::vector<FindingCause>, PlanError> convert_function_findings(
      std::vector<FunctionFinding> findings, const ast::FunctionNode& call,
      const DerivationBindingContext& scope) override;
  std::optional<ExternalBinding> bind_window_function(const AstTree& tree,
                                                              AstNodeId node) override;
  std::expected<void, PlanError> check_window_binding(DerivationBindingContext& scope,
                                                      ExternalBinding window) override;
  std::expected<BoundDerivation, PlanError> bind_window_node(
      DerivationBindingContext& scope, ExternalBinding window) override;
  std::optional<ExternalBinding> decode_aggregate_node(
      const DerivationBindingContext& scope, AstNodeId node) override;
  std::expected<BoundDerivation, PlanError> bind_aggregate(
      DerivationBindingContext& scope, ExternalBinding aggregate) override;
  ExternalBinding child_binding_scope(const DerivationBindingContext& scope,
                                              const std::vector<BoundRead>& reads) override;

 private:
  // Held as a non-const reference because many forwarded services are non-const members. A
  // reference member also means that the wrapper cannot be reassigned to other services.
  BinderServices& inner_;
  // Read at each lookup and not cached, so changes to the catalog show up in later lookups.
  const TypingScope& catalog_;
  // Catalog positions, compared by value with the position stored for a name; their order does not
  // affect the answer.
  std::span<const std::uint64_t> visible_;
};

}  // namespace quelt::binder
