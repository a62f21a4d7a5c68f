// One finding of a binding pass. Binders never stop at the first problem of
// a document: each problem is appended to the scope's findings as one of
// these, and the caller turns the list into diagnostics. The alternatives
// are in the order of their codes (the variant index).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/ast/located_path.h"
#include "core/dependency_analysis/column_dependencies.h"
#include "core/diagnostic/diagnostic.h"
#include "core/expression/binding_findings.h"
#include "core/expression/expression_error.h"
#include "core/specification/finding_records.h"

namespace quelt {

struct FindingCause;

namespace finding_cause {
// Typing findings carried as finished diagnostics; the variant says in which
// binding context they arose.
struct Odm {
  Diagnostic diagnostic;
  friend bool operator==(const Odm&, const Odm&) = default;
};
struct AggregateDiagnostic {
  Diagnostic diagnostic;
  friend bool operator==(const AggregateDiagnostic&, const AggregateDiagnostic&) = default;
};
struct Scalar {
  Diagnostic diagnostic;
  friend bool operator==(const Scalar&, const Scalar&) = default;
};
struct Predicate {
  Diagnostic diagnostic;
  friend bool operator==(const Predicate&, const Predicate&) = default;
};
struct ProjectFunction {
  FunctionFinding finding;
  friend bool operator==(const ProjectFunction&, const ProjectFunction&) = default;
};
struct Source {
  SourceFinding finding;
  friend bool operator==(const Source&, const Source&) = default;
};
struct Window {
  WindowFinding finding;
  friend bool operator==(const Window&, const Window&) = default;
};
struct Lookup {
  LookupFinding finding;
  friend bool operator==(const Lookup&, const Lookup&) = default;
};
// A row filter reads a name that is available only after row construction.
struct RowFilterPhase {
  std::string path;
  std::string identifier;
  std::string row;
  bool grouped = false;
  bool qualified = false;
  friend bool operator==(const RowFilterPhase&, const RowFilterPhase&) = default;
};
struct QualifiedReference {
  std::string path;
  std::string name;
  std::optional<std::string> row;
  ReferenceFinding finding;
  friend bool operator==(const QualifiedReference&, const QualifiedReference&) = default;
};
struct Aggregate {
  std::string path;
  std::string expression;
  ExpressionError error;
  std::optional<NodeSourcePosition> place{};
  friend bool operator==(const Aggregate&, const Aggregate&) = default;
};
struct AggregateScope {
  std::string path;
  std::string expression;
  std::optional<std::string> relation;
  std::string driver;
  friend bool operator==(const AggregateScope&, const AggregateScope&) = default;
};
struct AggregateGroupScope {
  std::string path;
  std::string expression;
  std::string relation;
  friend bool operator==(const AggregateGroupScope&, const AggregateGroupScope&) = default;
};
struct QualifiedNumericReference {
  std::string path;
  std::string expression;
  std::string identifier;
  friend bool operator==(const QualifiedNumericReference&,
                         const QualifiedNumericReference&) = default;
};
struct Numeric {
  std::string path;
  std::string expression;
  ExpressionPolicyViolation error;
  std::optional<NodeSourcePosition> place{};
  friend bool operator==(const Numeric&, const Numeric&) = default;
};
struct UnknownReference {
  std::string path;
  std::string name;
  friend bool operator==(const UnknownReference&, const UnknownReference&) = default;
};
struct OutputReference {
  std::string path;
  std::string name;
  std::optional<std::string> row;
  OutputReferenceFinding finding;
  friend bool operator==(const OutputReference&, const OutputReference&) = default;
};
// The dependency findings of one analysis, by positions among `columns`
// (the catalogued names) and `paths` (the derivation path of each, or
// empty).
struct Dependencies {
  std::vector<std::string> columns;
  std::vector<std::string> paths;
  std::vector<ColumnDependencyFinding> diagnostics;
  friend bool operator==(const Dependencies&, const Dependencies&) = default;
};
// A finding held back by name resolution; it may wrap another Withheld.
// Copies are deep.
struct Withheld {
  std::unique_ptr<FindingCause> cause;

  explicit Withheld(FindingCause inner);
  Withheld(const Withheld& other);
  Withheld(Withheld&&) noexcept;
  Withheld& operator=(const Withheld& other);
  Withheld& operator=(Withheld&&) noexcept;
  ~Withheld();
  friend bool operator==(const Withheld&, const Withheld&);
};
}  // namespace finding_cause

// The special members, the comparison and one converting constructor per
// alternative are defined out of line, so that a translation unit that makes,
// copies or compares findings does not instantiate the variant's members
// (nor resolve its converting constructor template) over every alternative.
struct FindingCause
    : std::variant<finding_cause::Odm, finding_cause::AggregateDiagnostic, finding_cause::Scalar,
                   finding_cause::Predicate, finding_cause::ProjectFunction,
                   finding_cause::Source, finding_cause::Window, finding_cause::Lookup,
                   finding_cause::RowFilterPhase, finding_cause::QualifiedReference,
                   finding_cause::Aggregate, finding_cause::AggregateScope,
                   finding_cause::AggregateGroupScope, finding_cause::QualifiedNumericReference,
                   finding_cause::Numeric, finding_cause::UnknownReference,
                   finding_cause::OutputReference, finding_cause::Dependencies,
                   finding_cause::Withheld> {
  FindingCause();
  FindingCause(finding_cause::Odm cause);
  FindingCause(finding_cause::AggregateDiagnostic cause);
  FindingCause(finding_cause::Scalar cause);
  FindingCause(finding_cause::Predicate cause);
  FindingCause(finding_cause::ProjectFunction cause);
  FindingCause(finding_cause::Source cause);
  FindingCause(finding_cause::Window cause);
  FindingCause(finding_cause::Lookup cause);
  FindingCause(finding_cause::RowFilterPhase cause);
  FindingCause(finding_cause::QualifiedReference cause);
  FindingCause(finding_cause::Aggregate cause);
  FindingCause(finding_cause::AggregateScope cause);
  FindingCause(finding_cause::AggregateGroupScope cause);
  FindingCause(finding_cause::QualifiedNumericReference cause);
  FindingCause(finding_cause::Numeric cause);
  FindingCause(finding_cause::UnknownReference cause);
  FindingCause(finding_cause::OutputReference cause);
  FindingCause(finding_cause::Dependencies cause);
  FindingCause(finding_cause::Withheld cause);
  FindingCause(const FindingCause&);
  FindingCause(FindingCause&&) noexcept;
  FindingCause& operator=(const FindingCause&);
  FindingCause& operator=(FindingCause&&) noexcept;
  ~FindingCause();
  friend bool operator==(const FindingCause&, const FindingCause&);
};

// The finding wrapped as Withheld. Use this rather than constructing
// Withheld from a Withheld, which copies instead of nesting.
FindingCause withheld_finding(FindingCause inner);

// 'Scalar(Diagnostic { … })', 'UnknownReference { path: "p", name: "X" }',
// 'Withheld(Withheld(Scalar(…)))'.
std::string record_text(const FindingCause& cause);

}  // namespace quelt

// The number of alternatives, as for the variant itself.
template <>
struct std::variant_size<quelt::FindingCause> : std::variant_size<quelt::FindingCause::variant> {};
