// A stand-in for the name tables and the binders of other declarations that
// the derivation binder reaches through BinderServices, and a builder of the
// binding scopes tests bind in.
//
//   BindingContextBuilder b;
//   b.input("DM", {{"AGE", 1}}).names().column("AGE", 3);
//   binder::DerivationBindingContext scope = b.column_scope(specification.tree);
//
// Name tables are plain maps filled by the test; the other binders answer
// an External binding of their kind and log their calls, so that a test sees
// what was delegated and in which order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/expression/typing_scope.h"
#include "core/specification/binder/binder_services.h"
#include "core/specification/finding_cause.h"
#include "support/finding_details.h"

namespace quelt::testing {

class FakeBinderServices : public binder::BinderServices {
 public:
  // ---- what the tables answer ----
  FakeBinderServices& column(std::string name, std::uint64_t position) {
    declared[std::move(name)] = binder::declared_name::Column{position};
    return *this;
  }
  FakeBinderServices& entry(std::string name, std::uint64_t entry) {
    declared[std::move(name)] = binder::declared_name::Entry{entry};
    return *this;
  }

  std::map<std::string, binder::DeclaredName, std::less<>> declared;
  std::map<std::string, CatalogErrorKind, std::less<>> catalog_failures;
  std::set<std::string, std::less<>> rows;
  std::set<std::string, std::less<>> intermediates;
  std::optional<std::string> declared_prefix;
  bool direct = false;
  // Dotted references and the problems each meets (none when unlisted).
  std::map<std::string, std::vector<ReferenceFinding>, std::less<>> dotted_problems;
  std::optional<binder::ProjectCallOutcome> project_outcome;
  std::optional<FindingCause> window_check_finding;
  // When set, the row dependency check records it and binds nothing.
  std::optional<FindingCause> row_read_finding;
  // Declared columns that are read through a named intermediate: column
  // position to the intermediate's position.
  std::map<std::uint64_t, std::size_t> intermediate_reads;
  bool single_value = false;
  // What bind_joined_range answers: a Range binding, or a failure reported
  // at the between's path.
  bool range_fails = false;
  bool filter_refused = false;

  // Calls of the delegated binders, by name, in order.
  std::vector<std::string> log;

  // ---- BinderServices ----
  bool direct_binding() const override { return direct; }
  bool find_declared_row(std::string_view segment) const override { return rows.contains(segment); }
  binder::DeclaredName lookup_dotted_name(std::string_view name) const override;
  std::optional<std::string> first_declared_prefix() const override { return declared_prefix; }
  std::expected<binder::DottedResolution, CatalogErrorKind> resolve_dotted_reference(
      const binder::DerivationBindingContext& scope, std::string_view name) override;

  std::expected<binder::BoundDerivation, PlanError> check_row_dependency_phase(
      binder::DerivationBindingContext& scope, std::string_view name, std::string_view path) override;

  bool check_row_source_filter(binder::DerivationBindingContext& scope, const binder::SourceExpression& source,
                               std::string_view path) override;
  bool is_single_value_field(const binder::DerivationBindingContext&,
                             const binder::SourceExpression&) const override {
    return single_value;
  }
  bool check_row_source_between(binder::DerivationBindingContext& scope, const binder::SourceExpression& source,
                                std::string_view path) override;
  bool check_row_source_require_match(binder::DerivationBindingContext& scope,
                                      const binder::SourceExpression& source,
                                      std::string_view path) override;
  std::expected<std::optional<binder::ExternalBinding>, PlanError> bind_source_dataset_filter(
      binder::DerivationBindingContext& scope, const binder::SourceExpression& source,
      std::string_view path) override;
  std::expected<std::optional<binder::ExternalBinding>, PlanError> bind_source_lookup_filter(
      binder::DerivationBindingContext& scope, const binder::SourceExpression& source,
      const std::vector<binder::EntryColumn>& columns, std::string_view path) override;
  std::expected<std::optional<binder::ExternalBinding>, PlanError> bind_source_range(
      binder::DerivationBindingContext& scope, const binder::SourceExpression& source,
      std::size_t intermediate) override;
  std::expected<std::optional<binder::ExternalBinding>, PlanError> bind_joined_range(
      binder::DerivationBindingContext& scope, const binder::SourceBinding& binding,
      std::span<const binder::ColumnEntry> input_columns) override;
  binder::BoundDerivation finish_source_reference(binder::DerivationBindingContext& scope,
                                                  const binder::SourceExpression& source,
                                                  binder::BoundDerivation bound) override;
  std::optional<std::size_t> find_intermediate(std::string_view name) const override;
  std::vector<binder::EntryColumn> intermediate_columns(std::size_t intermediate) const override;
  std::optional<std::vector<binder::EntryColumn>> named_entry_columns(
      std::string_view name) const override;
  std::optional<std::size_t> intermediate_of_reference(
      const binder::BoundDerivation& bound) const override;
  std::expected<binder::RangeDriver, PlanError> bind_intermediate_range_driver(
      binder::DerivationBindingContext& scope, const binder::SourceExpression& source,
      std::size_t intermediate) override;
  binder::BoundDerivation assemble_lookup_source(const binder::SourceExpression& source,
                                                 binder::ExternalBinding driver,
                                                 std::optional<binder::ExternalBinding> filter,
                                                 std::size_t intermediate) override;

  binder::ProjectCallOutcome bind_project_call(binder::DerivationBindingContext& scope,
                                               const ast::FunctionNode& call,
                                               binder::ProjectCallMode mode) override;
  std::expected<std::vector<FindingCause>, PlanError> convert_function_findings(
      std::vector<FunctionFinding> findings, const ast::FunctionNode& call,
      const binder::DerivationBindingContext& scope) override;

  std::optional<binder::ExternalBinding> bind_window_function(const AstTree& tree,
                                                              AstNodeId node) override;
  std::expected<void, PlanError> check_window_binding(binder::DerivationBindingContext& scope,
                                                      binder::ExternalBinding window) override;
  std::expected<binder::BoundDerivation, PlanError> bind_window_node(
      binder::DerivationBindingContext& scope, binder::ExternalBinding window) override;
  std::optional<binder::ExternalBinding> decode_aggregate_node(binder::DerivationBindingContext& scope,
                                                               AstNodeId node) override;
  std::expected<binder::BoundDerivation, PlanError> bind_aggregate(
      binder::DerivationBindingContext& scope, binder::ExternalBinding aggregate) override;
  binder::ExternalBinding child_binding_scope(const binder::DerivationBindingContext& scope,
                                              const std::vector<binder::BoundRead>& reads) override;
};

// Binding scopes over a FakeBinderServices the builder owns; the builder
// must outlive the scopes it builds.
class BindingContextBuilder {
 public:
  FakeBinderServices& names() { return services_; }

  // A declared input, and the declared source that reads it.
  BindingContextBuilder& input(std::string name, std::vector<binder::ColumnEntry> columns);
  // A declared source of its own columns under its own name.
  BindingContextBuilder& source(std::string name, std::vector<binder::ColumnEntry> columns,
                              binder::SourceBase kind = binder::SourceBase::Named);
  BindingContextBuilder& source_entry(std::string name, binder::BoundSource entry,
                                    std::uint8_t code = 0);
  // A declared input no source reads (read through its implicit join).
  BindingContextBuilder& join_input(std::string name, std::vector<binder::ColumnEntry> columns,
                                    std::optional<std::vector<std::string>> keys);
  BindingContextBuilder& input_keys(std::string name, std::optional<std::vector<std::string>> keys);
  BindingContextBuilder& override_record(std::string source, binder::DatasetColumnKinds record);
  // Narrows the visible columns of the last source of that name.
  BindingContextBuilder& project(std::string_view source, std::vector<std::size_t> positions);
  // Makes the last source of that name a lookup reading these fields of the
  // current row.
  BindingContextBuilder& row_field_reads(std::string_view source, std::vector<std::uint64_t> fields);
  // A name of the typing scope with its column kind (5: no declared type);
  // a dotted name is a column of its qualifier's entry.
  BindingContextBuilder& type(std::string name, binder::KindIndex kind);
  TypingScope& typing() { return typing_; }
  BindingContextBuilder& driver(std::string name, binder::DriverContext context = {});

  binder::DerivationBindingContext column_scope(const AstTree& tree);
  // A row scope with a current name when one is given.
  binder::DerivationBindingContext row_scope(const AstTree& tree, std::optional<std::string> current = {});

 private:
  binder::DerivationBindingContext base(const AstTree& tree);

  FakeBinderServices services_;
  TypingScope typing_;
  std::vector<binder::DeclaredSource> sources_;
  std::vector<binder::BoundSource> entries_;
  std::vector<binder::InputEntry> inputs_;
  std::vector<binder::InputDeclaration> declarations_;
  binder::ColumnKindTable overrides_;
  std::string driver_;
  binder::DriverContext context_{};
};

}  // namespace quelt::testing
