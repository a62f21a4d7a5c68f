// The per-cell steps of str_case and str_decimal, the declared substitutes
// of str_extract and str_replace, and the condition of a text that does not
// match the declared pattern.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/diagnostic/diagnostic.h"
#include "core/text/text_chars.h"
#include "core/text/text_extract.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct StrCaseCall;
struct StrDecimalCall;
struct ReplaceOperation;

// A text converted to the call's case, missing for a missing cell, or
// StrCaseInput for a cell of another kind.
using CaseTextCell = std::variant<Missing, std::string, Diagnostic>;
CaseTextCell case_text_cell(const StrCaseCall& call, const CellRef& cell);

// The number has no text: it is not finite, or the padding width is beyond
// what the declaration admits.
struct DecimalTextUnrenderable {
  friend bool operator==(const DecimalTextUnrenderable&, const DecimalTextUnrenderable&) = default;
};
// A number with the declared count of decimals, padded to the declared
// width: missing for a missing cell; StrDecimalInput for a text, bool, date
// or date-time; the memory-limit failure of the text functions when the
// declared decimals or width ask for a text longer than one value may hold.
// An integer is written with its exact digits, never through a double.
using DecimalTextCell =
    std::variant<Missing, std::string, Diagnostic, DecimalTextUnrenderable, TextResourceError>;
DecimalTextCell decimal_text_cell(const StrDecimalCall& call, const CellRef& cell);

// A copy of the declared substitute named exactly "missing" or "no_match";
// Missing for any other name or a substitute not declared.
OwnedCell declared_substitute(const ExtractOperation& operation, std::string_view field);
OwnedCell declared_substitute(const ReplaceOperation& operation, std::string_view field);

// ExtractNoMatch at the operation's own path, with the whole text and the
// declared pattern, for the no-match outcome; nothing for other outcomes.
std::optional<Diagnostic> report_unmatched_pattern(const ExtractOperation& operation,
                                                   const ExtractOutcome& outcome);

}  // namespace quelt
