/*
 * Decodes specification text, passes it to the binder as a shared specification and turns a
 * refused binding into one string, whose opening words tell which step refused. A successful
 * binding is moved out to the caller unchanged.
 */
#include "support/bound_specification.h"

#include <memory>
#include <utility>

#include "core/ast/specification.h"
#include "core/specification_run/specification_binding.h"
#include "support/front_end_report.h"
#include "support/verification_report.h"

namespace quelt::testing {

std::expected<BoundSpecification, std::string> bound_specification_of_text(
    std::string_view yaml, const ContractProject* project) {
  auto bound = bind_run_specification(
      std::make_shared<const Specification>(decode_specification_text(yaml)), project);
  if (bound) return std::move(*bound);
  const SpecificationBindingFailure& failure = bound.error();
  switch (failure.reason) {
    case SpecificationBindingFailure::Reason::NoInput:
      return std::unexpected("binding: no input");
    case SpecificationBindingFailure::Reason::UndeclaredBase:
      return std::unexpected("binding: no base input " + failure.name);
    case SpecificationBindingFailure::Reason::IntermediatesRefused:
      // The refusal is read only under the two reasons that report a specification error; the
      // other cases leave it alone.
      return std::unexpected("intermediates: " + spec_error_text(*failure.refusal));
    case SpecificationBindingFailure::Reason::VerificationsRefused:
      return std::unexpected("verifications: " + spec_error_text(*failure.refusal));
    case SpecificationBindingFailure::Reason::ProjectCallsRefused:
      return std::unexpected("binding: project calls refused");
    // Leaves the switch instead of returning, since this reason carries a list to be joined below.
    // Two findings give three lines: the heading, then one summary each, with no newline at the
    // end.
    case SpecificationBindingFailure::Reason::DesignationFindings:
      break;
  }
  std::string text = "designations:";
  for (const Diagnostic& finding : failure.findings) text.append("\n").append(diagnostic_summary_json(finding));
  return std::unexpected(text);
}

}  // namespace quelt::testing
