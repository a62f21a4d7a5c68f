/*
 * Turns a finding about a function call into a diagnostic. The path, function name and optional
 * argument are filled in first, since they apply to every cause; a visit over the cause then sets
 * the code and adds the details. Several causes share the invalid-argument code and are told apart
 * by their "cause" text.
 */
#include "core/specification/function_call_diagnostic.h"

#include <type_traits>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt {

namespace {

std::string_view scalar_failure_cause(ScalarFailure failure) {
  switch (failure) {
    case ScalarFailure::NormalizedShape:
      return "invalid_shape";
    case ScalarFailure::IntegerRange:
      return "integer_range";
    case ScalarFailure::InvalidDate:
      return "invalid_date";
    case ScalarFailure::InvalidDateTime:
      return "invalid_datetime";
  }
  // Reached only by a value that matches no enumerator, as every case above returns.
  internal_error("a scalar failure has a cause text");
}

// Copies the viewed text into a string of its own, so the context does not depend on the finding
// staying alive.
JsonValue context_text(std::string_view text) { return JsonValue::string(std::string(text)); }

}  // namespace

Diagnostic build_function_call_diagnostic(const FunctionFinding& finding) {
  using namespace function_finding_cause;
  // The code is not set yet; each branch of the visit below sets it, directly or through
  // invalid_argument. A new branch has to do the same, or the diagnostic keeps its default code.
  Diagnostic diagnostic;
  diagnostic.spec_paths = {finding.path};
  diagnostic.with("function", context_text(finding.function));
  if (finding.argument) diagnostic.with("argument", context_text(*finding.argument));
  // Captures the diagnostic by reference, so it changes the one being built and must be called
  // from within this function.
  const auto invalid_argument = [&](std::string_view cause) {
    diagnostic.code = DiagnosticKind::InvalidFunctionArgument;
    diagnostic.with("cause", context_text(cause));
  };
  std::visit(
      [&](const auto& cause) {
        using C = std::decay_t<decltype(cause)>;
        if constexpr (std::is_same_v<C, UnknownFunction>) {
          diagnostic.code = DiagnosticKind::UnknownProjectFunction;
        } else if constexpr (std::is_same_v<C, MissingImplementation>) {
          diagnostic.code = DiagnosticKind::FunctionImplementationMissing;
          // Any language other than Python is reported as "r", so a further FunctionLanguage value
          // would need its own case here.
          diagnostic.with("language",
                          context_text(cause.language == FunctionLanguage::Python ? "python" : "r"));
        } else if constexpr (std::is_same_v<C, NoProject>) {
          diagnostic.code = DiagnosticKind::ProjectBindingMissing;
          diagnostic.with("binding", context_text("function"));
        } else if constexpr (std::is_same_v<C, UnknownReference>) {
          diagnostic.code = DiagnosticKind::OutputUnknownReference;
          diagnostic.with("identifier", context_text(cause.name));
        } else if constexpr (std::is_same_v<C, function_finding_cause::RowPhase>) {
          diagnostic.code = DiagnosticKind::RowDependencyPhaseBoundary;
          diagnostic.with("identifier", context_text(cause.identifier));
          diagnostic.with("row", context_text(cause.row));
          // Both phases are fixed text: this cause always means that the name exists only at
          // column derivation while the call needs it at row construction.
          diagnostic.with("available_phase", context_text("column_derivation"));
          diagnostic.with("required_phase", context_text("row_construction"));
        } else if constexpr (std::is_same_v<C, UnknownArgument>) {
          invalid_argument("unknown_argument");
        } else if constexpr (std::is_same_v<C, DuplicateArgument>) {
          invalid_argument("duplicate_argument");
        } else if constexpr (std::is_same_v<C, MissingRequiredArgument>) {
          invalid_argument("missing_required_argument");
        } else if constexpr (std::is_same_v<C, ArgumentType>) {
          invalid_argument("type_mismatch");
          diagnostic.with("expected_type", context_text(value_type_name(cause.expected)));
          diagnostic.with("actual_type", context_text(value_type_name(cause.actual)));
        } else {
          // Handles the remaining cause, which carries a failure kind and perhaps the literal. An
          // IntegerRange failure for argument "n" with the text "99999999999" gives the cause
          // "integer_range" and that text as "value"; without an argument, "value" is not added at
          // all.
          invalid_argument(scalar_failure_cause(cause.kind));
          // The literal is shown only for a finding about one argument; a
          // finding without the literal's text says so with null.
          if (finding.argument) {
            diagnostic.with("value", cause.value ? context_text(*cause.value) : JsonValue::null());
          }
        }
      },
      finding.cause);
  return diagnostic;
}

}  // namespace quelt
