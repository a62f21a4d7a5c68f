/*
 * Replaces pattern matches by first collecting their spans and then building the new text in one
 * reserved buffer. The pattern side is an ExtractOperation, so refusals and held diagnostics come
 * from there. The spans are byte offsets into the text returned with them, and both must be passed
 * on together while the cell's text is alive.
 */
#include "core/text/text_replace.h"

#include <limits>

#include "core/internal_error.h"
#include "core/result.h"
#include "core/text/text_operand_diagnostic.h"

namespace quelt {

std::expected<ReplaceOperation, ExtractRefusal> prepare_replace_operation(
    std::string_view source, std::string_view spec_path, std::string_view pattern,
    std::optional<OwnedCell> missing, std::string_view replacement) {
  QUELT_ASSIGN_OR_RETURN(
      ExtractOperation extract,
      prepare_extract_operation(source, spec_path, pattern, "0", std::move(missing), std::nullopt));
  return ReplaceOperation{std::move(extract), std::string(replacement)};
}

ReplacementSearch find_replacement_spans(const ReplaceOperation& operation, const CellRef& cell) {
  const ExtractOperation& extract = operation.extract;
  // Comes before the missing test, so a held diagnostic is returned even for a missing cell; the
  // regex check below depends on it having been ruled out.
  if (extract.held_diagnostic) return *extract.held_diagnostic;
  if (std::holds_alternative<Missing>(cell)) return NoValue{};
  const auto* text = std::get_if<std::string_view>(&cell);
  if (text == nullptr) {
    return expected_string_diagnostic(extract.source, extract.spec_path,
                                      value_kind_word(value_kind_of(cell)));
  }
  QUELT_CHECK(extract.regex.has_value(), "admitted pattern");
  return ReplacementSpans{*text, find_all_match_spans(*extract.regex, *text)};
}

std::expected<std::string, TextResourceError> build_replaced_text(
    const ReplaceOperation& operation, std::string_view text, const std::vector<MatchSpan>& spans) {
  const TextResourceError overflow{TextResourceError::Kind::CapacityOverflow,
                                   std::numeric_limits<std::uint64_t>::max()};
  std::uint64_t length = text.size();
  // Matched bytes are subtracted first and replacements added afterwards. For "a-b-c" with both
  // "-" replaced by "::", the length goes from 5 to 3 and then to 7. An empty match removes
  // nothing but still adds a replacement.
  for (const MatchSpan& span : spans) {
    if (span.end < span.start || __builtin_sub_overflow(length, span.end - span.start, &length)) {
      return std::unexpected(overflow);
    }
  }
  std::uint64_t inserted = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(operation.replacement.size()),
                             static_cast<std::uint64_t>(spans.size()), &inserted) ||
      __builtin_add_overflow(length, inserted, &length)) {
    return std::unexpected(overflow);
  }
  QUELT_ASSIGN_OR_RETURN(std::string out, reserve_text_value(length));

  const auto on_boundary = [text](std::size_t offset) {
    return offset == text.size() ||
           (offset < text.size() &&
            !is_utf8_continuation(static_cast<unsigned char>(text[offset])));
  };
  std::size_t copied = 0;
  for (const MatchSpan& span : spans) {
    // The order test keeps `span.start - copied` from wrapping, while touching spans are allowed.
    // The boundary test also keeps each offset within the text.
    QUELT_CHECK(copied <= span.start && on_boundary(span.start) && on_boundary(span.end),
                "match spans are ordered and lie on character boundaries");
    out.append(text, copied, span.start - copied);
    out.append(operation.replacement);
    copied = span.end;
  }
  // With no spans this copies the whole text.
  out.append(text.substr(copied));
  return out;
}

}  // namespace quelt
