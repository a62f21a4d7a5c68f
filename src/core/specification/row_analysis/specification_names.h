// The name tables of one specification and the binders of its other
// declarations, as the derivation binder asks for them while the rows of a
// derived dataset are analysed: declared rows and intermediates from the
// decoded specification, declared names and named entries from its name
// catalog, and the source, window and range binders over the binding
// context. The records those binders make (filters, ranges, windows, child
// scopes) are kept here and named by the handle the binder carries.
#pragma once

#include <cstddef>
#include <memory>
#include <cstdint>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/specification/binder/binder_services.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct Specification;
struct TypingScope;
struct VariableScope;
struct WindowDerivation;
struct BoundWindow;
struct BoundRange;
struct PreparedAggregate;
struct FunctionDefinition;

namespace rows {

// A column of another input that a row reads through the input's implicit
// join: the input, the donor column's position among its columns, and the
// current-row fields its keys match.
struct JoinedRowRead {
  std::string input;
  std::uint64_t column = 0;
  std::vector<std::uint64_t> key_fields;
  friend bool operator==(const JoinedRowRead&, const JoinedRowRead&) = default;
};

// The project's functions and the specification's checked calls, as a
// call met while binding is bound against them. The services keep what
// they read of it.
struct ProjectCallTable {
  std::span<const FunctionDefinition> functions;
  // Each sorted by node: the call's position among the checked calls, and
  // its function's position among `functions`.
  std::span<const std::pair<AstNodeId, std::size_t>> calls_by_node;
  std::span<const std::pair<AstNodeId, std::size_t>> functions_by_node;
};

// A project function call as a row reads it once bound: the slot its
// function is activated at for the run (its position among the called
// functions, in function order), the function's name and declared result,
// and each argument in written order, a literal or the one read of the name
// it was written as (none for a name bound to something other than one
// plain read, which the plan refuses).
struct RowProjectCall {
  struct Argument {
    std::string name;
    std::variant<OwnedCell, binder::BoundRead, std::monostate> source;
  };
  std::uint64_t slot = 0;
  std::string function;
  ColumnType returns = ColumnType::Str;
  std::vector<Argument> arguments;
};

struct SpecificationNameInputs {
  const Specification* specification = nullptr;
  // The catalog the specification's derivations read: its outputs by bare
  // name and the fields of the datasets in scope.
  const TypingScope* catalog = nullptr;
  // The reading row as a range value resolves in it.
  const VariableScope* current_row = nullptr;
  // None: the specification is bound without a project, and a project
  // function call is refused.
  const ProjectCallTable* project_calls = nullptr;
};

class SpecificationNames final : public binder::BinderServices {
 public:
  // The inputs must outlive the services; of the project call table the
  // services keep a copy of what they read.
  explicit SpecificationNames(const SpecificationNameInputs& inputs);
  ~SpecificationNames() override;
  SpecificationNames(const SpecificationNames&) = delete;
  SpecificationNames& operator=(const SpecificationNames&) = delete;

  // ---- the records behind the handles; none for another kind or handle ----
  const binder::BoundFilter* filter(binder::ExternalBinding binding) const;
  const BoundRange* range(binder::ExternalBinding binding) const;
  const BoundWindow* window(binder::ExternalBinding binding) const;
  const RowProjectCall* project_call(binder::ExternalBinding binding) const;
  const std::vector<binder::BoundRead>* child_scope(binder::ExternalBinding binding) const;
  const JoinedRowRead* joined_read(binder::ExternalBinding binding) const;
  // The range behind a handle as the range checks read it: what its value
  // reads (a dataset's column by the dataset's number, a field of the row,
  // a named intermediate by its position among `declared`, or nothing a
  // reader can supply), its `between` path and its value as written.
  std::optional<binder::RangeRead> range_read(
      binder::ExternalBinding binding, std::span<const binder::DeclaredSource> declared) const;

  // ---- BinderServices ----
  bool direct_binding() const override { return false; }
  bool find_declared_row(std::string_view segment) const override;
  binder::DeclaredName lookup_dotted_name(std::string_view name) const override;
  std::optional<std::string> first_declared_prefix() const override;
  // The dataset and field position a declared-name entry of a dataset's
  // field stands for (the inverse of the numbering `lookup_dotted_name`
  // gives); none for an entry that names no dataset field.
  std::optional<std::pair<std::string, std::uint64_t>> dataset_field_of(std::uint64_t entry) const;
  std::expected<binder::DottedResolution, CatalogErrorKind> resolve_dotted_reference(
      const binder::DerivationBindingContext& scope, std::string_view name) override;

  std::expected<binder::BoundDerivation, PlanError> check_row_dependency_phase(
      binder::DerivationBindingContext& scope, std::string_view name,
      std::string_view path) override;

  bool check_row_source_filter(binder::DerivationBindingContext& scope,
                               const binder::SourceExpression& source,
                               std::string_view path) override;
  bool is_single_value_field(const binder::DerivationBindingContext& scope,
                             const binder::SourceExpression& source) const override;
  bool check_row_source_between(binder::DerivationBindingContext& scope,
                                const binder::SourceExpression& source,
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
  std::optional<binder::ExternalBinding> decode_aggregate_node(
      binder::DerivationBindingContext& scope, AstNodeId node) override;
  std::expected<binder::BoundDerivation, PlanError> bind_aggregate(
      binder::DerivationBindingContext& scope, binder::ExternalBinding aggregate) override;
  binder::ExternalBinding child_binding_scope(const binder::DerivationBindingContext& scope,
                                              const std::vector<binder::BoundRead>& reads) override;

 private:
  std::expected<std::optional<binder::ExternalBinding>, PlanError> bind_filter_against(
      binder::DerivationBindingContext& scope, const binder::SourceExpression& source,
      std::string_view dataset, std::span<const binder::ColumnEntry> columns,
      std::string_view path);
  binder::ExternalBinding keep_range(BoundRange range);

  struct ProjectCallSignatures;

  SpecificationNameInputs inputs_;
  // What the project call binding reads of the inputs' call table; none
  // without one.
  std::unique_ptr<const ProjectCallSignatures> project_calls_;
  std::vector<std::unique_ptr<const binder::BoundFilter>> filters_;
  std::vector<std::unique_ptr<const BoundRange>> ranges_;
  std::vector<std::unique_ptr<const WindowDerivation>> windows_;
  std::vector<std::unique_ptr<const BoundWindow>> bound_windows_;
  std::vector<std::vector<binder::BoundRead>> child_scopes_;
  std::vector<std::unique_ptr<const JoinedRowRead>> joined_reads_;
  std::vector<std::unique_ptr<const PreparedAggregate>> aggregates_;
  std::vector<std::unique_ptr<const RowProjectCall>> row_project_calls_;
};

}  // namespace rows
}  // namespace quelt
