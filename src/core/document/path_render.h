// Values quoted in messages about documents, in one literal notation: None,
// True, False, integers as written, floats in their shortest form, texts in
// single (or, when that reads better, double) quotes with escapes, lists in
// brackets and mappings in braces.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quelt {

class DocumentNode;

// How far below the rendered node a child may stand.
inline constexpr std::uint32_t kLiteralNestingLimit = 128;

struct LiteralNestingExceeded {
  std::uint32_t limit = kLiteralNestingLimit;
  friend bool operator==(const LiteralNestingExceeded&, const LiteralNestingExceeded&) = default;
};

enum class EscapeGrammar : std::uint8_t;

// The words, the float form and the text quoting of one literal notation;
// integers stand as written, lists in brackets and mappings in braces.
struct LiteralNotation {
  std::string_view null_word;
  std::string_view true_word;
  std::string_view false_word;
  std::string (*float_text)(double);
  EscapeGrammar texts;
  std::uint32_t nesting_limit;
};

// This notation: None, True, False, render_float_literal, quoted texts.
const LiteralNotation& message_literal_notation();

// Appends the literal of the node at `index` (callers pass level 0). With
// `quote` clear a top-level text is appended raw; texts inside collections
// and mapping keys are always quoted. On failure what was appended so far
// stays in `out`.
std::expected<void, LiteralNestingExceeded> render_node_literal(std::string& out,
                                                                std::span<const DocumentNode> nodes,
                                                                std::uint64_t index, bool quote,
                                                                std::uint32_t level);
// The same in another notation.
std::expected<void, LiteralNestingExceeded> render_node_literal(
    std::string& out, std::span<const DocumentNode> nodes, std::uint64_t index, bool quote,
    std::uint32_t level, const LiteralNotation& notation);

// Appends the quoted literal of a UTF-8 text.
void render_quoted_text(std::string& out, std::string_view text);

// The shortest literal of a finite double that reads back as the same value:
// "2.0", "1e+16", "1000000000000000.0", "0.0001", "1e-05", "-0.0".
std::string render_float_literal(double value);

// A copy of the text without any ".".
std::string remove_dots(std::string_view text);

}  // namespace quelt
