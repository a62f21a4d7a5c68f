/*
 * Judges one operand's kind against a call that is already resolved. The call's form is a variant,
 * so at most one of the tests below matches, and that branch either accepts the kind or builds the
 * family's own diagnostic. Imputation calls go through a helper that maps the operand position to
 * the bound it stands for.
 */
#include "core/calls/builtin_operand_kind.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/calls/operand_reports.h"
#include "core/calls/temporal_call.h"
#include "core/calls/temporal_verb_check.h"
#include "core/mapping_cut/mapping_cut.h"
#include "core/text/text_operand_diagnostic.h"
#include "core/text/text_position.h"

namespace quelt {
namespace {

bool is_numeric_call_operand(OperandKind kind) {
  return kind == OperandKind::Int || kind == OperandKind::Float;
}

// The present bounds of an impute call, in the order not_before, not_after,
// fallback: the operands after the source.
struct ImputeBound {
  // Points into the TemporalCall it was collected from, so that call must outlive the list.
  std::string_view role;
  const std::string* name = nullptr;
};
// Absent bounds leave no gap. With only not_after and fallback given, not_after has index 0 and
// fallback index 1, which matches operand positions 1 and 2.
std::vector<ImputeBound> present_impute_bounds(const TemporalCall& call) {
  std::vector<ImputeBound> bounds;
  if (call.not_before) bounds.push_back({"not_before", &*call.not_before});
  if (call.not_after) bounds.push_back({"not_after", &*call.not_after});
  if (call.fallback) bounds.push_back({"fallback", &*call.fallback});
  return bounds;
}

// Position 0 is the source, which has its own acceptance rule; later positions are bounds and must
// have exactly the kind the operation produces.
std::optional<Diagnostic> imputation_operand_kind(const TemporalCall& call, std::size_t position,
                                                  OperandKind kind) {
  const std::string_view word = operand_kind_word(kind);
  if (position == 0) {
    if (temporal_source_kind_accepted(call, kind)) return std::nullopt;
    return report_temporal_operand_mismatch(call, word);
  }
  const std::vector<ImputeBound> bounds = present_impute_bounds(call);
  // Position 0 has returned above, so the subtraction cannot wrap. A position past the present
  // bounds is not judged.
  if (position - 1 >= bounds.size()) return std::nullopt;
  const TemporalType type = call.options.operation == TemporalOperation::ImputeDateTime
                                ? TemporalType::DateTime
                                : TemporalType::Date;
  const OperandKind wanted =
      type == TemporalType::DateTime ? OperandKind::DateTime : OperandKind::Date;
  // Dates and date-times are not interchangeable here: a Date bound of an ImputeDateTime call is
  // reported.
  if (kind == wanted) return std::nullopt;
  const ImputeBound& bound = bounds[position - 1];
  return date_argument_type_diagnostic(call.call_path, type, bound.role, *bound.name, word);
}

}  // namespace

std::optional<Diagnostic> check_builtin_operand_kind(const ResolvedCall& call,
                                                     std::size_t position, OperandKind kind) {
  // An unknown kind must leave before the family tests, since most of them would take it for a
  // mismatch.
  if (kind == OperandKind::Unknown) return std::nullopt;
  const std::string_view word = operand_kind_word(kind);
  const bool text = kind == OperandKind::Str;
  const ResolvedCallForm& form = call.form;
  // Rounding, decimal, case, substring, length, pattern, mapping and cut calls report their one
  // source and ignore the position. Template, temporal verb and imputation calls need it to find
  // the operand.
  if (const auto* rounding = std::get_if<RoundingCall>(&form)) {
    if (is_numeric_call_operand(kind)) return std::nullopt;
    return report_numeric_operand_mismatch(rounding->source, rounding->call_path, word);
  }
  if (const auto* decimal = std::get_if<StrDecimalCall>(&form)) {
    if (is_numeric_call_operand(kind)) return std::nullopt;
    return report_amount_operand_mismatch(decimal->source, decimal->call_path, word);
  }
  if (const auto* str_case = std::get_if<StrCaseCall>(&form)) {
    if (text) return std::nullopt;
    return report_text_operand_mismatch(str_case->source, str_case->call_path, word);
  }
  if (const auto* substring = std::get_if<SubstringCall>(&form)) {
    const auto* operation = std::get_if<SubstringOperation>(&substring->operation);
    // Only a call holding a SubstringOperation has the source and path for a report; with another
    // alternative nothing is reported.
    if (text || operation == nullptr) return std::nullopt;
    return text_argument_type_diagnostic(operation->source, operation->spec_path, word);
  }
  if (const auto* length = std::get_if<TextLengthOperation>(&form)) {
    if (text) return std::nullopt;
    return text_argument_type_diagnostic(length->source, length->spec_path, word);
  }
  // A replace carries an ExtractOperation inside it, so both pattern forms share one check and one
  // report.
  const ExtractOperation* pattern = std::get_if<ExtractOperation>(&form);
  if (const auto* replace = std::get_if<ReplaceOperation>(&form)) pattern = &replace->extract;
  if (pattern != nullptr) {
    if (text) return std::nullopt;
    return expected_string_diagnostic(pattern->source, pattern->spec_path, word);
  }
  if (const auto* text_template = std::get_if<TemplateCall>(&form)) {
    if (text) return std::nullopt;
    return check_text_operand_type(text_template->text_template, position, word);
  }
  if (const auto* mapping = std::get_if<MappingCall>(&form)) {
    if (text) return std::nullopt;
    return report_mapping_text_mismatch(mapping->source, mapping->call_path, word);
  }
  if (const auto* cut = std::get_if<CutCall>(&form)) {
    if (is_numeric_call_operand(kind)) return std::nullopt;
    return report_mapping_numeric_mismatch(cut->source, cut->call_path, word);
  }
  if (const auto* verb = std::get_if<TemporalVerbCall>(&form)) {
    // The verb and the position decide together, because operands of one verb can take different
    // kinds.
    if (temporal_verb_operand_accepted(verb->verb, static_cast<std::uint32_t>(position), kind)) {
      return std::nullopt;
    }
    return report_date_arithmetic_mismatch(*verb, position, word);
  }
  if (const auto* imputation = std::get_if<TemporalCall>(&form)) {
    return imputation_operand_kind(*imputation, position, kind);
  }
  // str_pad, greatest and least take values of any kind here.
  return std::nullopt;
}

}  // namespace quelt
