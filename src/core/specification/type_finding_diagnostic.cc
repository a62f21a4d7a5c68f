/*
 * Copies a typing finding into an EvaluationFailure, lets build_evaluation_diagnostic turn it into
 * a diagnostic, then strips the operand route where the finding carried none. One visitor picks
 * the cause by finding type, and its return value tells whether there is anything to report.
 */
#include "core/specification/type_finding_diagnostic.h"

#include <type_traits>

#include "core/expression/evaluation_diagnostic.h"
#include "core/internal_error.h"

namespace quelt {

std::optional<Diagnostic> type_finding_diagnostic(const TypeFinding& finding,
                                                  std::string_view spec_path,
                                                  std::string_view expression) {
  EvaluationFailure failure;
  failure.spec_path = std::string(spec_path);
  failure.expression = std::string(expression);
  bool has_route = true;
  const bool reported = std::visit(
      [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        // The branch is chosen at compile time for each alternative, so f.text and f.route need to
        // exist only on the finding types that use them.
        if constexpr (std::is_same_v<F, type_finding::NumericInputType>) {
          failure.cause = evaluation_cause::NumericInputType{value_kind_of(f.type), f.text};
          has_route = false;
        } else if constexpr (std::is_same_v<F, type_finding::AggregateNumericOperand>) {
          failure.cause = evaluation_cause::AggregateNumericOperand{value_kind_of(f.type), f.text};
          has_route = false;
        } else if constexpr (std::is_same_v<F, type_finding::PredicateIncompatiblePair>) {
          failure.cause = evaluation_cause::PredicateIncompatiblePair{value_kind_of(f.left),
                                                                      value_kind_of(f.right)};
          failure.route = f.route;
        } else if constexpr (std::is_same_v<F, type_finding::PredicateExpectedText>) {
          failure.cause = evaluation_cause::PredicateExpectedText{value_kind_of(f.type)};
          failure.route = f.route;
        } else if constexpr (std::is_same_v<F, type_finding::PredicateContainsExpectedText>) {
          failure.cause = evaluation_cause::PredicateContainsExpectedText{value_kind_of(f.type)};
          failure.route = f.route;
        } else {
          // An alternative without a branch above also lands here and gives no diagnostic.
          return false;  // ReducerInputType
        }
        return true;
      },
      finding);
  if (!reported) return std::nullopt;
  EvaluationDiagnostic built = build_evaluation_diagnostic(failure);
  auto* diagnostic = std::get_if<Diagnostic>(&built);
  // The builder can return something other than a Diagnostic. The causes set above must not lead
  // there, because the lines below dereference the pointer.
  QUELT_CHECK(diagnostic != nullptr, "a typing finding is no read failure");
  // failure.route kept its default value for the numeric findings, so a route the builder derived
  // from it would mean nothing.
  if (!has_route) diagnostic->operand_route.reset();
  return std::move(*diagnostic);
}

}  // namespace quelt
