// The checks of one function file as a whole, before any study data is
// read: its name, implementations, description, comparison decimals,
// parameters and test cases, and whether the sound test cases together
// demonstrate every behaviour the declaration promises (its coverage
// obligations: "normal", "boundary", default:dose, ...).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/project_function/host_language.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct FunctionDefinition;
struct FunctionParameter;

// The codes follow the order of the checks; each has a fixed reason text.
enum class FunctionFileFaultKind : std::uint8_t {
  InvalidFunctionName,
  MissingImplementation,
  InvalidCallable,  // language
  EmptyDescription,
  NegativeComparisonDecimals,
  InvalidParameterName,     // parameter
  DuplicateParameter,       // parameter
  RequiredParameterDefault,  // parameter
  MissingParameterDefault,  // parameter
  InvalidParameterDefault,  // parameter
  InvalidCaseId,            // case
  DuplicateCaseId,          // case
  EmptyCoverage,            // case
  DuplicateCoverage,        // case, claim
  InvalidCoverage,          // case, claim
  UnsupportedCoverageEvidence,  // case, claim
  DuplicateCaseArgument,    // case, argument
  UnknownCaseArgument,      // case, argument
  MissingRequiredCaseArgument,  // case, parameter
  InvalidCaseArgumentType,  // case, argument
  InvalidCaseResult,        // case
  MissingCoverageObligation,  // the obligation text
};

// "invalid_function_name", "missing_implementation", ... as listed above.
std::string_view function_file_fault_reason(FunctionFileFaultKind kind);

// One fault with its payload: positions count from 0 in document order;
// `first` is the parameter or case position, `second` the claim, argument
// or parameter position within a case.
struct FunctionFileFault {
  FunctionFileFaultKind kind = FunctionFileFaultKind::InvalidFunctionName;
  HostLanguage language = HostLanguage::Python;  // InvalidCallable
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  std::string obligation;  // MissingCoverageObligation
  friend bool operator==(const FunctionFileFault&, const FunctionFileFault&) = default;
};

// Every fault of the definition in the order the checks find them; none
// means the function file is admitted.
std::vector<FunctionFileFault> derive_coverage_obligations(const FunctionDefinition& definition);

// ASCII predicates, never the C library's classification (which follows
// the host's locale):
// a letter or "_" first, then letters, digits and "_".
bool is_identifier(std::string_view text);
// An identifier that is not one of Python's 35 keywords.
bool is_python_name(std::string_view text);
// A syntactic R name that is not reserved: a letter first, or "." not
// followed by a digit; then letters, digits, "." and "_"; not "..", "..1".
bool is_r_name(std::string_view text);

// Whether a default fits its parameter: a missing default only a parameter
// that accepts missing, any other one only the parameter's own type (an int
// never fits a float parameter).
bool parameter_default_fits(const FunctionParameter& parameter, const OwnedCell& default_value);

}  // namespace quelt
