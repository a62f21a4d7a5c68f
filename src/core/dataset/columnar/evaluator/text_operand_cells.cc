/*
 * Turns single cells into the texts of str_case and str_decimal, and supplies what an extraction
 * or replacement puts in place of a text it cannot use. Outcomes such as a missing cell, a
 * diagnostic or a resource error come back as alternatives of a variant, so the caller decides
 * what they do to the run. A decimal passes through two stages, rendering with the declared
 * decimals and then optional padding. Nothing is kept from one cell to the next.
 */
#include "core/dataset/columnar/evaluator/text_operand_cells.h"

#include <cmath>
#include <expected>

#include "core/calls/operand_reports.h"
#include "core/calls/str_case_call.h"
#include "core/calls/str_decimal_call.h"
#include "core/dataset/columnar/evaluator/text_case.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/numeric/decimal_rounding.h"
#include "core/text/text_pad.h"
#include "core/text/text_replace.h"
#include "core/value/text_capacity.h"

namespace quelt {
namespace {

// The widest text the declarations of str_decimal admit, before the limit
// of one text value applies.
constexpr std::uint64_t kDecimalTextWidthLimit = 10'737'418'240;

std::string_view kind_word_of(const CellRef& cell) { return value_kind_word(value_kind_of(cell)); }

// The integer's exact digits with `decimals` zeros after the point.
std::expected<std::string, TextResourceError> integer_decimal_text(std::int64_t value,
                                                                   std::uint64_t decimals) {
  const std::string digits = std::to_string(value);
  // The exact length is reserved before anything is written: the sign and digits, then one byte
  // for the point and one per zero. For -42 with 2 decimals that is 3 + 3 = 6 bytes, "-42.00";
  // with 0 decimals there is no point and the length is 3. The caller has already bounded
  // `decimals`.
  const std::uint64_t length = digits.size() + (decimals == 0 ? 0 : decimals + 1);
  auto text = reserve_text_value(length);
  if (!text) return text;
  text->append(digits);
  if (decimals != 0) {
    text->push_back('.');
    text->append(decimals, '0');
  }
  return text;
}

}  // namespace

CaseTextCell case_text_cell(const StrCaseCall& call, const CellRef& cell) {
  if (std::holds_alternative<Missing>(cell)) return Missing{};
  if (const auto* text = std::get_if<std::string_view>(&cell)) {
    return apply_text_case(*text, call.mode, call.delimiters);
  }
  return report_text_operand_mismatch(call.source, call.call_path, kind_word_of(cell));
}

DecimalTextCell decimal_text_cell(const StrDecimalCall& call, const CellRef& cell) {
  if (std::holds_alternative<Missing>(cell)) return Missing{};
  const auto* integer = std::get_if<std::int64_t>(&cell);
  const auto* number = std::get_if<double>(&cell);
  if (integer == nullptr && number == nullptr) {
    return report_amount_operand_mismatch(call.source, call.call_path, kind_word_of(cell));
  }
  // Tested before the decimals, so an infinity or NaN is unrenderable even when the declared count
  // of decimals is too large as well.
  if (number != nullptr && !std::isfinite(*number)) return DecimalTextUnrenderable{};
  // A count of decimals beyond 64 bits asks for more than any text holds.
  if (!call.decimals.fits || call.decimals.value >= kMaxTextValueBytes) {
    return TextResourceError{TextResourceError::Kind::MemoryExhausted, call.decimals.value};
  }
  std::string rendered;
  if (integer != nullptr) {
    auto text = integer_decimal_text(*integer, call.decimals.value);
    if (!text) return text.error();
    rendered = std::move(*text);
  } else {
    // A finite number with admitted decimals fails only when its text does
    // not fit one text value or memory.
    auto text = format_float_fixed_digits(*number, call.decimals.value, kDecimalTextWidthLimit);
    if (!text) {
      return TextResourceError{TextResourceError::Kind::MemoryExhausted, call.decimals.value};
    }
    rendered = std::move(*text);
  }
  if (!call.padding) return rendered;
  // The width matters only once a padding is declared. A padding without a width counts as
  // unrenderable too, and a width equal to the limit is still admitted.
  if (!call.width || !call.width->fits || call.width->value > kDecimalTextWidthLimit) {
    return DecimalTextUnrenderable{};
  }
  // The request is made from a view of `rendered`, so that string has to stay alive and unchanged
  // until apply_text_pad has run.
  PadRequest request = scalar_text_for_pad(*call.padding, CellRef{std::string_view(rendered)});
  auto padded = apply_text_pad(std::move(request));
  if (!padded) return padded.error();
  if (auto* text = std::get_if<std::string>(&*padded)) return std::move(*text);
  return DecimalTextUnrenderable{};
}

OwnedCell declared_substitute(const ExtractOperation& operation, std::string_view field) {
  const std::optional<OwnedCell>* substitute = nullptr;
  if (field == "missing") {
    substitute = &operation.missing;
  } else if (field == "no_match") {
    substitute = &operation.no_match;
  }
  // The pointer is null for an unknown name and points at an empty optional for an undeclared
  // value; both have to be ruled out before the double dereference below.
  if (substitute == nullptr || !substitute->has_value()) return Missing{};
  return **substitute;
}

OwnedCell declared_substitute(const ReplaceOperation& operation, std::string_view field) {
  return declared_substitute(operation.extract, field);
}

std::optional<Diagnostic> report_unmatched_pattern(const ExtractOperation& operation,
                                                   const ExtractOutcome& outcome) {
  const auto* no_match = std::get_if<ExtractNoMatch>(&outcome);
  if (no_match == nullptr) return std::nullopt;
  Diagnostic diagnostic =
      new_diagnostic_at_path(DiagnosticKind::ExtractNoMatch, operation.spec_path);
  diagnostic.with("value", json_string_value(no_match->text))
      .with("pattern", json_string_value(operation.pattern));
  return diagnostic;
}

}  // namespace quelt
