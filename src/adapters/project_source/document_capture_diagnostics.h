// The failures of capturing one project document (reading, decoding,
// validating it) as diagnostics with a fixed step, code and context, so that
// a project reports every document failure the same way. Limits are never
// plain refusals: each becomes a resource_limit failure naming the resource
// and, through "phase", where it was met.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/document_reading/document_read_error.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/expression/expression_error.h"
#include "core/inheritance_preparation/inherited_preparation.h"
#include "core/limit_exceeded.h"
#include "core/schema/validation_finding.h"

namespace quelt {

class Document;
class SchemaBundle;
struct PlanError;
struct SpecError;

Diagnostic phase_limit_diagnostic(FailureStep step, std::string_view phase,
                                  std::string_view resource, std::uint64_t limit,
                                  std::optional<std::uint64_t> actual);
Diagnostic yaml_decode_limit_diagnostic(const LimitExceeded& limit, FailureStep step);

// A phase limit diagnostic, a single refusal, or none with the flag set for
// an Invalid failure without a depth limit (clear otherwise): the caller
// chooses what to report then.
struct NoValidationDiagnostic {
  bool invalid = false;
  friend bool operator==(const NoValidationDiagnostic&, const NoValidationDiagnostic&) = default;
};
std::variant<Diagnostic, NoValidationDiagnostic> validation_limit_diagnostic(
    const VersionedLayerFailure& failure, FailureStep step);

// Every failure gives at least one diagnostic.
std::vector<Diagnostic> project_preparation_error_diagnostics(const DocumentReadError& failure);
// A limit met while capturing the document (its byte budget).
Diagnostic capture_limit_diagnostic(const LimitExceeded& limit);

// The validator's own failure while capturing: a type expression nested too
// deeply (phase "type") or validation beyond its depth (phase "validation")
// as the semantic depth limit, any other as the validation policy refusal.
Diagnostic semantic_depth_diagnostic(const VersionedLayerInvalid& failure);

// The section of an inherited specification an expression limit was met in.
enum class InheritedSection : std::uint8_t { Predicate, Aggregate, Derivation };

// Phase "inheritance_<section>", with "_regex" for a pattern's limits;
// resource "regex_size" for a pattern's compiled size, else
// "semantic_depth". Step prepare.
Diagnostic inheritance_expression_limit_diagnostic(InheritedSection section,
                                                   const violation::Limit& limit);

// A failed preparation of the document's inherited specification. Its
// findings are reported as they are; limits are phase limit failures; a
// re-admission of a prepared document reports its depth limit; any other
// fault is the dependencies refusal of step capture. Never empty.
std::vector<Diagnostic> inheritance_preparation_diagnostics(const PreparationFault& fault);

// A parent or included document that did not normalise, when its findings
// cannot be placed in it here: the depth limits as phase limit failures in
// step prepare, findings as the diagnostic context refusal and any other
// failure as the normalisation refusal, both of step inheritance.
Diagnostic inheritance_validation_diagnostic(const VersionedLayerFailure& failure);

// The same failure of a parent or included document that is at hand: its
// findings placed at the document's source positions, each carrying the
// caller's context entries, in order; findings that cannot be placed give the
// diagnostic context refusal of step inheritance. Any other failure as
// inheritance_validation_diagnostic. Never empty, unless the findings are.
std::vector<Diagnostic> inheritance_validation_diagnostics(const SchemaBundle& bundle,
                                                           const Document& document,
                                                           const VersionedLayerFailure& failure,
                                                           std::span<const NamedText> context);

// The row problems a failed analysis of a specification's rows hands over,
// turned into diagnostics in order (a withheld problem gives none: it repeats
// one reported where it arose); nothing for any other failure.
std::optional<std::vector<Diagnostic>> expand_row_error_diagnostics(const PlanError& failure);

// The front end's refusal of a specification, in step prepare: a compile
// limit as compiler_limit with its spec path, an expression nested too
// deeply as numeric_policy over "semantic_depth" at the node's path, the
// preflight diagnostics and unsupported constructs as internal, anything
// else as numeric_policy.
Diagnostic front_end_failure_diagnostic(const SpecError& failure);

}  // namespace quelt
