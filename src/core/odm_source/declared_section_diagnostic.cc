/*
 * Builds the diagnostic for a section that an ODM input declares but may not, choosing the kind
 * from the section and naming the dataset and section in both path and context.
 */
#include "core/odm_source/declared_section_diagnostic.h"

#include <string>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {

Diagnostic declared_section_diagnostic(std::string_view dataset, DeclaredSectionKind section) {
  // The same word ends the path and fills "declared", so the two always agree.
  const std::string_view word = declared_section_word(section);
  const DiagnosticKind kind = section == DeclaredSectionKind::Ordinal
                                  ? DiagnosticKind::OdmDeclaredOrdinal
                                  : DiagnosticKind::OdmFieldType;
  std::string path = "input.";
  path += dataset;
  path += '.';
  path += word;
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  diagnostic.with("dataset", json_string_value(dataset)).with("declared", json_string_value(word));
  return diagnostic;
}

}  // namespace quelt
