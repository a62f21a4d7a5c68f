// What the composition of one dataset's columns and origins shares: the
// dataset's documents and section, its keys and class, and the findings
// that the column, origin and dataset rules build alike.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/diagnostic/diagnostic_kind_fwd.h"
#include "core/specification_submission_document/submission_references.h"
#include "core/submission_composition/path_diagnostic.h"
#include "core/submission_origin/derivation_class.h"
#include "core/submission_origin/submission_vocabulary.h"

namespace quelt {

class Document;
struct Specification;
struct SubmissionSection;
struct CodelistCatalogue;
enum class SectionModel : std::uint8_t;
enum class SubmissionModel : std::uint8_t;

struct ColumnCompositionContext {
  // The specification's admitted document; column `verifications` are read
  // from it.
  const Document* document = nullptr;
  const Specification* specification = nullptr;
  // The composed dataset's name, as findings name it.
  std::string dataset_name;
  // Its model, context and transport.
  const SubmissionSection* section = nullptr;
  const CodelistCatalogue* codelists = nullptr;
  std::set<std::string, std::less<>> declared_documents;
  std::vector<std::string> annotated_crf_documents;
  // In key order.
  std::vector<std::string> key_names;
  RecordSourceClasses record_sources;
  std::string dataset_class_name;
  // A column whose core designation is Req is mandatory unless it says
  // otherwise.
  bool required_is_mandatory = false;
  // Classes already computed for this dataset: a derivation is classified
  // once however many origins and entries read it.
  mutable std::map<AstNodeId, DerivationClass> derivation_classes;
};

// The derivation's class, computed once per context.
DerivationClass context_derivation_class(const ColumnCompositionContext& context,
                                         AstNodeId derivation);

// "SDTM", "ADaM" or "SEND" for the context's section.
std::string_view context_model_name(const ColumnCompositionContext& context);
// The section key, model text and guide prefix of a section.
const SubmissionSectionKey& section_key_of(SectionModel model);
std::string_view section_model_name(SectionModel model);
// "sdtm", "adam" or "send".
std::string_view section_key_text(SectionModel model);
SubmissionModel section_submission_model(SectionModel model);

// The identifier a reference names, in either form.
std::string_view referenced_document(const SubmissionDocumentReference& reference);

// SubmissionUnknownDocument at the path (detail and "document": the
// identifier) for each reference, in order, naming no declared document.
void check_document_references(std::vector<PathDiagnostic>& diagnostics,
                               std::span<const SubmissionDocumentReference> references,
                               const std::set<std::string, std::less<>>& declared,
                               std::string_view spec_path);

// SubmissionSasName with detail and "name": the name, and "pattern".
PathDiagnostic sas_name_diagnostic(std::string_view spec_path, std::string_view name,
                                   std::string_view pattern);

// SubmissionLabelInvalid with "dataset", "column" (when one is given),
// "label" and "cause" ("ascii" or "length").
PathDiagnostic label_diagnostic(std::string_view spec_path, std::string_view dataset,
                                std::optional<std::string_view> column, std::string_view label,
                                std::string_view cause);

// A declaration restating what `stated_by` already states.
PathDiagnostic redundant_declaration_diagnostic(DiagnosticKind kind, std::string_view spec_path,
                                                std::string_view detail,
                                                std::string_view stated_by);

}  // namespace quelt
