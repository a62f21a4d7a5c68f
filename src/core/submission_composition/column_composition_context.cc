/*
 * Gives column composition its shared lookups and builds diagnostics for it. Derivation classes
 * are computed once and kept in the context, and section models are turned into key texts, names
 * and submission models through one table. The diagnostic makers hand their result back to the
 * caller, while check_document_references appends to the list it is given.
 */
#include "core/submission_composition/column_composition_context.h"

#include <string>
#include <utility>
#include <variant>

#include "core/ast/specification_kinds.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/front_end/sections/study_sections.h"
#include "core/internal_error.h"
#include "core/submission_composition/sas_rules.h"

namespace quelt {

// Adds to the context's cache although the context is const. A stored class is never computed
// again, so the specification and the record sources must not change between calls that share the
// cache.
DerivationClass context_derivation_class(const ColumnCompositionContext& context,
                                         AstNodeId derivation) {
  QUELT_CHECK(context.specification != nullptr, "composition context's specification");
  const auto known = context.derivation_classes.find(derivation);
  if (known != context.derivation_classes.end()) return known->second;
  const DerivationClass computed =
      classify_derivation(*context.specification, derivation, context.record_sources);
  context.derivation_classes.emplace(derivation, computed);
  return computed;
}

const SubmissionSectionKey& section_key_of(SectionModel model) {
  // The keys stand in the order of the section models.
  const auto position = static_cast<std::size_t>(model);
  // Catches a model beyond the table, but not a table in another order, which would quietly give
  // one model the key of another.
  QUELT_CHECK_LT(position, kSubmissionSectionKeys.size(), "section model");
  return kSubmissionSectionKeys[position];
}

std::string_view section_model_name(SectionModel model) { return section_key_of(model).model_text; }

std::string_view section_key_text(SectionModel model) { return section_key_of(model).key; }

SubmissionModel section_submission_model(SectionModel model) {
  return submission_section_model(section_key_of(model));
}

std::string_view context_model_name(const ColumnCompositionContext& context) {
  QUELT_CHECK(context.section != nullptr, "composition context's section");
  return section_model_name(context.section->model);
}

// The view points into the reference, which must outlive it. The variant has two alternatives, so
// what is not a text is the record.
std::string_view referenced_document(const SubmissionDocumentReference& reference) {
  if (const auto* identifier = std::get_if<SubmissionText>(&reference)) return identifier->value;
  return std::get<SubmissionDocumentReferenceRecord>(reference).document.value;
}

void check_document_references(std::vector<PathDiagnostic>& diagnostics,
                               std::span<const SubmissionDocumentReference> references,
                               const std::set<std::string, std::less<>>& declared,
                               std::string_view spec_path) {
  for (const SubmissionDocumentReference& reference : references) {
    const std::string_view document = referenced_document(reference);
    // Works per reference, not per document: an undeclared identifier referenced twice gives two
    // diagnostics.
    if (declared.contains(document)) continue;
    diagnostics.push_back(with_context_text(
        new_path_diagnostic(DiagnosticKind::SubmissionUnknownDocument, spec_path, document),
        "document", document));
  }
}

// Builds the diagnostic without deciding whether the name is wrong, so the caller must have tested
// it.
PathDiagnostic sas_name_diagnostic(std::string_view spec_path, std::string_view name,
                                   std::string_view pattern) {
  // The condition's name speaks of length, but most names fail another rule
  // of the pattern: the finding names the one this name breaks.
  const std::string cause = sas_name_problem(name, pattern == kSasNamePattern);
  return with_context_text(
      with_context_text(
          with_context_text(new_path_diagnostic(DiagnosticKind::SubmissionSasName, spec_path, name),
                            "name", name),
          "pattern", pattern),
      "cause", cause);
}

PathDiagnostic label_diagnostic(std::string_view spec_path, std::string_view dataset,
                                std::optional<std::string_view> column, std::string_view label,
                                std::string_view cause) {
  // Any cause other than "ascii" gets the length wording, so a further cause needs its own branch
  // here.
  const std::string_view detail =
      cause == "ascii" ? "label is not printable ASCII" : "label is longer than 40 characters";
  PathDiagnostic diagnostic =
      new_path_diagnostic(DiagnosticKind::SubmissionLabelInvalid, spec_path, detail);
  diagnostic = with_context_text(std::move(diagnostic), "dataset", dataset);
  // Without a column, the diagnostic carries no column entry at all rather than an empty one.
  if (column) diagnostic = with_context_text(std::move(diagnostic), "column", *column);
  diagnostic = with_context_text(std::move(diagnostic), "label", label);
  return with_context_text(std::move(diagnostic), "cause", cause);
}

PathDiagnostic redundant_declaration_diagnostic(DiagnosticKind kind, std::string_view spec_path,
                                                std::string_view detail,
                                                std::string_view stated_by) {
  return with_context_text(new_path_diagnostic(kind, spec_path, detail), "stated_by", stated_by);
}

}  // namespace quelt
