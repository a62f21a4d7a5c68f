// A checked specification bound for the run driver: each input read as its
// declaration says, the base input (else the only input) driving, the
// intermediates ordered and planned by the contract's own subtree checks,
// and the verifications compiled with the checks the designation pass
// derives from the columns' keys and submission metadata.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ast/spec_error.h"
#include "core/diagnostic/diagnostic.h"

namespace quelt {

struct BoundSpecification;
struct ContractProject;
struct InputDeclaration;
struct IntermediatePlans;
struct SourceInterpretation;
struct Specification;
struct VerificationSet;

struct SpecificationBindingFailure {
  enum class Reason : std::uint8_t {
    NoInput,
    UndeclaredBase,
    IntermediatesRefused,
    // A verification declaration, or a step of the designation pass, failed.
    VerificationsRefused,
    // The designation pass reported findings: a codelist that does not
    // bind, a value-level entry or submission setting in error, a
    // contradicted or repeated designation. The producer contract refuses
    // such a specification, and a run would leave those checks out.
    DesignationFindings,
    // The specification's project calls do not bind to the project's
    // functions; the producer contract refuses such a specification.
    ProjectCallsRefused,
  };
  Reason reason = Reason::NoInput;
  // The base input's name for `UndeclaredBase`.
  std::string name;
  // The refusal for `IntermediatesRefused` and `VerificationsRefused`.
  std::optional<SpecError> refusal;
  // The findings' diagnostics for `DesignationFindings`, in order.
  std::vector<Diagnostic> findings;
};

// How the source decoder reads an input as its declaration writes it:
// format, encoding, byte order mark, field types, ordinal field and the
// empty-string rule.
SourceInterpretation declared_interpretation(const InputDeclaration& input);

// The specification's intermediates ordered and planned over its declared
// inputs, with the subtree checks a contract runs and no project calls.
std::expected<IntermediatePlans, SpecError> plan_specification_intermediates(
    const Specification& specification);

// The verification sets a run plans its checks from: one per column, in
// column order, each with the declared checks and those the designation
// pass derives from keys, designations, codelists and submission metadata,
// then the dataset's set. `project` gives the codelists and the dataset
// names of the submission sections; absent, the specification is checked
// as one with no project.
std::expected<std::vector<VerificationSet>, SpecificationBindingFailure> run_verification_sets(
    const Specification& specification, const ContractProject* project);

// `project` is the project the specification runs in, absent for a run
// with none.
std::expected<BoundSpecification, SpecificationBindingFailure> bind_run_specification(
    std::shared_ptr<const Specification> specification, const ContractProject* project = nullptr);

}  // namespace quelt
