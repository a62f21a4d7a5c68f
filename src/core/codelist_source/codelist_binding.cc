/*
 * Turns a codelist binding finding into a diagnostic by visiting its problem variant, where each
 * alternative picks the kind, the path and its own details.
 */
#include "core/codelist_source/codelist_binding.h"

#include <type_traits>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt {

std::string_view codelist_data_type_text(CodelistDataType type) {
  switch (type) {
    case CodelistDataType::Text:
      return "text";
    case CodelistDataType::Integer:
      return "integer";
    case CodelistDataType::Float:
      return "float";
  }
  // Reached only by a value outside the three cases; without it the function would run off its
  // end.
  internal_error("catalogue admits only text and numeric types");
}

Diagnostic codelist_binding_diagnostic(const CodelistBindingFinding& finding) {
  Diagnostic diagnostic = std::visit(
      [&](const auto& problem) -> Diagnostic {
        using P = std::decay_t<decltype(problem)>;
        using namespace codelist_binding_problem;
        if constexpr (std::is_same_v<P, Unknown>) {
          return new_diagnostic_at_path(DiagnosticKind::CodelistUnknownBinding, finding.path);
        } else if constexpr (std::is_same_v<P, TypeMismatch>) {
          Diagnostic mismatch =
              new_diagnostic_at_path(DiagnosticKind::CodelistBindingTypeMismatch, finding.path);
          mismatch
              .with("codelist_data_type",
                    json_string_value(codelist_data_type_text(problem.codelist_type)))
              .with("column_type", json_string_value(column_type_word(problem.column_type)));
          return mismatch;
        } else {
          // The last branch takes whatever is left, so the assertion stops the build when a new
          // problem type is added without a branch.
          static_assert(std::is_same_v<P, RedundantAllowedValues>);
          Diagnostic redundant = new_diagnostic_at_path(
              DiagnosticKind::CodelistAllowedValuesRedundant, problem.declaration_path);
          redundant.with("stated_by", json_string_value(finding.path));
          return redundant;
        }
      },
      finding.problem);
  // Added once after the visit, so a new alternative gets both names without code of its own.
  diagnostic.with("column", json_string_value(finding.column))
      .with("codelist", json_string_value(finding.codelist));
  return diagnostic;
}

}  // namespace quelt
