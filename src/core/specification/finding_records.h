// Findings that binding passes attach to references, and small failure
// enumerations that travel inside the core's error records, with their text
// forms (see record_text.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <variant>

#include "core/diagnostic/diagnostic.h"
#include "core/value/value_enums.h"

namespace quelt {

enum class DateTextError : std::uint8_t;

// Why a binding pass cannot admit a reference.
namespace reference_finding {
struct DriverMismatch {
  friend bool operator==(const DriverMismatch&, const DriverMismatch&) = default;
};
struct UnknownField {
  friend bool operator==(const UnknownField&, const UnknownField&) = default;
};
struct RowPhase {
  friend bool operator==(const RowPhase&, const RowPhase&) = default;
};
struct RowGroup {
  friend bool operator==(const RowGroup&, const RowGroup&) = default;
};
struct ColumnGroup {
  friend bool operator==(const ColumnGroup&, const ColumnGroup&) = default;
};
struct IncompatibleInputType {
  ColumnType expected = ColumnType::Str;  // the type the reference admits
  ColumnType actual = ColumnType::Str;    // the type it has
  friend bool operator==(const IncompatibleInputType&, const IncompatibleInputType&) = default;
};
}  // namespace reference_finding

using ReferenceFinding =
    std::variant<reference_finding::DriverMismatch, reference_finding::UnknownField,
                 reference_finding::RowPhase, reference_finding::RowGroup,
                 reference_finding::ColumnGroup, reference_finding::IncompatibleInputType>;

// A diagnostic carried among binding findings.
struct SourceFinding {
  Diagnostic diagnostic;
  friend bool operator==(const SourceFinding&, const SourceFinding&) = default;
};

// A finding of the dependency check of columns and keys.
namespace dependency_error {
struct Cycle {
  std::vector<std::string> columns;
  friend bool operator==(const Cycle&, const Cycle&) = default;
};
struct ForwardReference {
  std::string column;
  std::string dependency;
  friend bool operator==(const ForwardReference&, const ForwardReference&) = default;
};
struct MissingKeyDerivation {
  std::string column;
  friend bool operator==(const MissingKeyDerivation&, const MissingKeyDerivation&) = default;
};
struct KeyDependency {
  std::string column;
  std::string dependency;
  friend bool operator==(const KeyDependency&, const KeyDependency&) = default;
};
}  // namespace dependency_error

using DependencyError =
    std::variant<dependency_error::Cycle, dependency_error::ForwardReference,
                 dependency_error::MissingKeyDerivation, dependency_error::KeyDependency>;

// Why two numbers could not be compared.
enum class NumberComparisonFailure : std::uint8_t { MissingOperand = 0, IncompatibleTypes = 1 };

// 'RowPhase', 'IncompatibleInputType { expected: Str, actual: Int }'.
std::string record_text(const ReferenceFinding& finding);
// 'SourceFinding(Diagnostic { code: …, spec_paths: […], context: {…}, … })'.
std::string record_text(const SourceFinding& finding);
std::string record_text(NumberComparisonFailure failure);
// 'Cycle { columns: ["A", "B"] }'.
std::string record_text(const DependencyError& error);
std::string record_text(DateTextError error);

}  // namespace quelt
