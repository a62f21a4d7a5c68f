#include "support/bound_specification.h"

#include <memory>
#include <utility>

#include "core/ast/specification.h"
#include "core/specification_run/specification_binding.h"
#include "support/front_end_report.h"
#include "support/verification_report.h"

namespace quelt::testing {

std::expected<BoundSpecification, std::string> bound_specification_of_text(std::string_view yaml) {
  auto bound = bind_run_specification(
      std::make_shared<const Specification>(decode_specification_text(yaml)));
  if (bound) return std::move(*bound);
  switch (bound.error().reason) {
    case SpecificationBindingFailure::Reason::NoInput:
      return std::unexpected("binding: no input");
    case SpecificationBindingFailure::Reason::UndeclaredBase:
      return std::unexpected("binding: no base input " + bound.error().name);
    case SpecificationBindingFailure::Reason::IntermediatesRefused:
      break;
  }
  return std::unexpected("intermediates: " + spec_error_text(*bound.error().refusal));
}

}  // namespace quelt::testing
