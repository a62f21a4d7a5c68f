/*
 * Turns an evaluation failure into a diagnostic in two independent visits over its cause: one
 * picks the diagnostic kind, the other builds the context entries. Arithmetic causes hold a second
 * variant, which the kind lookup resolves by index and the context builder by visiting again. A
 * row source's read failure has no kind and bypasses both, being handed back by reference.
 */
#include "core/expression/evaluation_diagnostic.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt {

namespace {

// The kinds of the arithmetic failures, in the order of their variants.
constexpr std::array<DiagnosticKind, 6> arithmetic_kinds = {
    DiagnosticKind::IntegerOverflow, DiagnosticKind::DivisionByZero,
    DiagnosticKind::SqrtOfNegative,  DiagnosticKind::LnOfNonpositive,
    DiagnosticKind::InvalidPower,    DiagnosticKind::InvalidProbability,
};
// Only the count is checked at compile time. The table is indexed by the variant's index, so
// reordering the alternatives of ArithmeticFailure without reordering the table would still
// compile and report wrong kinds.
static_assert(std::variant_size_v<ArithmeticFailure> == arithmetic_kinds.size());

JsonValue kind_word(ValueKind kind) {
  QUELT_CHECK(kind != ValueKind::Missing, "a failure's value kind is not missing");
  return json_string_value(value_kind_word(kind));
}

// A float of a failure's context: non-finite values (an infinite exponent,
// a NaN probability) have no JSON number and are written as null.
JsonValue failure_float(double value) {
  if (!std::isfinite(value)) return JsonValue::null();
  return JsonValue::number(Number::from_double(value));
}

// Visitor for both the causes and the arithmetic failures nested in one of them; each overload
// adds its entries to the same context. There is no catch-all overload, so a new alternative in
// either variant does not compile until it is handled here.
struct ContextBuilder {
  std::string_view expression;
  JsonObject context;

  void put(std::string key, JsonValue value) { context.insert(std::move(key), std::move(value)); }
  void put_expression() { put("expr", json_string_value(expression)); }

  void operator()(const evaluation_cause::PredicateUnknownField& cause) {
    put("identifier", json_string_value(cause.identifier));
  }
  void operator()(const evaluation_cause::PredicateIncompatiblePair& cause) {
    put("left_type", kind_word(cause.left));
    put("right_type", kind_word(cause.right));
    // The right operand's kind is written twice, as "right_type" and as "actual", the key that the
    // other type failures use as well.
    put("actual", kind_word(cause.right));
  }
  void operator()(const evaluation_cause::PredicateExpectedText& cause) {
    put("expected", json_string_value("str"));
    put("actual", kind_word(cause.actual));
  }
  void operator()(const evaluation_cause::PredicateContainsExpectedText& cause) {
    put("expected", json_string_value("str"));
    put("actual", kind_word(cause.actual));
  }
  void operator()(const evaluation_cause::PredicateDanglingEscape&) {
    put_expression();
    put("reason", json_string_value("LIKE pattern has a dangling escape"));
  }
  void operator()(const evaluation_cause::NumericUnknownField& cause) {
    put_expression();
    put("identifier", json_string_value(cause.identifier));
  }
  // Shared by the two operand causes, which differ in their diagnostic kind but carry the same
  // entries.
  void numeric_operand(ValueKind actual, const std::string& source) {
    put_expression();
    put("source", json_string_value(source));
    put("expected", json_string_value("numeric"));
    put("actual", kind_word(actual));
  }
  void operator()(const evaluation_cause::NumericInputType& cause) {
    numeric_operand(cause.actual, cause.source);
  }
  void operator()(const evaluation_cause::AggregateNumericOperand& cause) {
    numeric_operand(cause.actual, cause.source);
  }
  void operator()(const evaluation_cause::Arithmetic& cause) {
    put_expression();
    // Visits with this same builder, so the failure's entries join the "expr" already put. A
    // division by zero adds nothing and leaves "expr" alone.
    std::visit(*this, cause.failure);
  }
  void operator()(const evaluation_cause::ReadFailure&) {}

  void operator()(const arithmetic_failure::IntegerOverflow& failure) {
    // The value is a 128-bit integer because the overflowing result lies outside the 64-bit bounds
    // written next to it.
    put("value", JsonValue::number(Number::from_int128(failure.value)));
    put("minimum", JsonValue::integer(std::numeric_limits<std::int64_t>::min()));
    put("maximum", JsonValue::integer(std::numeric_limits<std::int64_t>::max()));
  }
  void operator()(const arithmetic_failure::DivisionByZero&) {}
  void operator()(const arithmetic_failure::SqrtOfNegative&) {}
  void operator()(const arithmetic_failure::LnOfNonpositive& failure) {
    put("function", json_string_value(failure.function));
  }
  void operator()(const arithmetic_failure::InvalidPower& failure) {
    put("base", failure_float(failure.base));
    put("exponent", failure_float(failure.exponent));
  }
  void operator()(const arithmetic_failure::InvalidProbability& failure) {
    // The function name is fixed here, whereas a logarithm failure brings its own name along.
    put("function", json_string_value("NORM_INV"));
    put("value", failure_float(failure.value));
  }
};

}  // namespace

std::optional<DiagnosticKind> evaluation_diagnostic_kind(const EvaluationCause& cause) {
  // Each overload returns the same optional type, as std::visit requires, so the read failure can
  // answer none beside the real kinds.
  struct KindOf {
    using Kind = std::optional<DiagnosticKind>;
    Kind operator()(const evaluation_cause::PredicateUnknownField&) const {
      return DiagnosticKind::PredicateUnknownField;
    }
    Kind operator()(const evaluation_cause::PredicateIncompatiblePair&) const {
      return DiagnosticKind::PredicateIncompatiblePair;
    }
    Kind operator()(const evaluation_cause::PredicateExpectedText&) const {
      return DiagnosticKind::PredicateExpectedText;
    }
    Kind operator()(const evaluation_cause::PredicateContainsExpectedText&) const {
      return DiagnosticKind::PredicateContainsExpectedText;
    }
    Kind operator()(const evaluation_cause::PredicateDanglingEscape&) const {
      return DiagnosticKind::PredicateDanglingEscape;
    }
    Kind operator()(const evaluation_cause::NumericUnknownField&) const {
      return DiagnosticKind::NumericUnknownField;
    }
    Kind operator()(const evaluation_cause::NumericInputType&) const {
      return DiagnosticKind::NumericInputType;
    }
    Kind operator()(const evaluation_cause::AggregateNumericOperand&) const {
      return DiagnosticKind::AggregateNumericOperand;
    }
    Kind operator()(const evaluation_cause::Arithmetic& arithmetic) const {
      // The position of the failure in its variant selects the kind; DivisionByZero, for instance,
      // has to be the second alternative to match the second entry of the table.
      return arithmetic_kinds[arithmetic.failure.index()];
    }
    Kind operator()(const evaluation_cause::ReadFailure&) const { return std::nullopt; }
  };
  return std::visit(KindOf{}, cause);
}

std::optional<CatalogueEntry> describe_expression_failure_kind(const EvaluationCause& cause) {
  const std::optional<DiagnosticKind> kind = evaluation_diagnostic_kind(cause);
  if (!kind) return std::nullopt;
  return describe_diagnostic_kind(*kind);
}

JsonObject build_expression_failure_context(const EvaluationCause& cause,
                                            std::string_view expression) {
  // The builder is passed to the visit as an lvalue, so the entries gather in this object and can
  // be moved out afterwards. The move is written out because a member of a local is not moved
  // implicitly on return.
  ContextBuilder builder{expression, {}};
  std::visit(builder, cause);
  return std::move(builder.context);
}

EvaluationDiagnostic build_evaluation_diagnostic(const EvaluationFailure& failure) {
  // Must come before the kind lookup, since a read failure has no kind and would trip the check
  // below. The result refers into the failure passed in, which must therefore outlive it; the
  // diagnostic built further down owns its route texts.
  if (const auto* read = std::get_if<evaluation_cause::ReadFailure>(&failure.cause)) {
    return std::cref(read->failure);
  }
  const std::optional<DiagnosticKind> kind = evaluation_diagnostic_kind(failure.cause);
  QUELT_CHECK(kind.has_value(), "an evaluation cause with a diagnostic kind");
  Diagnostic diagnostic = new_diagnostic_at_path(*kind, failure.spec_path);
  diagnostic.context = build_expression_failure_context(failure.cause, failure.expression);
  diagnostic.source_span = failure.span;
  std::vector<std::string> route;
  route.reserve(failure.route.size());
  // Steps are pushed while descending, so copying them front to back keeps the root first.
  for (const RouteStep step : failure.route) route.push_back(operand_route_segment_text(step));
  diagnostic.operand_route = std::move(route);
  return diagnostic;
}

}  // namespace quelt
