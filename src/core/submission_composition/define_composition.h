// One submission section of a project composed into the whole content of
// its Define-XML document, or every finding that keeps it from composing.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/submission_composition/composed_define.h"
#include "core/submission_composition/dataset_composition.h"
#include "core/submission_composition/path_diagnostic.h"

namespace quelt {

class Document;

// What a Define document needs declared before it is composed.
struct DefineDeclarations {
  const StudyDeclaration* study = nullptr;
  const SubmissionSection* section = nullptr;
  // Never empty.
  std::span<const SectionStandard> standards;
  std::string define;
};

// The declarations, or DefineRequiredDeclaration for each missing one: the
// study, the section's standards, its define target.
std::expected<DefineDeclarations, std::vector<PathDiagnostic>> check_define_declarations(
    const StudyDeclaration* study, const SubmissionSection& section);

// The composed document, or every finding in the order raised. The codelist
// sources are the project's, in declared order; the captured specifications
// one per path of the section's `specs`, in that order; the other documents
// those of the project's other submission sections.
std::expected<ComposedDefine, std::vector<PathDiagnostic>> compose_define_documents(
    const DefineDeclarations& declarations, std::span<const CodelistSource> codelist_sources,
    std::span<const SpecificationEntry> captured, std::span<const Document* const> other_documents,
    std::string_view host_version, std::string_view creation_date_time);

// True for a name of four bytes or more that begins with "SUPP".
bool is_supplemental_qualifier_name(std::string_view name);

// The root mapping's "domain" text, copied.
std::optional<std::string> specification_domain(const Document& document);

}  // namespace quelt
