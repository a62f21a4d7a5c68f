// What the derivation binder asks of the name tables and of the binders of
// other declarations (scope and visibility, source options, calls, windows, aggregates, project calls). One entry per service;
// the owners of those services implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/ast_fwd.h"
#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/diagnostic/diagnostic.h"
#include "core/expression/binding_findings.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/binder/source_lowering.h"
#include "core/specification/binder/source_reads.h"
#include "core/specification/finding_records.h"
#include "core/specification/plan_error.h"

namespace quelt::binder {

// The output-column check of a bare name: none to go on, or the reason the
// name may not be read here.
using OutputCheck = std::optional<OutputReferenceFinding>;

namespace declared_name {
struct NotFound {};
struct Column {
  std::uint64_t position = 0;
};
struct Entry {
  std::uint64_t entry = 0;
};
}  // namespace declared_name
using DeclaredName =
    std::variant<declared_name::NotFound, declared_name::Column, declared_name::Entry>;

// A dotted reference: the problems met (none when it may be read) and the
// bound reference.
struct DottedResolution {
  std::vector<ReferenceFinding> problems;
  BoundDerivation bound;
};

enum class ProjectCallMode : std::uint8_t { Row, ColumnNamed, ColumnPlain };
namespace project_call {
struct Bound {
  ExternalBinding call;
  std::vector<std::uint64_t> reads;
};
struct Findings {
  std::vector<FunctionFinding> findings;
};
struct CatalogFailure {
  CatalogErrorKind kind{};
};
struct Refused {};
}  // namespace project_call
using ProjectCallOutcome = std::variant<project_call::Bound, project_call::Findings,
                                        project_call::CatalogFailure, project_call::Refused>;

// A column of a named entry or an intermediate.
struct EntryColumn {
  std::uint64_t position = 0;
  std::string name;
  KindIndex kind = kUnknownKind;
};

// Nothing bound (findings appended), or the range driver.
using RangeDriver = std::optional<ExternalBinding>;

class BinderServices {
 public:
  virtual ~BinderServices() = default;

  // ---- name tables ----
  // When set, row scopes bind every name directly.
  virtual bool direct_binding() const = 0;
  virtual bool find_declared_row(std::string_view segment) const = 0;
  virtual DeclaredName lookup_dotted_name(std::string_view name) const = 0;
  virtual std::optional<std::string> first_declared_prefix() const = 0;
  virtual std::expected<DottedResolution, CatalogErrorKind> resolve_dotted_reference(
      const DerivationBindingContext& scope, std::string_view name) = 0;

  // ---- names read through other declarations ----
  virtual std::expected<BoundDerivation, PlanError> check_row_dependency_phase(
      DerivationBindingContext& scope, std::string_view name, std::string_view path) = 0;

  // ---- source expressions ----
  virtual bool check_row_source_filter(DerivationBindingContext& scope, const SourceExpression& source,
                                       std::string_view path) = 0;
  virtual bool is_single_value_field(const DerivationBindingContext& scope,
                                     const SourceExpression& source) const = 0;
  virtual bool check_row_source_between(DerivationBindingContext& scope, const SourceExpression& source,
                                        std::string_view path) = 0;
  virtual bool check_row_source_require_match(DerivationBindingContext& scope, const SourceExpression& source,
                                              std::string_view path) = 0;
  virtual std::expected<std::optional<ExternalBinding>, PlanError> bind_source_dataset_filter(
      DerivationBindingContext& scope, const SourceExpression& source, std::string_view path) = 0;
  virtual std::expected<std::optional<ExternalBinding>, PlanError> bind_source_lookup_filter(
      DerivationBindingContext& scope, const SourceExpression& source, const std::vector<EntryColumn>& columns,
      std::string_view path) = 0;
  // The `between` of a read through a named intermediate: the range's
  // record, or none when none is declared or it failed (findings appended).
  virtual std::expected<std::optional<ExternalBinding>, PlanError> bind_source_range(
      DerivationBindingContext& scope, const SourceExpression& source,
      std::size_t intermediate) = 0;
  // The `between` of a source expression read through an implicit join,
  // against the joined input's columns: the range's record, or none when it
  // failed (findings appended).
  virtual std::expected<std::optional<ExternalBinding>, PlanError> bind_joined_range(
      DerivationBindingContext& scope, const SourceBinding& binding,
      std::span<const ColumnEntry> input_columns) = 0;
  virtual BoundDerivation finish_source_reference(DerivationBindingContext& scope,
                                                  const SourceExpression& source,
                                                  BoundDerivation bound) = 0;
  // The named intermediate of that name, by its position in the name table.
  virtual std::optional<std::size_t> find_intermediate(std::string_view name) const = 0;
  virtual std::vector<EntryColumn> intermediate_columns(std::size_t intermediate) const = 0;
  // The columns of the named entry, sorted by position; none without one.
  virtual std::optional<std::vector<EntryColumn>> named_entry_columns(
      std::string_view name) const = 0;
  // The intermediate a column bound through a dotted reference belongs to.
  virtual std::optional<std::size_t> intermediate_of_reference(
      const BoundDerivation& bound) const = 0;
  virtual std::expected<RangeDriver, PlanError> bind_intermediate_range_driver(
      DerivationBindingContext& scope, const SourceExpression& source, std::size_t intermediate) = 0;
  // The lookup source assembled from its range driver, filter and
  // intermediate, with the node's `absent` answer.
  virtual BoundDerivation assemble_lookup_source(const SourceExpression& source,
                                                 ExternalBinding driver,
                                                 std::optional<ExternalBinding> filter,
                                                 std::size_t intermediate) = 0;

  // ---- project function calls ----
  virtual ProjectCallOutcome bind_project_call(DerivationBindingContext& scope, const ast::FunctionNode& call,
                                               ProjectCallMode mode) = 0;
  virtual std::expected<std::vector<FindingCause>, PlanError> convert_function_findings(
      std::vector<FunctionFinding> findings, const ast::FunctionNode& call,
      const DerivationBindingContext& scope) = 0;

  // ---- windows, aggregates ----
  virtual std::optional<ExternalBinding> bind_window_function(const AstTree& tree,
                                                              AstNodeId node) = 0;
  virtual std::expected<void, PlanError> check_window_binding(DerivationBindingContext& scope,
                                                              ExternalBinding window) = 0;
  virtual std::expected<BoundDerivation, PlanError> bind_window_node(DerivationBindingContext& scope,
                                                                     ExternalBinding window) = 0;
  virtual std::optional<ExternalBinding> decode_aggregate_node(DerivationBindingContext& scope,
                                                               AstNodeId node) = 0;
  virtual std::expected<BoundDerivation, PlanError> bind_aggregate(DerivationBindingContext& scope,
                                                                   ExternalBinding aggregate) = 0;
  virtual ExternalBinding child_binding_scope(const DerivationBindingContext& scope,
                                              const std::vector<BoundRead>& reads) = 0;
};

}  // namespace quelt::binder
