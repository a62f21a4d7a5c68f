/*
 * Builds the diagnostics for expressions that failed, for conversions that are not admitted and
 * for unsupported operations. An expression failure starts as a general invalid-expression
 * diagnostic holding the text and location; a visitor then adds the entries particular to the
 * failure and supplies the final code, and a reason in words follows for some failures. The small
 * text helpers at namespace level put strings and string lists into a diagnostic's context as JSON
 * values.
 */
#include "core/specification/binding_diagnostics.h"

#include <array>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/expression_error.h"
#include "core/json/json_value.h"
#include "core/value/owned_cell.h"

namespace quelt {

namespace {

// The derivation operation a prohibited expression function stands for,
// and the noun its hint calls that operation.
struct ProhibitedFunctionHint {
  // Must be in upper case: the comparison folds only the written name, so a lower-case letter here
  // would never match.
  std::string_view function;
  std::string_view operation;
  std::string_view noun;
};

constexpr std::array<ProhibitedFunctionHint, 5> kProhibitedFunctionHints = {{
    {"COALESCE", "first_available", "expression"},
    {"GREATEST", "greatest", "expression"},
    {"LEAST", "least", "expression"},
    {"ROUND", "round_half_away_from_zero", "operation"},
    {"ROUND_HALF_AWAY_FROM_ZERO", "round_half_away_from_zero", "operation"},
}};

// Whether `written` is `upper` with its ASCII letters in any case.
bool prohibited_function_name_is(std::string_view written, std::string_view upper) {
  // Equal length is needed before the loop, which indexes both texts with one counter.
  if (written.size() != upper.size()) return false;
  for (std::size_t index = 0; index < written.size(); ++index) {
    char c = written[index];
    // Folding by hand touches only a to z and does not depend on the locale, so "Round" matches
    // "ROUND" and other bytes must be identical.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[index]) return false;
  }
  return true;
}

std::optional<std::string> prohibited_function_hint(std::string_view function) {
  for (const ProhibitedFunctionHint& hint : kProhibitedFunctionHints) {
    if (prohibited_function_name_is(function, hint.function)) {
      // "least" gives "use the least expression", and "round" gives "use the
      // round_half_away_from_zero operation".
      return "use the " + std::string(hint.operation) + " " + std::string(hint.noun);
    }
  }
  return std::nullopt;
}

// Adds the entries and answers the kind of one failure.
struct ExpressionFailureEntries {
  // Borrowed, so the diagnostic must outlive the visitor. std::visit needs a call operator for
  // every alternative, so a new failure type that none of them accepts stops the build.
  Diagnostic& diagnostic;

  DiagnosticKind operator()(const expression_error::Syntax&) const {
    return DiagnosticKind::ExpressionInvalid;
  }
  DiagnosticKind operator()(const expression_error::InvalidTemporal&) const {
    return DiagnosticKind::ExpressionInvalid;
  }
  DiagnosticKind operator()(const expression_error::InvalidEscape&) const {
    return DiagnosticKind::ExpressionInvalidEscape;
  }
  DiagnosticKind operator()(const expression_error::InvalidRegex&) const {
    return DiagnosticKind::ExpressionInvalidRegex;
  }
  DiagnosticKind operator()(const expression_error::PatternNotLiteral&) const {
    return DiagnosticKind::ExpressionPatternNotLiteral;
  }
  DiagnosticKind operator()(const expression_error::IntegerOverflow& overflow) const {
    add_context_text(diagnostic, "value", overflow.literal);
    // The literal does not fit an int64, so it is carried as a Number. If its canonical text does
    // not parse, "actual" is left out and "value" still shows what was written.
    if (std::optional<Number> actual = Number::parse(canonical_integer_text(overflow.literal))) {
      diagnostic.with("actual", JsonValue::number(std::move(*actual)));
    }
    // The bounds are -9223372036854775808 and 9223372036854775807.
    diagnostic.with("minimum", JsonValue::integer(std::numeric_limits<std::int64_t>::min()))
        .with("maximum", JsonValue::integer(std::numeric_limits<std::int64_t>::max()));
    return DiagnosticKind::LiteralIntegerOverflow;
  }
  DiagnosticKind operator()(const expression_error::ProhibitedConstruct& prohibited) const {
    add_context_text(diagnostic, "construct", construct_word(prohibited.construct));
    return DiagnosticKind::ExpressionProhibitedConstruct;
  }
  DiagnosticKind operator()(const expression_error::ProhibitedFunction& prohibited) const {
    add_context_text(diagnostic, "function", prohibited.function);
    // This tests whether a count is present, not its value, so a count of 0 is reported too. A
    // count rules out the hint: the two never appear together.
    if (prohibited.argument_count) {
      // Counts above the int64 range cannot come from an expression text.
      diagnostic.with("argument_count",
                      JsonValue::number(Number::from_uint(*prohibited.argument_count)));
    } else if (!prohibited.function.empty()) {
      // Only the match ignores case; the "function" entry keeps the name's own spelling. A name
      // outside the table gets no hint.
      if (std::optional<std::string> hint = prohibited_function_hint(prohibited.function)) {
        add_context_text(diagnostic, "hint", *hint);
      }
    }
    return DiagnosticKind::ExpressionProhibitedFunction;
  }
  DiagnosticKind operator()(const expression_error::NestedReduction& nested) const {
    add_context_text(diagnostic, "outer", reducer_written_name(nested.outer));
    add_context_text(diagnostic, "inner", reducer_written_name(nested.inner));
    return DiagnosticKind::ExpressionNestedReduction;
  }
};

// What is wrong with a text that does not follow the grammar, in words; none
// for the failures reported by kinds of their own.
std::optional<std::string_view> grammar_failure_reason(const ExpressionError& failure) {
  // The views returned here point at string literals, so they stay valid after the failure is
  // gone.
  if (std::holds_alternative<expression_error::Syntax>(failure)) return "syntax error";
  if (const auto* temporal = std::get_if<expression_error::InvalidTemporal>(&failure)) {
    // Any temporal kind other than Date is worded as a datetime.
    return temporal->kind == TemporalKind::Date ? "invalid date literal"
                                                : "invalid datetime literal";
  }
  if (std::holds_alternative<expression_error::InvalidEscape>(failure)) return "invalid escape";
  if (std::holds_alternative<expression_error::InvalidRegex>(failure)) {
    return "invalid regular expression";
  }
  if (std::holds_alternative<expression_error::PatternNotLiteral>(failure)) {
    return "the pattern is not a text literal";
  }
  return std::nullopt;
}

}  // namespace

void add_context_text(Diagnostic& diagnostic, std::string_view key, std::string_view value) {
  diagnostic.with(std::string(key), json_string_value(value));
}

void add_context_text_list(Diagnostic& diagnostic, std::string_view key,
                           std::span<const std::string> texts) {
  JsonArray values;
  values.reserve(texts.size());
  // The order of the texts is kept, and an empty list still produces the entry, with an empty
  // array.
  for (const std::string& text : texts) values.push_back(JsonValue::string(text));
  diagnostic.with(std::string(key), JsonValue::array(std::move(values)));
}

Diagnostic expression_failure_context(const ExpressionError& failure, std::string_view path,
                                      std::string_view expression,
                                      std::optional<std::uint64_t> position,
                                      const std::optional<NodeSourcePosition>& place,
                                      std::string_view reason) {
  // The code set here is provisional; the visitor's answer replaces it below.
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ExpressionInvalid, path);
  add_context_text(diagnostic, "expr", expression);
  // Position 0 is a real position, so presence is tested rather than the value. The text is
  // repeated under "predicate" only when a position is known.
  if (position) {
    add_context_text(diagnostic, "predicate", expression);
    diagnostic.with("position", JsonValue::number(Number::from_uint(*position)));
  }
  // A line of 0 counts as no place, and the column is then left out with it.
  if (place && place->line != 0) {
    diagnostic.with("line", JsonValue::number(Number::from_uint(place->line)))
        .with("column", JsonValue::number(Number::from_uint(place->column)));
  }
  // The visitor writes its entries into this same diagnostic, and its return value becomes the
  // code.
  diagnostic.code = std::visit(ExpressionFailureEntries{diagnostic}, failure);
  if (std::optional<std::string_view> kind_reason = grammar_failure_reason(failure)) {
    // The caller's reason can replace the wording but not add one: for an integer overflow, say,
    // grammar_failure_reason gives nothing and a message passed in is not shown.
    add_context_text(diagnostic, "reason", reason.empty() ? *kind_reason : reason);
  }
  return diagnostic;
}

std::optional<Diagnostic> check_conversion_result_type(std::string_view path, ValueKinds kinds,
                                                       ColumnType type) {
  // No diagnostic means the conversion is admitted. Otherwise "from" describes the whole set of
  // possible kinds, not a single type.
  if (conversion_admitted(kinds, type)) return std::nullopt;
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ConversionResultType, path);
  add_context_text(diagnostic, "from", describe_value_kinds(kinds));
  add_context_text(diagnostic, "to", column_type_word(type));
  return diagnostic;
}

Diagnostic unsupported_operation_diagnostic(std::string_view operation,
                                            std::optional<std::string_view> path) {
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::ApplicationUnsupported;
  // Without a path no spec path is added here. A path that is present but empty is still added,
  // since only its presence is tested.
  if (path) diagnostic.spec_paths.emplace_back(*path);
  add_context_text(diagnostic, "operation", operation);
  return diagnostic;
}

}  // namespace quelt
