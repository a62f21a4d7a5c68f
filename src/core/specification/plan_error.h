// The typed errors the core passes between its binding, planning and
// ordering passes before they become diagnostics or internal failures:
// PlanError with its small enumerations, DependencyError, the problems of a
// column-dependency check, ColumnNameError and InvalidNumber. Each has a
// text form (see record_text.h).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/column_table/column_name_error.h"
#include "core/dependency_analysis/dependency_order.h"
#include "core/diagnostic/diagnostic.h"
#include "core/expression/expression_error.h"
#include "core/plan/plan_records.h"

namespace quelt {

// A finding of the binder (finding_cause.h); an invalid plan holds them.
struct FindingCause;

enum class SourceNameFailure : std::uint8_t {
  EmptyPath,
  DuplicateName,
  MissingName,
  UnusedName,
  UnavailableColumn,
  InvalidSource,
};

enum class CatalogErrorKind : std::uint8_t {
  EmptyName,
  DuplicateOutput,
  DuplicateDataset,
  DuplicateField,
  InvalidAvailableOutput,
  InvalidCandidateDataset,
  QualifiedOutputQuery,
  BareQualifiedQuery,
};

enum class PlanInvalidity : std::uint8_t {
  InvalidColumns,
  InvalidSource,
  InvalidWindow,
  InvalidIntermediate,
  InvalidFunction,
};

namespace dependency_policy_error {
struct Graph {
  InvalidDependency dependency;
  friend bool operator==(const Graph&, const Graph&) = default;
};
struct InvalidKey {
  std::string key;
  friend bool operator==(const InvalidKey&, const InvalidKey&) = default;
};
struct DuplicateKey {
  std::string key;
  friend bool operator==(const DuplicateKey&, const DuplicateKey&) = default;
};
}  // namespace dependency_policy_error

using DependencyPolicyError =
    std::variant<dependency_policy_error::Graph, dependency_policy_error::InvalidKey,
                 dependency_policy_error::DuplicateKey>;

namespace plan_error {
struct Internal {
  friend bool operator==(const Internal&, const Internal&) = default;
};
struct InvalidDiagnostic {
  friend bool operator==(const InvalidDiagnostic&, const InvalidDiagnostic&) = default;
};
struct SourceCount {
  friend bool operator==(const SourceCount&, const SourceCount&) = default;
};
struct ExpressionPolicy {
  ExpressionPolicyViolation violation;
  friend bool operator==(const ExpressionPolicy&, const ExpressionPolicy&) = default;
};
struct InvalidPredicateBinding {
  SourceNameFailure failure{};
  friend bool operator==(const InvalidPredicateBinding&, const InvalidPredicateBinding&) = default;
};
struct Invalid {
  std::vector<FindingCause> findings;
  friend bool operator==(const Invalid&, const Invalid&) = default;
};
struct Catalog {
  CatalogErrorKind kind{};
  friend bool operator==(const Catalog&, const Catalog&) = default;
};
struct DependencyPolicy {
  DependencyPolicyError error;
  friend bool operator==(const DependencyPolicy&, const DependencyPolicy&) = default;
};
struct InvalidNumericBinding {
  SourceNameFailure failure{};
  friend bool operator==(const InvalidNumericBinding&, const InvalidNumericBinding&) = default;
};
struct InvalidPlan {
  PlanInvalidity reason{};
  friend bool operator==(const InvalidPlan&, const InvalidPlan&) = default;
};
struct Resolution {
  ResolutionError error;
  friend bool operator==(const Resolution&, const Resolution&) = default;
};
}  // namespace plan_error

// The special members and the comparison are defined out of line, so that a
// translation unit that copies or compares errors does not instantiate them
// over every alternative.
struct PlanError
    : std::variant<plan_error::Internal, plan_error::InvalidDiagnostic, plan_error::SourceCount,
                   plan_error::ExpressionPolicy, plan_error::InvalidPredicateBinding,
                   plan_error::Invalid, plan_error::Catalog, plan_error::DependencyPolicy,
                   plan_error::InvalidNumericBinding, plan_error::InvalidPlan,
                   plan_error::Resolution> {
  using variant::variant;
  using variant::operator=;
  PlanError();
  PlanError(const PlanError&);
  PlanError(PlanError&&) noexcept;
  PlanError& operator=(const PlanError&);
  PlanError& operator=(PlanError&&) noexcept;
  ~PlanError();
  friend bool operator==(const PlanError&, const PlanError&);
};

namespace column_dependency_problem {
struct Cycle {
  std::vector<std::string> columns;     // in cycle order
  std::vector<std::string> spec_paths;  // rendered paths of the cycle's members
  friend bool operator==(const Cycle&, const Cycle&) = default;
};
struct UnknownDependency {
  std::string column;
  std::string dependency;
  friend bool operator==(const UnknownDependency&, const UnknownDependency&) = default;
};
}  // namespace column_dependency_problem

using ColumnDependencyProblem =
    std::variant<column_dependency_problem::Cycle, column_dependency_problem::UnknownDependency>;

// A text that is no canonical integer token.
struct InvalidNumber {
  friend bool operator==(const InvalidNumber&, const InvalidNumber&) = default;
};

// One diagnostic per problem, in order: ColumnDependencyCycle with context
// {"cycle": the column names} at the problem's spec paths, or
// InheritanceUnknownDependency with {"column", "dependency"} at
// 'columns.<column>.derivation' (the name inserted unchanged).
std::vector<Diagnostic> column_dependency_diagnostics(
    const std::vector<ColumnDependencyProblem>& problems);

std::string record_text(SourceNameFailure failure);
std::string record_text(CatalogErrorKind kind);
std::string record_text(PlanInvalidity invalidity);
std::string record_text(const InvalidDependency& dependency);
std::string record_text(const DependencyPolicyError& error);
std::string record_text(const PlanError& error);
std::string record_text(const ColumnDependencyProblem& problem);
std::string record_text(const ColumnNameError& error);
std::string record_text(const InvalidNumber& error);

}  // namespace quelt

// The number of alternatives, as for the variant itself.
template <>
struct std::variant_size<quelt::PlanError> : std::variant_size<quelt::PlanError::variant> {};
