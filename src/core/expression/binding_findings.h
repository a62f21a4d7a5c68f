// The records with which the specification binders report what they find
// wrong while they bind project-function calls, windows, output references
// and lookups. They are plain values that own their texts; the binders carry
// them in their finding causes and turn them into diagnostics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/diagnostic/diagnostic.h"
#include "core/expression/value_type.h"
#include "core/value/value_enums.h"

namespace quelt {

enum class FunctionLanguage : std::uint8_t { Python, R };

// Why a project-function call, or one literal argument of it, cannot be
// taken as a value.
enum class ScalarFailure : std::uint8_t {
  NormalizedShape = 0,  // not a call, not in normalised form, or no scalar literal
  IntegerRange = 1,     // an integer text that is no signed 64-bit integer
  InvalidDate = 2,      // a date text that names no calendar date
  InvalidDateTime = 3,  // a date-time text that names no date-time
};

namespace function_finding_cause {
struct UnknownFunction {
  friend bool operator==(const UnknownFunction&, const UnknownFunction&) = default;
};
struct MissingImplementation {
  FunctionLanguage language = FunctionLanguage::Python;
  friend bool operator==(const MissingImplementation&, const MissingImplementation&) = default;
};
struct NoProject {
  friend bool operator==(const NoProject&, const NoProject&) = default;
};
struct UnknownReference {
  std::string name;
  friend bool operator==(const UnknownReference&, const UnknownReference&) = default;
};
// The identifier is available only from the column-derivation phase, while
// the row reads it during row construction.
struct RowPhase {
  std::string identifier;
  std::string row;
  friend bool operator==(const RowPhase&, const RowPhase&) = default;
};
struct UnknownArgument {
  friend bool operator==(const UnknownArgument&, const UnknownArgument&) = default;
};
struct DuplicateArgument {
  friend bool operator==(const DuplicateArgument&, const DuplicateArgument&) = default;
};
struct MissingRequiredArgument {
  friend bool operator==(const MissingRequiredArgument&, const MissingRequiredArgument&) = default;
};
struct ArgumentType {
  ValueType expected = ValueType::Str;
  ValueType actual = ValueType::Str;
  friend bool operator==(const ArgumentType&, const ArgumentType&) = default;
};
struct Scalar {
  ScalarFailure kind = ScalarFailure::NormalizedShape;
  std::optional<std::string> value;  // the literal's text, when there is one
  friend bool operator==(const Scalar&, const Scalar&) = default;
};
}  // namespace function_finding_cause

// The special members and the comparison are defined out of line, so that a
// translation unit that copies or compares findings does not instantiate them
// over every alternative.
struct FunctionFindingCause
    : std::variant<function_finding_cause::UnknownFunction,
                   function_finding_cause::MissingImplementation,
                   function_finding_cause::NoProject, function_finding_cause::UnknownReference,
                   function_finding_cause::RowPhase, function_finding_cause::UnknownArgument,
                   function_finding_cause::DuplicateArgument,
                   function_finding_cause::MissingRequiredArgument,
                   function_finding_cause::ArgumentType, function_finding_cause::Scalar> {
  using variant::variant;
  using variant::operator=;
  FunctionFindingCause();
  FunctionFindingCause(const FunctionFindingCause&);
  FunctionFindingCause(FunctionFindingCause&&) noexcept;
  FunctionFindingCause& operator=(const FunctionFindingCause&);
  FunctionFindingCause& operator=(FunctionFindingCause&&) noexcept;
  ~FunctionFindingCause();
  friend bool operator==(const FunctionFindingCause&, const FunctionFindingCause&);
};

// A problem with one call of a project function.
struct FunctionFinding {
  std::string path;      // the rendered spec path it is reported at
  std::string function;  // the called function's name
  std::optional<std::string> argument;  // when it concerns one argument
  FunctionFindingCause cause;
  friend bool operator==(const FunctionFinding&, const FunctionFinding&) = default;
};

namespace window_finding {
struct ZeroOffset {
  std::string path;
  friend bool operator==(const ZeroOffset&, const ZeroOffset&) = default;
};
struct Order {
  std::string path;
  std::string operation;  // the window operation that needs an order
  friend bool operator==(const Order&, const Order&) = default;
};
struct RepeatedGroup {
  std::string path;
  std::string identifier;  // the name repeated among the grouping names
  friend bool operator==(const RepeatedGroup&, const RepeatedGroup&) = default;
};
}  // namespace window_finding

using WindowFinding =
    std::variant<window_finding::ZeroOffset, window_finding::Order, window_finding::RepeatedGroup>;

namespace output_reference_finding {
struct UnknownField {
  friend bool operator==(const UnknownField&, const UnknownField&) = default;
};
struct UnresolvableName {
  std::uint64_t dataset = 0;  // position of the dataset concerned
  friend bool operator==(const UnresolvableName&, const UnresolvableName&) = default;
};
struct PhaseBoundary {
  std::uint64_t column = 0;  // position of the column concerned
  friend bool operator==(const PhaseBoundary&, const PhaseBoundary&) = default;
};
struct IncompatibleInputType {
  ColumnType expected = ColumnType::Str;
  ColumnType actual = ColumnType::Str;
  friend bool operator==(const IncompatibleInputType&, const IncompatibleInputType&) = default;
};
}  // namespace output_reference_finding

using OutputReferenceFinding =
    std::variant<output_reference_finding::UnknownField,
                 output_reference_finding::UnresolvableName,
                 output_reference_finding::PhaseBoundary,
                 output_reference_finding::IncompatibleInputType>;

// A finding of the lookup checks: a finished diagnostic.
struct LookupFinding {
  Diagnostic diagnostic;
  friend bool operator==(const LookupFinding&, const LookupFinding&) = default;
};

// Why one literal argument of a project-function call cannot be taken as a
// value, by its literal kind: an integer text must be an optional sign and
// decimal digits within the signed 64-bit range, a date or date-time text a
// real one; none when it can.
std::optional<ScalarFailure> integer_argument_failure(std::string_view text);
std::optional<ScalarFailure> date_argument_failure(std::string_view text);
std::optional<ScalarFailure> datetime_argument_failure(std::string_view text);

// Text forms with the records' own names: 'FunctionFinding { path: "p",
// function: "f", argument: None, cause: UnknownFunction }',
// 'MissingImplementation(Python)', 'Scalar { kind: IntegerRange, value:
// Some("9223372036854775808") }', 'LookupFinding(Diagnostic { … })'.
std::string record_text(const FunctionFindingCause& cause);
std::string record_text(const FunctionFinding& finding);
std::string record_text(const WindowFinding& finding);
std::string record_text(const OutputReferenceFinding& finding);
std::string record_text(const LookupFinding& finding);
std::string_view scalar_failure_record_name(ScalarFailure failure);

}  // namespace quelt
