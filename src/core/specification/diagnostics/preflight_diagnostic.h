// The diagnostics of the declaration checks run before data is read. A
// finding holds only the names and texts its check saw; the projection
// gives it its kind, spec paths and context, so that every caller reports a
// fault the same way. Spec paths are assembled from fixed pieces and the
// names as written, without quoting.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/expression/binding_findings.h"
#include "core/specification/diagnostics/output_targets.h"

namespace quelt {

struct CodelistBindingFinding;

namespace preflight_finding {
// An integer literal outside the signed 64-bit range, as its canonical
// decimal text.
struct LiteralIntegerOverflow {
  std::string path;
  std::string literal;
  friend bool operator==(const LiteralIntegerOverflow&, const LiteralIntegerOverflow&) = default;
};
// An input-source problem already converted.
struct SourceProblem {
  Diagnostic diagnostic;
  friend bool operator==(const SourceProblem&, const SourceProblem&) = default;
};
// A diagnostic a check built itself.
struct Reported {
  Diagnostic diagnostic;
  friend bool operator==(const Reported&, const Reported&) = default;
};
struct OutputTarget {
  OutputTargetProblem problem;
  friend bool operator==(const OutputTarget&, const OutputTarget&) = default;
};
struct FunctionCall {
  FunctionFinding finding;
  friend bool operator==(const FunctionCall&, const FunctionCall&) = default;
};
// The finding stays with the terminology check that raised it.
struct CodelistBinding {
  std::shared_ptr<const CodelistBindingFinding> finding;
  friend bool operator==(const CodelistBinding&, const CodelistBinding&) = default;
};
// A row derivation reads a column that exists only after row construction.
struct RowDependencyPhase {
  std::string path;
  std::string identifier;
  std::string row;
  friend bool operator==(const RowDependencyPhase&, const RowDependencyPhase&) = default;
};
struct UndeclaredRowColumn {
  std::string row_path;
  std::string column;
  friend bool operator==(const UndeclaredRowColumn&, const UndeclaredRowColumn&) = default;
};
// A column whose default derivation is not row-local is also derived by
// rows; `not_row_local` names the operation.
struct DuplicateRowDefault {
  std::string column;
  std::vector<std::string> rows;
  std::string not_row_local;
  friend bool operator==(const DuplicateRowDefault&, const DuplicateRowDefault&) = default;
};
struct MissingRowDerivation {
  std::string column;
  std::vector<std::string> rows;
  friend bool operator==(const MissingRowDerivation&, const MissingRowDerivation&) = default;
};
// A root filter declared together with rows.
struct ConflictingRowConstruction {
  std::vector<std::string> rows;
  friend bool operator==(const ConflictingRowConstruction&,
                         const ConflictingRowConstruction&) = default;
};
struct InvalidGroup {
  std::string row_path;
  std::string row;
  std::vector<std::string> group_by;
  friend bool operator==(const InvalidGroup&, const InvalidGroup&) = default;
};
struct GroupReference {
  std::string row_path;
  std::string row;
  std::string identifier;
  std::string dataset;
  friend bool operator==(const GroupReference&, const GroupReference&) = default;
};
struct RowDriverUnavailable {
  std::string row_path;
  std::string row;
  std::optional<std::string> dataset;
  friend bool operator==(const RowDriverUnavailable&, const RowDriverUnavailable&) = default;
};
struct MissingDerivation {
  std::string column;
  friend bool operator==(const MissingDerivation&, const MissingDerivation&) = default;
};
struct EmptyKeys {
  friend bool operator==(const EmptyKeys&, const EmptyKeys&) = default;
};
struct DuplicateKey {
  std::string identifier;
  std::uint64_t position = 0;
  friend bool operator==(const DuplicateKey&, const DuplicateKey&) = default;
};
struct UndeclaredKey {
  std::string column;
  std::uint64_t position = 0;
  friend bool operator==(const UndeclaredKey&, const UndeclaredKey&) = default;
};
struct DriverUnavailable {
  std::optional<std::string> dataset;
  friend bool operator==(const DriverUnavailable&, const DriverUnavailable&) = default;
};
struct DomainInputCollision {
  std::string dataset;
  friend bool operator==(const DomainInputCollision&, const DomainInputCollision&) = default;
};
// input.<dataset>.types types a field its source already types.
struct RedundantSourceType {
  std::string dataset;
  std::string field;
  ColumnType type = ColumnType::Str;
  friend bool operator==(const RedundantSourceType&, const RedundantSourceType&) = default;
};
struct UnknownSourceProfile {
  std::string dataset;
  std::string path;
  friend bool operator==(const UnknownSourceProfile&, const UnknownSourceProfile&) = default;
};
struct EmptyStringPresent {
  std::string dataset;
  friend bool operator==(const EmptyStringPresent&, const EmptyStringPresent&) = default;
};
struct DeclaredOrdinal {
  std::string dataset;
  friend bool operator==(const DeclaredOrdinal&, const DeclaredOrdinal&) = default;
};
}  // namespace preflight_finding

// The special members and the comparison are defined out of line, so that a
// translation unit that copies or compares findings does not instantiate
// them over every alternative.
struct PreflightFinding
    : std::variant<
          preflight_finding::LiteralIntegerOverflow, preflight_finding::SourceProblem,
          preflight_finding::Reported, preflight_finding::OutputTarget,
          preflight_finding::FunctionCall, preflight_finding::CodelistBinding,
          preflight_finding::RowDependencyPhase, preflight_finding::UndeclaredRowColumn,
          preflight_finding::DuplicateRowDefault, preflight_finding::MissingRowDerivation,
          preflight_finding::ConflictingRowConstruction, preflight_finding::InvalidGroup,
          preflight_finding::GroupReference, preflight_finding::RowDriverUnavailable,
          preflight_finding::MissingDerivation, preflight_finding::EmptyKeys,
          preflight_finding::DuplicateKey, preflight_finding::UndeclaredKey,
          preflight_finding::DriverUnavailable, preflight_finding::DomainInputCollision,
          preflight_finding::RedundantSourceType, preflight_finding::UnknownSourceProfile,
          preflight_finding::EmptyStringPresent, preflight_finding::DeclaredOrdinal> {
  using variant::variant;
  using variant::operator=;
  PreflightFinding();
  PreflightFinding(const PreflightFinding&);
  PreflightFinding(PreflightFinding&&) noexcept;
  PreflightFinding& operator=(const PreflightFinding&);
  PreflightFinding& operator=(PreflightFinding&&) noexcept;
  ~PreflightFinding();
  friend bool operator==(const PreflightFinding&, const PreflightFinding&);
};

// The one diagnostic of a finding. An overflow literal that is no JSON
// number text is a broken invariant.
Diagnostic build_preflight_diagnostic(const PreflightFinding& finding);

// One diagnostic per finding, in order.
std::vector<Diagnostic> collect_preflight_diagnostics(std::span<const PreflightFinding> findings);

}  // namespace quelt

// The number of alternatives, as for the variant itself.
template <>
struct std::variant_size<quelt::PreflightFinding>
    : std::variant_size<quelt::PreflightFinding::variant> {};
