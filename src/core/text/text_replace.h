// str_replace: every match of a portable pattern in a text column replaced
// by a literal text (no group references). Applied in two steps per row:
// find the match spans, then build the new text.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/text/text_chars.h"
#include "core/text/text_extract.h"
#include "core/text/text_position.h"

namespace quelt {

struct ReplaceOperation {
  // Prepared for group 0 with the declared `missing` and no `no_match`.
  ExtractOperation extract;
  std::string replacement;
};

std::expected<ReplaceOperation, ExtractRefusal> prepare_replace_operation(
    std::string_view source, std::string_view spec_path, std::string_view pattern,
    std::optional<OwnedCell> missing, std::string_view replacement);

// The successive match spans of one text cell, with the text.
struct ReplacementSpans {
  std::string_view text;
  std::vector<MatchSpan> spans;
};
// The held diagnostic or the type diagnostic; NoValue for a missing cell.
using ReplacementSearch = std::variant<ReplacementSpans, NoValue, Diagnostic>;

ReplacementSearch find_replacement_spans(const ReplaceOperation& operation, const CellRef& cell);

// The text with each span replaced, built in one allocation of the exact
// length; a length that overflows, or exceeds kMaxTextValueBytes, fails.
std::expected<std::string, TextResourceError> build_replaced_text(
    const ReplaceOperation& operation, std::string_view text, const std::vector<MatchSpan>& spans);

}  // namespace quelt
