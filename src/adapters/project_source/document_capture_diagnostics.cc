/*
 * Turns the typed failures of reading, preparing and compiling a document into Diagnostic values.
 * The public functions test which alternative a failure variant holds, then build a limit
 * diagnostic, pass on findings made elsewhere or choose a refusal code. Limits outside the front
 * end go through phase_limit_diagnostic, whose "phase" context entry is read again by
 * project_preparation_error_diagnostics to tell a limit from another refusal. No state is kept
 * between calls, so order matters only inside a function, where the first matching test decides
 * the answer.
 */
#include "adapters/project_source/document_capture_diagnostics.h"

#include <string>
#include <utility>

#include "adapters/document_reading/rejected_document.h"
#include "adapters/project_source/yaml_decode_diagnostics.h"
#include "core/ast/spec_error.h"
#include "core/diagnostic/context_value.h"
#include "core/json/json_value.h"
#include "core/overloaded.h"
#include "core/producer_contract/row_analysis_entry.h"
#include "core/resolution/derivation_resolution.h"
#include "core/schema/finding_projection.h"
#include "core/specification/binding_diagnostics.h"
#include "core/specification/finding_cause.h"
#include "core/specification/plan_error.h"

namespace quelt {
namespace {

// A limit gives exactly one diagnostic. Other reasons give one diagnostic for each draft, and the
// plain YamlDecode refusal stands in when there are no drafts, so the list is not empty.
std::vector<Diagnostic> yaml_failure_diagnostics(const DocumentReadError::Yaml& yaml) {
  const YamlDecodeFailure& failure = yaml.failure;
  if (const auto* limit = std::get_if<YamlDecodeFailure::Limit>(&failure.reason)) {
    Diagnostic diagnostic = yaml_decode_limit_diagnostic(limit->limit, FailureStep::Capture);
    // A node nested too deep is placed where it starts, in its file.
    if (limit->position) {
      // phase_limit_diagnostic passes an empty path list, so the document root is set here and the
      // exact place goes into the context entries.
      diagnostic.spec_paths = {"$"};
      diagnostic.with("line", JsonValue::number(Number::from_uint(limit->position->line)));
      diagnostic.with("column", JsonValue::number(Number::from_uint(limit->position->column)));
      diagnostic.with("path", JsonValue::string(yaml.source_name));
    }
    return {std::move(diagnostic)};
  }
  std::vector<Diagnostic> diagnostics;
  // A Malformed reason skips the drafts and so ends in the fallback below.
  if (!std::holds_alternative<YamlDecodeFailure::Malformed>(failure.reason)) {
    for (DiagnosticDraft& draft : yaml_decode_diagnostics(failure, yaml.source_name)) {
      diagnostics.push_back(diagnostic_at_path(std::move(draft)));
    }
  }
  // This also catches a reason that yields no drafts; without it a failed decode could be reported
  // with no diagnostic.
  if (diagnostics.empty()) {
    diagnostics.push_back(new_failure_diagnostic(FailureStep::Capture, FailureCode::YamlDecode));
  }
  return diagnostics;
}

// The depth limits an Invalid failure carries, as phase limit failures.
std::optional<Diagnostic> invalid_depth_diagnostic(const VersionedLayerInvalid& invalid,
                                                   FailureStep step);

Diagnostic refusal_of(FailureStep step, FailureCode code) {
  return new_failure_diagnostic(step, code);
}

// Faults that are no limit and carry no findings of their own.
std::vector<Diagnostic> dependencies_refusal() {
  // The step is Capture even for faults met in resolution or the schema check, whose depth limits
  // are reported in step Prepare.
  return {refusal_of(FailureStep::Capture, FailureCode::Dependencies)};
}

// A prepared document that was not admitted again: its depth limit, or the
// dependencies refusal.
std::vector<Diagnostic> readmission_diagnostics(const AdmissionFailure& failure) {
  // The bare admission failure is wrapped as a layer failure so that the shared converter can
  // judge it. Besides the depth limit, the converter answers a key that is not an admitted scalar
  // with the IssueProjection refusal, and that answer is passed on here too.
  auto converted =
      validation_limit_diagnostic(VersionedLayerAdmission{failure}, FailureStep::Prepare);
  if (auto* diagnostic = std::get_if<Diagnostic>(&converted)) return {std::move(*diagnostic)};
  return dependencies_refusal();
}

// Keeps the promise of at least one diagnostic for callers whose findings may be empty.
std::vector<Diagnostic> findings_or_dependencies(const std::vector<Diagnostic>& findings) {
  if (findings.empty()) return dependencies_refusal();
  return findings;
}

// Handles the three kinds of resolution failure in turn: an expression, a document that was not
// admitted again, and column problems. The last kind is taken with std::get, which throws on any
// other alternative, so a new kind needs its own test before that point.
std::vector<Diagnostic> resolution_diagnostics(const ResolutionFailure& failure) {
  if (const auto* expression = std::get_if<resolution_failure::Expression>(&failure)) {
    // Resolution walks the derivations of the composed specification.
    if (const auto* limit = std::get_if<violation::Limit>(&expression->violation)) {
      return {inheritance_expression_limit_diagnostic(InheritedSection::Derivation, *limit)};
    }
    // An expression that does not compile, where it is written and why.
    const auto& invalid = std::get<violation::Invalid>(expression->violation);
    // The violation is known to be no limit here, so the compile failure is reported with its
    // path, text and place.
    Diagnostic diagnostic =
        expression_failure_context(invalid.failure, expression->path, expression->expression,
                                   std::nullopt, expression->place, invalid.message);
    // An empty path names no place in the specification, so the path list is emptied rather than
    // left with a blank entry.
    if (expression->path.empty()) diagnostic.spec_paths.clear();
    add_context_text(diagnostic, "message", invalid.message);
    // The place in the expression text, counted in characters from 1.
    diagnostic.with("character",
                    JsonValue::number(Number::from_uint(invalid.position.character + 1)));
    return {std::move(diagnostic)};
  }
  if (const auto* document = std::get_if<resolution_failure::Document>(&failure)) {
    return readmission_diagnostics(document->failure);
  }
  // The columns of a composed specification that read a name no needed
  // column declares, or that read one another in a cycle.
  const auto& problems = std::get<resolution_failure::Problems>(failure).problems;
  // Resolution problems are restated as column dependency problems, in the same order, so that
  // column_dependency_diagnostics can word them.
  std::vector<ColumnDependencyProblem> dependencies;
  dependencies.reserve(problems.size());
  for (const ResolutionProblem& problem : problems) {
    if (const auto* unresolved = std::get_if<resolution_problem::UnresolvedReference>(&problem)) {
      dependencies.emplace_back(
          column_dependency_problem::UnknownDependency{unresolved->column, unresolved->reference});
    } else {
      // Whatever is not an unresolved reference must be a cycle; std::get throws if the variant
      // gains a third alternative.
      const auto& cycle = std::get<resolution_problem::DependencyCycle>(problem);
      dependencies.emplace_back(column_dependency_problem::Cycle{cycle.columns, cycle.paths});
    }
  }
  return findings_or_dependencies(column_dependency_diagnostics(dependencies));
}

// A layer that did not normalise is reported with its findings where they can be placed. A
// rewritten document goes through the readmission rules, and any other fault becomes the
// dependencies refusal.
std::vector<Diagnostic> composition_diagnostics(const InheritedCompositionFault& fault) {
  if (const auto* layer = std::get_if<composition_fault::LayerNormalization>(&fault)) {
    // Placing findings needs both the document and its schema bundle. If either is null, the
    // single diagnostic that needs neither is used, without a "source" entry.
    if (layer->document == nullptr || layer->bundle == nullptr) {
      return {inheritance_validation_diagnostic(layer->failure)};
    }
    // Each diagnostic names the layer's file, where its findings are placed.
    const NamedText source[] = {{"source", layer->source}};
    std::vector<Diagnostic> diagnostics =
        inheritance_validation_diagnostics(*layer->bundle, *layer->document, layer->failure,
                                           source);
    // The list is empty only when the layer failed with findings but none came out as diagnostics.
    // inheritance_validation_diagnostic then sees the findings alternative and answers with the
    // DiagnosticContext refusal of step Inheritance.
    if (diagnostics.empty()) return {inheritance_validation_diagnostic(layer->failure)};
    for (Diagnostic& diagnostic : diagnostics) {
      // A failure that is no findings list, such as a depth limit, is converted without looking at
      // the source array, so the entry is added here after the conversion.
      diagnostic.context.insert_vacant(diagnostic.context.locate("source"), "source",
                                       layer->source);
    }
    return diagnostics;
  }
  if (const auto* rewritten = std::get_if<composition_fault::RewrittenAdmission>(&fault)) {
    return readmission_diagnostics(rewritten->failure);
  }
  return dependencies_refusal();
}

// Shared by validation_limit_diagnostic and semantic_depth_diagnostic, which pass different steps
// and choose their own answer when nothing is returned. Only the two depth causes match; a type
// error or validation failure of another kind gives nullopt.
std::optional<Diagnostic> invalid_depth_diagnostic(const VersionedLayerInvalid& invalid,
                                                   FailureStep step) {
  if (const auto* type = std::get_if<TypeExpressionError>(&invalid.cause);
      type != nullptr && type->kind == TypeExpressionErrorKind::NestedTooDeeply) {
    // For this error kind the value field is reported as the limit. The depth actually reached is
    // not given.
    return phase_limit_diagnostic(step, "type", "semantic_depth", type->value, std::nullopt);
  }
  if (const auto* validation = std::get_if<ValidationFailure>(&invalid.cause);
      validation != nullptr && validation->kind == ValidationFailureKind::DepthLimit) {
    return phase_limit_diagnostic(step, "validation", "semantic_depth", validation->limit,
                                  std::nullopt);
  }
  return std::nullopt;
}

}  // namespace

// Builds the common form of a phase limit: code ResourceLimit, no spec paths, and the phase added
// as a context entry. Callers recognise a limit by that entry, so dropping or renaming it would
// make project_preparation_error_diagnostics report limits as Normalization.
Diagnostic phase_limit_diagnostic(FailureStep step, std::string_view phase,
                                  std::string_view resource, std::uint64_t limit,
                                  std::optional<std::uint64_t> actual) {
  Diagnostic diagnostic =
      new_limit_failure_diagnostic(step, FailureCode::ResourceLimit, resource, limit, actual, {});
  diagnostic.with("phase", JsonValue::string(std::string(phase)));
  return diagnostic;
}

Diagnostic yaml_decode_limit_diagnostic(const LimitExceeded& limit, FailureStep step) {
  return phase_limit_diagnostic(step, "yaml_decode", limit.resource, limit.limit, limit.actual);
}

Diagnostic capture_limit_diagnostic(const LimitExceeded& limit) {
  return phase_limit_diagnostic(FailureStep::Capture, "capture", limit.resource, limit.limit,
                                limit.actual);
}

// Returns a diagnostic for depth limits and for a key that cannot be admitted. Otherwise it
// returns a NoValidationDiagnostic whose flag says whether the failure was a
// VersionedLayerInvalid, and the caller picks the refusal.
std::variant<Diagnostic, NoValidationDiagnostic> validation_limit_diagnostic(
    const VersionedLayerFailure& failure, FailureStep step) {
  if (const auto* invalid = std::get_if<VersionedLayerInvalid>(&failure)) {
    if (std::optional<Diagnostic> depth = invalid_depth_diagnostic(*invalid, step)) {
      return *std::move(depth);
    }
    return NoValidationDiagnostic{true};
  }
  if (const auto* depth = std::get_if<VersionedLayerDepthLimit>(&failure)) {
    return phase_limit_diagnostic(step, "normalization", "semantic_depth", depth->limit,
                                  std::nullopt);
  }
  if (const auto* admission = std::get_if<VersionedLayerAdmission>(&failure)) {
    if (admission->failure.kind == AdmissionFailureKind::TooDeep) {
      // A failure that carries no limit is reported with 64; one that carries 32 is reported with
      // 32.
      return phase_limit_diagnostic(step, "normalized_document", "yaml_depth",
                                    admission->failure.depth_limit.value_or(64), std::nullopt);
    }
    if (admission->failure.kind == AdmissionFailureKind::KeyNotAdmittedScalar) {
      // This refusal has step Prepare whatever step the caller asked for, and no "phase" entry.
      // Code that wants limits only must therefore check for the entry and not just for a
      // Diagnostic.
      return new_failure_diagnostic(FailureStep::Prepare, FailureCode::IssueProjection);
    }
  }
  // Reached by findings and by admission failures of other kinds, among others.
  return NoValidationDiagnostic{false};
}

// Tests the reasons one by one, and each branch returns at least one diagnostic. A rejected
// document without findings falls through to the last refusal.
std::vector<Diagnostic> project_preparation_error_diagnostics(const DocumentReadError& failure) {
  if (const auto* yaml = std::get_if<DocumentReadError::Yaml>(&failure.reason)) {
    return yaml_failure_diagnostics(*yaml);
  }
  if (std::holds_alternative<DocumentReadError::LayerSet>(failure.reason)) {
    return {new_failure_diagnostic(FailureStep::Capture, FailureCode::SchemaBundle)};
  }
  if (const auto* validation = std::get_if<DocumentReadError::Validation>(&failure.reason)) {
    auto converted = validation_limit_diagnostic(validation->failure, FailureStep::Capture);
    // Only a phase limit stands for the failure; any other answer is the
    // normalisation refusal.
    if (auto* diagnostic = std::get_if<Diagnostic>(&converted);
        diagnostic != nullptr && diagnostic->context.find("phase") != nullptr) {
      // For example, a type nested too deeply arrives with phase "type" and is returned as it is,
      // while an IssueProjection refusal lacks the entry and becomes Normalization below.
      return {std::move(*diagnostic)};
    }
    return {new_failure_diagnostic(FailureStep::Capture, FailureCode::Normalization)};
  }
  // A null document and an empty findings list are both excluded here, so the findings returned
  // hold at least one entry.
  if (const auto* rejected = std::get_if<DocumentReadError::Rejected>(&failure.reason);
      rejected != nullptr && rejected->document != nullptr &&
      !rejected->document->findings.empty()) {
    return rejected->document->findings;
  }
  // A header refused, or findings that cannot be placed.
  return {new_failure_diagnostic(FailureStep::Capture, FailureCode::DiagnosticContext)};
}

// Unlike validation_limit_diagnostic this fixes the step as Capture and settles on a refusal
// itself, so the caller has no second case to handle.
Diagnostic semantic_depth_diagnostic(const VersionedLayerInvalid& failure) {
  if (std::optional<Diagnostic> depth = invalid_depth_diagnostic(failure, FailureStep::Capture)) {
    return *std::move(depth);
  }
  return refusal_of(FailureStep::Capture, FailureCode::ValidationPolicy);
}

// Composes the phase from the section and the kind of limit: a regex limit met in a derivation
// gives "inheritance_derivation_regex", a nesting limit there gives "inheritance_derivation".
Diagnostic inheritance_expression_limit_diagnostic(InheritedSection section,
                                                   const violation::Limit& limit) {
  std::string phase = "inheritance_";
  switch (section) {
    case InheritedSection::Predicate:
      phase += "predicate";
      break;
    case InheritedSection::Aggregate:
      phase += "aggregate";
      break;
    case InheritedSection::Derivation:
      phase += "derivation";
      break;
  }
  if (std::holds_alternative<RegexLimit>(limit.resource)) phase += "_regex";
  return phase_limit_diagnostic(FailureStep::Prepare, phase, policy_resource_name(limit.resource),
                                limit.limit, std::nullopt);
}

// Picks the handler by the type of fault. The generic handler at the end takes the types not named
// before it, so a new kind of fault compiles without a change and is reported as the dependencies
// refusal until it gets a handler of its own.
std::vector<Diagnostic> inheritance_preparation_diagnostics(const PreparationFault& fault) {
  return std::visit(
      Overloaded{
          [](const preparation_fault::Composition& composition) {
            return composition_diagnostics(composition.fault);
          },
          [](const preparation_fault::CopyEntries& entries) {
            return findings_or_dependencies(entries.diagnostics);
          },
          [](const preparation_fault::CopyExpansion& expansion) {
            if (const auto* admission = std::get_if<AdmissionFailure>(&expansion.failure)) {
              return readmission_diagnostics(*admission);
            }
            return dependencies_refusal();
          },
          [](const preparation_fault::Validation& validation) {
            return findings_or_dependencies(validation.findings);
          },
          [](const preparation_fault::Resolution& resolution) {
            return resolution_diagnostics(resolution.failure);
          },
          [](const preparation_fault::Nesting& nesting) {
            // The vector type is spelled out because a lambda cannot deduce its return type from a
            // bare braced list, and all handlers must return the same type. This limit keeps step
            // Capture.
            return std::vector<Diagnostic>{capture_limit_diagnostic(nesting.limit)};
          },
          // The composed document checked against the schema: a depth limit
          // met there is reported as that limit, never as a plain refusal.
          [](const preparation_fault::SchemaCheck& check) {
            // A schema check failure that is no layer failure, or one the converter has no
            // diagnostic for, ends in the dependencies refusal.
            if (const auto* layer = std::get_if<VersionedLayerFailure>(&check.failure)) {
              auto converted = validation_limit_diagnostic(*layer, FailureStep::Prepare);
              if (auto* diagnostic = std::get_if<Diagnostic>(&converted)) {
                return std::vector<Diagnostic>{std::move(*diagnostic)};
              }
            }
            return dependencies_refusal();
          },
          [](const auto&) { return dependencies_refusal(); },
      },
      fault);
}

// Without a document the findings cannot be placed, so they are ruled out first. Diagnostics from
// the converter carry step Prepare, while both refusals chosen here carry step Inheritance.
Diagnostic inheritance_validation_diagnostic(const VersionedLayerFailure& failure) {
  if (std::holds_alternative<VersionedLayerFindings>(failure)) {
    return refusal_of(FailureStep::Inheritance, FailureCode::DiagnosticContext);
  }
  auto converted = validation_limit_diagnostic(failure, FailureStep::Prepare);
  if (auto* diagnostic = std::get_if<Diagnostic>(&converted)) return std::move(*diagnostic);
  return refusal_of(FailureStep::Inheritance, FailureCode::Normalization);
}

// Only findings need the bundle, document and context; any other failure is handed to the single
// form and the context is not used.
std::vector<Diagnostic> inheritance_validation_diagnostics(const SchemaBundle& bundle,
                                                           const Document& document,
                                                           const VersionedLayerFailure& failure,
                                                           std::span<const NamedText> context) {
  const auto* findings = std::get_if<VersionedLayerFindings>(&failure);
  if (findings == nullptr) return {inheritance_validation_diagnostic(failure)};
  const auto projection = project_document_findings(bundle, &document, findings->findings, context);
  // A failed projection replaces all findings with one refusal, so no finding is reported without
  // its place.
  if (!projection) return {refusal_of(FailureStep::Inheritance, FailureCode::DiagnosticContext)};
  return projected_finding_diagnostics(*projection);
}

// nullopt means the failure was not about rows. An engaged but empty list is a different answer:
// it was about rows, yet gave no diagnostics.
std::optional<std::vector<Diagnostic>> expand_row_error_diagnostics(const PlanError& failure) {
  const auto* invalid = std::get_if<plan_error::Invalid>(&failure);
  if (invalid == nullptr) return std::nullopt;
  return row_problem_diagnostics(invalid->findings);
}

// Tests run from the most specific failure to the general refusal. Limits built here carry no
// "phase" entry, unlike those from phase_limit_diagnostic.
Diagnostic front_end_failure_diagnostic(const SpecError& failure) {
  constexpr FailureStep kStep = FailureStep::Prepare;
  if (const auto* limit = std::get_if<LimitError>(&failure)) {
    std::vector<std::string> paths;
    // The path is optional; without one the limit is reported with an empty path list.
    if (limit->path) paths.push_back(*limit->path);
    return new_limit_failure_diagnostic(kStep, FailureCode::CompilerLimit, limit->resource,
                                        limit->limit, limit->actual, std::move(paths));
  }
  if (const auto* policy = std::get_if<spec_error::ExpressionPolicy>(&failure)) {
    const auto* limit = std::get_if<violation::Limit>(&policy->violation);
    // Only the nesting depth is reported with its limit and path. Other expression policy
    // violations fall through to the plain NumericPolicy refusal at the end.
    if (limit != nullptr && std::holds_alternative<NestingDepth>(limit->resource)) {
      return new_limit_failure_diagnostic(kStep, FailureCode::NumericPolicy, "semantic_depth",
                                          limit->limit, std::nullopt, {policy->path});
    }
  }
  if (std::holds_alternative<spec_error::Diagnostics>(failure) ||
      std::holds_alternative<spec_error::Unsupported>(failure)) {
    return refusal_of(kStep, FailureCode::Internal);
  }
  return refusal_of(kStep, FailureCode::NumericPolicy);
}

}  // namespace quelt
