// Diagnostics about an operand of a built-in call whose value kind the call
// does not take, and about declared option values outside their vocabulary.
// The columnar kernels raise the same diagnostics when they meet such values
// at run time; the declaration checks raise them before any data is read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

struct TemporalCall;

// The kind depends on the operation: impute of a date TemporalOperand, of a
// date-time ImputeDatetimeInput; precision PrecisionDatetimeInput for a
// date-time, else TemporalOperand; imputation_flag ImputationFlagInput;
// to_date ToDateInput; date_text DateFormsInput. At call path + ".source".
Diagnostic report_temporal_operand_mismatch(const TemporalCall& call, std::string_view actual_word);
// DeclarativeRoundingInput at call path + ".source", expected "numeric".
Diagnostic report_numeric_operand_mismatch(std::string_view source, std::string_view call_path,
                                           std::string_view actual_word);
// StrDecimalInput at call path + ".source", expected "numeric".
Diagnostic report_amount_operand_mismatch(std::string_view source, std::string_view call_path,
                                          std::string_view actual_word);
// StrCaseInput at call path + ".source", expected "str".
Diagnostic report_text_operand_mismatch(std::string_view source, std::string_view call_path,
                                        std::string_view actual_word);
// TemporalUnit at `spec_path` with "value" and the "permitted" words.
Diagnostic report_value_not_permitted(std::string_view spec_path, std::string_view value,
                                      std::span<const std::string_view> permitted);

enum class ClosedSide : std::uint8_t;
// "right", "both", "neither".
std::string_view closed_side_word(ClosedSide closed);
std::optional<ClosedSide> closed_side_from_word(std::string_view word);
// Nothing for right; otherwise TemporalBounds at call path + ".closed".
std::optional<Diagnostic> report_closed_bound(std::string_view call_path, ClosedSide closed);

}  // namespace quelt
