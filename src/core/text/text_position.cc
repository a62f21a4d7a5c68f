/*
 * Counts the characters of a text and cuts parts out of it, by position or by word-wrapped piece.
 * A declaration is checked once into an operation, and the functions that cut a cell rely on its
 * counts being at least 1 without testing again. Both modes walk the text one character at a time
 * and cut at byte offsets. A missing operand gives NoValue, whereas a start or piece past the end
 * of the text gives a cell holding Missing, so a caller can tell the two apart.
 */
#include "core/text/text_position.h"

#include <limits>

#include "core/diagnostic/context_diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/text/text_chars.h"

namespace quelt {
namespace {

std::string_view operand_type_word(const CellRef& cell) {
  return value_kind_word(value_kind_of(cell));
}

// Reads a declared positive count; `not_positive` for "0" or a negative.
std::expected<DeclaredCount, SubstringRefusal> read_positive(std::string_view text,
                                                             SubstringRefusal not_positive) {
  const auto integer = read_canonical_integer(text);
  if (!integer) return std::unexpected(SubstringRefusal::NotCanonical);
  // A count too large for 64 bits is not refused: it is returned with `fits` false, and the
  // cutting functions decide what that means.
  if (integer->sign != IntegerSign::Positive) return std::unexpected(not_positive);
  return integer->magnitude;
}

// The byte offset after `count` characters from `offset`, or the end of the
// text when fewer remain.
std::size_t advance_chars(std::string_view text, std::size_t offset, std::uint64_t count) {
  // The walk ends with the text, so a huge count costs no more than one pass over it.
  while (count > 0 && offset < text.size()) {
    offset = next_char_offset(text, offset);
    --count;
  }
  return offset;
}

OwnedCell missing_value() { return OwnedCell{Missing{}}; }

OwnedCell substring_by_position(const SubstringOperation& operation, std::string_view text) {
  // No text is long enough to reach a start beyond 64 bits, so the answer is known without a walk.
  if (!operation.number.fits) return missing_value();
  // Positions start at 1, and the subtraction cannot wrap because a zero start was refused at
  // preparation. For "héllo" with start 2 and length 3, the start is byte 1 and the end byte 5,
  // which gives "éll".
  const std::size_t start = advance_chars(text, 0, operation.number.value - 1);
  // Also true for an empty text, so the result is never an empty string: past this point at least
  // one character remains.
  if (start == text.size()) return missing_value();
  // An undeclared length and one beyond 64 bits both have `fits` false, and both mean the rest of
  // the text.
  const std::size_t end =
      operation.length.fits ? advance_chars(text, start, operation.length.value) : text.size();
  return OwnedCell{std::string(text.substr(start, end - start))};
}

OwnedCell substring_by_piece(const SubstringOperation& operation, std::string_view text) {
  if (!operation.number.fits) return missing_value();
  const std::uint64_t limit =
      operation.length.fits ? operation.length.value : std::numeric_limits<std::uint64_t>::max();
  std::string_view rest = text;
  // Pieces have no stored index, so the earlier ones are split off one by one. With a limit of at
  // least 1 each split consumes at least one character, so even a huge piece number ends as soon
  // as the text runs out.
  for (std::uint64_t skipped = 1; skipped < operation.number.value; ++skipped) {
    if (rest.empty()) return missing_value();
    rest.remove_prefix(split_text_piece(rest, limit).next_start);
  }
  // Reached when the last skipped piece used up the text, for example piece 2 of "ab" with limit
  // 2.
  if (rest.empty()) return missing_value();
  return OwnedCell{std::string(rest.substr(0, split_text_piece(rest, limit).piece_end))};
}

}  // namespace

Diagnostic text_argument_type_diagnostic(std::string_view source, std::string_view spec_path,
                                         std::string_view type_word) {
  return triple_context_diagnostic(DiagnosticKind::StrCaseInput, std::string(spec_path) + ".source",
                                   {"source", json_string_value(source)},
                                   {"expected", json_string_value("str")},
                                   {"actual", json_string_value(type_word)});
}

std::optional<TextLengthOperation> new_text_length_operation(std::string_view source,
                                                             std::string_view spec_path,
                                                             std::optional<OwnedCell> missing) {
  if (source.empty() || spec_path.empty()) return std::nullopt;
  return TextLengthOperation{std::string(source), std::string(spec_path), std::move(missing)};
}

TextCellResult text_length(const TextLengthOperation& operation, const CellRef& cell) {
  if (std::holds_alternative<Missing>(cell)) return NoValue{};
  const auto* text = std::get_if<std::string_view>(&cell);
  if (text == nullptr) {
    return text_argument_type_diagnostic(operation.source, operation.spec_path,
                                         operand_type_word(cell));
  }
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t chars = count_text_chars(*text);
  // The count is clamped before the cast because an Int cell is signed, and a larger count would
  // turn negative.
  return OwnedCell{static_cast<std::int64_t>(chars > kLargest ? kLargest : chars)};
}

std::expected<SubstringOperation, SubstringRefusal> prepare_substring_operation(
    std::string_view source, std::string_view spec_path, std::optional<std::string_view> start,
    std::optional<std::string_view> length, std::optional<std::string_view> piece,
    std::optional<OwnedCell> missing) {
  if (source.empty() || spec_path.empty()) return std::unexpected(SubstringRefusal::NotCanonical);
  SubstringOperation operation;
  if (!start) {
    // The checks run from missing fields to bad values, and only the first problem is reported: a
    // length alone gives StartOrPieceRequired, and "0" for both piece and length gives
    // PieceNotPositive.
    if (!piece) return std::unexpected(SubstringRefusal::StartOrPieceRequired);
    if (!length) return std::unexpected(SubstringRefusal::LengthRequiredForPiece);
    QUELT_ASSIGN_OR_RETURN(const DeclaredCount piece_count,
                           read_positive(*piece, SubstringRefusal::PieceNotPositive));
    QUELT_ASSIGN_OR_RETURN(const DeclaredCount length_count,
                           read_positive(*length, SubstringRefusal::LengthNotPositive));
    operation.mode = SubstringMode::Piece;
    operation.number = piece_count;
    operation.length = length_count;
  } else {
    // Tested before the start is read, so start "0" beside a piece is reported as the conflict and
    // not as a bad start.
    if (piece) return std::unexpected(SubstringRefusal::StartBesidePiece);
    QUELT_ASSIGN_OR_RETURN(const DeclaredCount start_count,
                           read_positive(*start, SubstringRefusal::StartNotPositive));
    operation.mode = SubstringMode::Position;
    operation.number = start_count;
    // Without a length the field keeps its default, which substring_by_position reads as "to the
    // end".
    if (length) {
      QUELT_ASSIGN_OR_RETURN(const DeclaredCount length_count,
                             read_positive(*length, SubstringRefusal::LengthNotPositive));
      operation.length = length_count;
    }
  }
  operation.source = std::string(source);
  operation.spec_path = std::string(spec_path);
  operation.missing = std::move(missing);
  return operation;
}

std::optional<Diagnostic> substring_declaration_diagnostic(SubstringRefusal refusal,
                                                           std::string_view spec_path) {
  if (spec_path.empty()) return std::nullopt;
  const std::string path(spec_path);
  const auto expected_positive = [&](DiagnosticKind kind, std::string_view field) {
    return single_context_diagnostic(kind, path + "." + std::string(field), "expected",
                                     "a positive integer " + std::string(field));
  };
  switch (refusal) {
    case SubstringRefusal::NotCanonical:
      // No diagnostic describes this refusal, so a caller has to handle an empty result as well.
      return std::nullopt;
    case SubstringRefusal::StartNotPositive:
      return expected_positive(DiagnosticKind::StrSubstrPosition, "start");
    // The refusal does not record the mode, so a bad length beside `piece` gets this kind too.
    case SubstringRefusal::LengthNotPositive:
      return expected_positive(DiagnosticKind::StrSubstrPosition, "length");
    case SubstringRefusal::PieceNotPositive:
      return expected_positive(DiagnosticKind::StrSubstrPiece, "piece");
    case SubstringRefusal::StartBesidePiece:
      return triple_context_diagnostic(DiagnosticKind::StrSubstrStartBesidePiece, path + ".start",
                                       {"class", json_string_value("str_substr")},
                                       {"field", json_string_value("start")},
                                       {"identifier", json_string_value("start")});
    case SubstringRefusal::StartOrPieceRequired:
      return double_context_diagnostic(DiagnosticKind::StrSubstrFieldRequired, path + ".start",
                                       {"class", json_string_value("str_substr")},
                                       {"field", json_string_value("start")});
    case SubstringRefusal::LengthRequiredForPiece:
      return double_context_diagnostic(DiagnosticKind::StrSubstrFieldRequired, path + ".length",
                                       {"class", json_string_value("str_substr")},
                                       {"field", json_string_value("length")});
  }
  return std::nullopt;
}

TextCellResult apply_substring(const SubstringOperation& operation, const CellRef& cell) {
  if (std::holds_alternative<Missing>(cell)) return NoValue{};
  const auto* text = std::get_if<std::string_view>(&cell);
  if (text == nullptr) {
    return text_argument_type_diagnostic(operation.source, operation.spec_path,
                                         operand_type_word(cell));
  }
  return operation.mode == SubstringMode::Position ? substring_by_position(operation, *text)
                                                   : substring_by_piece(operation, *text);
}

// Requires a limit of at least 1; with 0 a non-empty text yields a split that consumes nothing.
// The walk covers up to `limit` characters and remembers the last place where a word ended. For
// "the quick fox" and limit 10 that is byte 9, and the next piece starts at byte 10.
TextPieceSplit split_text_piece(std::string_view text, std::uint64_t limit) {
  std::size_t offset = 0;
  std::uint64_t walked = 0;
  std::optional<std::size_t> last_break;
  bool current_is_space = !text.empty() && is_ecmascript_space(char_at(text, 0));
  while (offset < text.size() && walked < limit) {
    const std::size_t next = next_char_offset(text, offset);
    ++walked;
    // Looking one character past the current one lets a word that exactly fills the limit stay
    // whole: "quick fox" with limit 5 breaks at byte 5.
    const bool next_is_space = next < text.size() && is_ecmascript_space(char_at(text, next));
    // Only a step from a word to a space counts, so leading spaces offer no break.
    if (!current_is_space && next_is_space) last_break = next;
    current_is_space = next_is_space;
    offset = next;
  }
  // A remainder that fits is taken whole, including spaces at its end, even if a break was seen.
  if (offset == text.size()) return TextPieceSplit{text.size(), text.size()};
  // No word ended within the limit, so "abcdef" with limit 4 is cut after "abcd" and nothing is
  // skipped.
  if (!last_break) return TextPieceSplit{offset, offset};
  std::size_t next_start = *last_break;
  // The whole run of spaces after the break belongs to neither piece, even where it extends past
  // the limit.
  while (next_start < text.size() && is_ecmascript_space(char_at(text, next_start))) {
    next_start = next_char_offset(text, next_start);
  }
  return TextPieceSplit{*last_break, next_start};
}

}  // namespace quelt
