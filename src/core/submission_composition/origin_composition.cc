/*
 * Composes the declared origins of a variable or a value-level entry and checks them against the
 * section's model, the derivations behind the value and the annotated CRF.
 * compose_variable_origins gives each origin its path and hands it to compose_submission_origin,
 * which checks source, description, derivations, CRF and document references in that order.
 * Findings go to the caller's vector and do not stop the work: a composed origin is returned even
 * when it was found wrong, so the caller has to consult the vector before using the result.
 */
#include "core/submission_composition/origin_composition.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "core/ast/specification_kinds.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/front_end/sections/study_sections.h"
#include "core/internal_error.h"
#include "core/specification/checks/submission_rules.h"
#include "core/submission_composition/column_composition_context.h"
#include "core/submission_origin/derivation_class.h"
#include "core/submission_origin/predecessor_reference.h"

namespace quelt {
namespace {

// Adds the name as "column" context. The CRF findings further down are built without this helper
// and carry no such context.
PathDiagnostic origin_finding(DiagnosticKind kind, std::string_view spec_path,
                              std::string_view name) {
  return with_context_text(new_path_diagnostic(kind, spec_path, name), "column", name);
}

// Why the derivations refute the origin: the refuting class, and for a
// Predecessor read from elsewhere, the reason.
struct Refutation {
  // The reasons set in this file are string literals, so the view stays valid after refute_origin
  // returns.
  DerivationClass derivation_class = DerivationClass::Source;
  std::optional<std::string_view> reason;
};

// Works in two passes and returns the first refutation met. All derivation classes are tested
// before any predecessor is compared, so a class mismatch in the second derivation wins over a
// differing predecessor in the first.
std::optional<Refutation> refute_origin(const ColumnCompositionContext& context, OriginType type,
                                        const std::optional<PredecessorReference>& predecessor,
                                        std::span<const AstNodeId> derivations) {
  const std::string_view type_text = vocabulary_text(type);
  for (const AstNodeId derivation : derivations) {
    const DerivationClass derivation_class = context_derivation_class(context, derivation);
    const std::vector<std::string_view> admitted = admitted_origin_types(derivation_class);
    if (std::ranges::find(admitted, type_text) == admitted.end()) {
      return Refutation{derivation_class, std::nullopt};
    }
  }
  // An absent reference for a Predecessor has already been reported by compose_submission_origin,
  // so the comparison is skipped instead of raising a follow-on finding.
  if (type != OriginType::Predecessor || !predecessor) return std::nullopt;
  for (const AstNodeId derivation : derivations) {
    switch (predecessor_agreement(*context.specification, derivation, *predecessor,
                                  context.record_sources)) {
      // Continues the enclosing loop: every derivation has to agree, not just one.
      case PredecessorAgreement::Agrees:
        continue;
      case PredecessorAgreement::SourceDiffers:
        return Refutation{DerivationClass::Source, "predecessor_source"};
      case PredecessorAgreement::FilterDiffers:
        return Refutation{DerivationClass::Source, "predecessor_filter"};
    }
  }
  return std::nullopt;
}

// A reference held as another alternative of the variant has no pages and yields false. Only the
// presence of pages is tested, not their content.
bool is_record_with_pages(const SubmissionDocumentReference& reference) {
  const auto* record = std::get_if<SubmissionDocumentReferenceRecord>(&reference);
  return record != nullptr && record->pages.has_value();
}

// The annotated CRF rules of a Collected origin from a person.
void check_annotated_crf(const ColumnCompositionContext& context, const SubmissionOrigin& origin,
                         std::string_view origin_path, std::string_view name,
                         ComposedOrigin& composed, std::vector<PathDiagnostic>& diagnostics) {
  // The rules below need one unambiguous CRF, so none and two are treated alike, and front() is
  // reached only with exactly one entry.
  if (context.annotated_crf_documents.size() != 1) {
    diagnostics.push_back(
        new_path_diagnostic(DiagnosticKind::SubmissionAnnotatedCrfMissing, origin_path, name));
    return;
  }
  const std::string& crf = context.annotated_crf_documents.front();
  const bool submission = context.section->context == DefineContext::Submission;
  const auto& references = origin.documents.references;
  const std::string documents_path = std::string(origin_path) + ".documents";
  // Outside a submission, an origin without references is given the section's only CRF, placed at
  // the location of the origin's own document list. It is added to `composed` only; the declared
  // origin stays as it was. In a submission the reference must be declared.
  if (references.empty()) {
    if (submission) {
      diagnostics.push_back(
          new_path_diagnostic(DiagnosticKind::SubmissionOriginDocument, origin_path, name));
    } else {
      composed.documents.emplace_back(SubmissionText{crf, origin.documents.location});
    }
    return;
  }
  // One reference to another document is enough to fail. In a submission at least one reference
  // must also carry pages: two references to the CRF pass if either has them, and fail if neither
  // does. Outside a submission both cases pass.
  const bool all_crf = std::ranges::all_of(
      references, [&](const auto& reference) { return referenced_document(reference) == crf; });
  if (!all_crf || (submission && std::ranges::none_of(references, is_record_with_pages))) {
    diagnostics.push_back(
        new_path_diagnostic(DiagnosticKind::SubmissionOriginDocument, documents_path, name));
  }
}

}  // namespace

// For Adam a declared source is replaced, not merely defaulted: Collected with Investigator
// becomes Sponsor. Predecessor is the exception and keeps what was declared, which may be nothing,
// as do all types under other models.
std::optional<OriginSource> effective_origin_source(SectionModel model, OriginType type,
                                                    std::optional<OriginSource> declared) {
  if (model == SectionModel::Adam && type != OriginType::Predecessor) return OriginSource::Sponsor;
  return declared;
}

ComposedOrigin compose_submission_origin(const ColumnCompositionContext& context,
                                         const SubmissionOrigin& origin,
                                         std::string_view origin_path,
                                         std::string_view submission_path, std::string_view name,
                                         std::span<const AstNodeId> derivations, bool value_level,
                                         std::vector<PathDiagnostic>& diagnostics) {
  QUELT_CHECK(context.section != nullptr && context.specification != nullptr,
              "origin composition context");
  const OriginType type = origin.type.value;
  const std::string_view type_text = vocabulary_text(type);
  std::optional<OriginSource> source;
  if (origin.source) source = origin.source->value;

  // Tests the source as declared, before effective_origin_source can replace it; testing the
  // replaced value would hide a wrong declaration. A missing source is passed on as absent, and
  // the finding then has no "origin_source".
  if (!origin_source_admitted(section_submission_model(context.section->model), type, source)) {
    PathDiagnostic finding =
        origin_finding(DiagnosticKind::SubmissionOriginSource, origin_path, name);
    finding = with_context_text(std::move(finding), "origin_type", type_text);
    if (source) {
      finding = with_context_text(std::move(finding), "origin_source", vocabulary_text(*source));
    }
    diagnostics.push_back(
        with_context_text(std::move(finding), "model", context_model_name(context)));
  }

  std::optional<PredecessorReference> predecessor;
  const bool needs_description = type == OriginType::NotAvailable || type == OriginType::Other ||
                                 type == OriginType::Predecessor;
  // Predecessor is among the types needing a description, so in the branch below
  // `origin.description` is known to be set. A missing description gives one finding and leaves
  // `predecessor` empty.
  if (needs_description && !origin.description) {
    diagnostics.push_back(with_context_text(
        origin_finding(DiagnosticKind::SubmissionOriginDescription, origin_path, name),
        "origin_type", type_text));
  } else if (type == OriginType::Predecessor) {
    predecessor = parse_predecessor_reference(origin.description->value);
    if (!predecessor) {
      PathDiagnostic finding = origin_finding(DiagnosticKind::SubmissionOriginDescription,
                                              std::string(origin_path) + ".description", name);
      finding = with_context_text(std::move(finding), "origin_type", type_text);
      diagnostics.push_back(with_context_text(std::move(finding), "reason", "predecessor_form"));
    }
  }

  if (!derivations.empty()) {
    // The finding is anchored at the submission path rather than the origin's own. A value-level
    // finding also names the refuting derivation class, while a reason appears only when a
    // predecessor's source or filter differs.
    if (const auto refutation = refute_origin(context, type, predecessor, derivations)) {
      PathDiagnostic finding =
          origin_finding(value_level ? DiagnosticKind::SubmissionValueOriginRefuted
                                     : DiagnosticKind::SubmissionOriginRefuted,
                         submission_path, name);
      finding = with_context_text(std::move(finding), "origin_type", type_text);
      if (value_level) {
        finding = with_context_text(std::move(finding), "derivation_kind",
                                    derivation_class_name(refutation->derivation_class));
      }
      if (refutation->reason) {
        finding = with_context_text(std::move(finding), "reason", *refutation->reason);
      }
      diagnostics.push_back(std::move(finding));
    }
  }

  // Starts from a copy of the declared references, since the CRF check may add one, and stores the
  // effective source.
  ComposedOrigin composed{origin, origin.documents.references,
                          effective_origin_source(context.section->model, type, source)};
  // Looks at the declared source on purpose of scope: under Adam the composed origin already says
  // Sponsor, and testing that would skip the CRF rules for a declared Investigator or Subject.
  if (type == OriginType::Collected &&
      (source == OriginSource::Investigator || source == OriginSource::Subject)) {
    check_annotated_crf(context, origin, origin_path, name, composed, diagnostics);
  }
  // Runs after the CRF check so that a reference added there is checked against the declared
  // documents too.
  check_document_references(diagnostics, composed.documents, context.declared_documents,
                            std::string(origin_path) + ".documents");
  return composed;
}

std::vector<ComposedOrigin> compose_variable_origins(
    const ColumnCompositionContext& context, std::span<const SubmissionOrigin> origins,
    std::string_view submission_path, std::string_view name, std::span<const AstNodeId> derivations,
    bool value_level, std::vector<PathDiagnostic>& diagnostics) {
  std::vector<ComposedOrigin> composed;
  composed.reserve(origins.size());
  // Results keep the declared order, and the second origin's path ends in ".origins[1]". Each
  // origin is tested against the full set of derivations, so they are not paired off one to one.
  for (std::size_t index = 0; index < origins.size(); ++index) {
    const std::string origin_path =
        std::string(submission_path) + ".origins[" + std::to_string(index) + "]";
    composed.push_back(compose_submission_origin(context, origins[index], origin_path,
                                                 submission_path, name, derivations, value_level,
                                                 diagnostics));
  }
  return composed;
}

}  // namespace quelt
