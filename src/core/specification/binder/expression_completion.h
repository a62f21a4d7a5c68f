// Closing the binding of an expression: its reads are matched one to one
// with the names it references, and the type checker's findings about it
// become diagnostics in the pass's finding list.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/expression/bound_expression.h"
#include "core/expression/type_finding.h"
#include "core/expression/typing_scopes.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/plan_error.h"

namespace quelt::binder {

struct CompletedExpression {
  std::vector<BoundRead> operands;  // sorted by name
  std::vector<ExternalBinding> bindings;
  std::unique_ptr<BoundExpression> expression;
};

// A SourceColumn read is refused (InvalidSource), then an expression without
// a spec path (EmptyPath), then the one-to-one match of reads and referenced
// names (DuplicateName, UnusedName, MissingName).
// The value type of a column kind (str, int, float, date, datetime); none
// for a kind that has none.
std::optional<ValueType> value_type_of_kind(KindIndex kind);

std::expected<CompletedExpression, SourceNameFailure> finish_bound_expression(
    BoundExpression expression, std::vector<BoundRead> reads);

struct AttachedExpression {
  BoundExpression expression;
  std::vector<BoundRead> operands;  // sorted by name
};
// As above without the read-kind check, keeping the expression inline.
std::expected<AttachedExpression, SourceNameFailure> attach_bound_references(
    BoundExpression expression, std::vector<BoundRead> reads);

// The typing findings of a value expression over the names its reads carry,
// appended as Scalar findings.
void project_numeric_findings(DerivationBindingContext& scope, const BoundExpression& expression,
                              const std::vector<BoundRead>& reads, std::string_view path,
                              std::string_view text);
// The copy of a value expression its derivation keeps: its float NULLIF
// calls are those the kinds of the names it reads, as the numeric findings
// type them, make float.
BoundExpression prepare_value_expression(const DerivationBindingContext& scope,
                                         const BoundExpression& expression,
                                         const std::vector<BoundRead>& reads);
// The typing findings of a predicate over every name of `names`, appended as
// Predicate findings.
void project_predicate_findings(DerivationBindingContext& scope, const BoundExpression& expression,
                                std::span<const std::string> names, std::string_view path,
                                std::string_view text);

// The typing findings of the other drivers as diagnostics; a finding that
// cannot be placed is InvalidDiagnostic.
std::expected<std::vector<Diagnostic>, PlanError> project_relation_findings(
    const BoundExpression& expression, const RelationScope& scope, bool qualified_names,
    std::string_view path, std::string_view text);
std::expected<std::vector<Diagnostic>, PlanError> project_aggregate_findings(
    const BoundExpression& expression, const AggregateScope& scope, bool qualified_names,
    std::string_view path, std::string_view text);
std::expected<std::vector<Diagnostic>, PlanError> project_pair_findings(
    const BoundExpression& expression, const PairScope& scope, bool qualified_names,
    std::string_view path, std::string_view text);
std::expected<std::vector<Diagnostic>, PlanError> project_base_row_findings(
    const BoundExpression& expression, const BaseRowScope& scope, std::string_view path,
    std::string_view text);
std::expected<std::vector<Diagnostic>, PlanError> project_driver_findings(
    const BoundExpression& expression, const TypingScope& scope, bool qualified_names,
    std::string_view path, std::string_view text);

// Diagnostics moved into a finding list under one variant, in order.
void append_scalar_findings(std::vector<FindingCause>& findings,
                            std::vector<Diagnostic> diagnostics);
void append_predicate_findings(std::vector<FindingCause>& findings,
                               std::vector<Diagnostic> diagnostics);
void append_aggregate_findings(std::vector<FindingCause>& findings,
                               std::vector<Diagnostic> diagnostics);
void append_source_findings(std::vector<FindingCause>& findings,
                            std::vector<Diagnostic> diagnostics);

}  // namespace quelt::binder
