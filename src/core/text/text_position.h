// The text functions str_substr (characters by position, or one word-wrapped
// piece of a long text) and str_length (number of characters). Declarations
// are prepared once when a specification is bound; the operations are then
// applied to one cell at a time. Positions and lengths count characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/numeric/declared_count.h"
#include "core/diagnostic/diagnostic.h"
#include "core/value/owned_cell.h"

namespace quelt {

// The operand was missing: the kernel substitutes the declaration's
// `missing` value when one is declared, and missing otherwise.
struct NoValue {
  friend bool operator==(const NoValue&, const NoValue&) = default;
};

// The result of a text function on one cell: a value, no value, or the
// diagnostic of an operand that is not text.
using TextCellResult = std::variant<OwnedCell, NoValue, Diagnostic>;

// StrCaseInput at `spec_path` + ".source": the operand named `source` is of
// type `type_word` where text is expected.
Diagnostic text_argument_type_diagnostic(std::string_view source, std::string_view spec_path,
                                         std::string_view type_word);

struct TextLengthOperation {
  std::string source;
  std::string spec_path;
  std::optional<OwnedCell> missing;
};

// Nothing when the source or the spec path text is empty.
std::optional<TextLengthOperation> new_text_length_operation(std::string_view source,
                                                             std::string_view spec_path,
                                                             std::optional<OwnedCell> missing);

// The number of characters of a text cell (an Int, clamped to the largest
// signed 64-bit value); NoValue for a missing cell; the type diagnostic for
// the other kinds.
TextCellResult text_length(const TextLengthOperation& operation, const CellRef& cell);

enum class SubstringMode : std::uint8_t { Position, Piece };

struct SubstringOperation {
  SubstringMode mode = SubstringMode::Position;
  // `start` in position mode, `piece` in piece mode.
  DeclaredCount number;
  // `length`; `fits` is true only when a length was declared and fits.
  DeclaredCount length;
  std::string source;
  std::string spec_path;
  std::optional<OwnedCell> missing;
};

enum class SubstringRefusal : std::uint8_t {
  NotCanonical = 0,
  StartNotPositive = 1,
  LengthNotPositive = 2,
  PieceNotPositive = 3,
  StartBesidePiece = 4,
  StartOrPieceRequired = 5,
  LengthRequiredForPiece = 6,
};

// Checks a declaration; `start`, `length` and `piece` are the declared
// integers as canonical texts, absent when not declared.
std::expected<SubstringOperation, SubstringRefusal> prepare_substring_operation(
    std::string_view source, std::string_view spec_path, std::optional<std::string_view> start,
    std::optional<std::string_view> length, std::optional<std::string_view> piece,
    std::optional<OwnedCell> missing);

// The diagnostic the user sees for a refused declaration; nothing for
// NotCanonical or an empty spec path text.
std::optional<Diagnostic> substring_declaration_diagnostic(SubstringRefusal refusal,
                                                           std::string_view spec_path);

// A text (or missing) for a text cell; NoValue for a missing cell; the type
// diagnostic for the other kinds.
TextCellResult apply_substring(const SubstringOperation& operation, const CellRef& cell);

// Where the first piece of at most `limit` characters of `text` ends, and
// where the next piece starts (byte offsets). Pieces break after a word
// where they can, and are cut hard where they cannot.
struct TextPieceSplit {
  std::size_t piece_end = 0;
  std::size_t next_start = 0;
  friend bool operator==(const TextPieceSplit&, const TextPieceSplit&) = default;
};
TextPieceSplit split_text_piece(std::string_view text, std::uint64_t limit);

}  // namespace quelt
