/*
 * Gives reference findings, source findings and small failure codes their record text.
 * Alternatives without data print as a bare name, and those with data wrap it through the shared
 * record helpers.
 */
#include "core/specification/finding_records.h"

#include <type_traits>

#include "core/diagnostic/record_text.h"
#include "core/internal_error.h"
#include "core/value/iso_date.h"

namespace quelt {

std::string record_text(const ReferenceFinding& finding) {
  using namespace reference_finding;
  return std::visit(
      [](const auto& f) -> std::string {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, DriverMismatch>) {
          return "DriverMismatch";
        } else if constexpr (std::is_same_v<F, UnknownField>) {
          return "UnknownField";
        } else if constexpr (std::is_same_v<F, reference_finding::RowPhase>) {
          return "RowPhase";
        } else if constexpr (std::is_same_v<F, RowGroup>) {
          return "RowGroup";
        } else if constexpr (std::is_same_v<F, ColumnGroup>) {
          return "ColumnGroup";
        } else {
          // The only alternative with fields. The type names are passed as they are, without
          // quotes, because they stand for enumerators and not for strings.
          return named_record_text("IncompatibleInputType",
                                   {{"expected", std::string(column_type_record_name(f.expected))},
                                    {"actual", std::string(column_type_record_name(f.actual))}});
        }
      },
      finding);
}

std::string record_text(const SourceFinding& finding) {
  return unnamed_record_text("SourceFinding", {diagnostic_record_text(finding.diagnostic)});
}

std::string record_text(NumberComparisonFailure failure) {
  // There is no default case, so a compiler can warn when a new enumerator is not handled. The
  // call after the switch is reached only by a value outside the enumeration.
  switch (failure) {
    case NumberComparisonFailure::MissingOperand:
      return "MissingOperand";
    case NumberComparisonFailure::IncompatibleTypes:
      return "IncompatibleTypes";
  }
  internal_error("a number comparison failure has a record name");
}

std::string record_text(DateTextError error) {
  // The names are kept with the date errors, so no second list has to match them.
  return std::string(date_text_error_record_name(error));
}

}  // namespace quelt
