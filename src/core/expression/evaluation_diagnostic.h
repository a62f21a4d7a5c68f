// Evaluation failures as diagnostics.
#pragma once

#include <functional>
#include <string_view>
#include <variant>

#include "core/diagnostic/diagnostic.h"
#include "core/expression/evaluation_failure.h"

namespace quelt {

// A new diagnostic for the failure, or, when the failure is a row source's
// own read failure, that failure itself, unchanged, for the caller to report
// in its own way.
using EvaluationDiagnostic =
    std::variant<Diagnostic, std::reference_wrapper<const FieldReadFailure>>;

// The diagnostic of a failure: the kind its cause names, the expression's
// spec path, the context entries that the kind's message reads, the operand
// route as texts (root first, present even when empty) and the source span.
EvaluationDiagnostic build_evaluation_diagnostic(const EvaluationFailure& failure);

// The diagnostic kind of a cause; none for a read failure.
std::optional<DiagnosticKind> evaluation_diagnostic_kind(const EvaluationCause& cause);

// The catalogue entry (phase, condition, rule) of a cause's kind; none for a
// read failure.
std::optional<CatalogueEntry> describe_expression_failure_kind(const EvaluationCause& cause);

// The context entries of a failure's diagnostic ("expr" is the expression
// text). Empty for a read failure.
JsonObject build_expression_failure_context(const EvaluationCause& cause,
                                            std::string_view expression);

}  // namespace quelt
