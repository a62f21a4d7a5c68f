// The lexer of expression texts (used by the parser alone).
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "core/expression/expression_error.h"

namespace quelt {

enum class ExpressionTokenKind : std::uint8_t {
  Word,         // an identifier, a keyword, or a name with one qualifier (DM.AGE)
  RecordStar,   // a qualifier followed by ".*" (AE.*)
  Number,       // digits with an optional fraction and exponent, never a sign
  String,       // a single-quoted literal, both quotes included
  Comparison,   // `extra` holds the ComparisonOperator code
  Punctuation,  // one of ( ) * + , - /; `extra` holds the character
  End,          // empty, at the source length
};

struct ExpressionToken {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  ExpressionTokenKind kind{};
  char extra = 0;
};

// The tokens of the whole text, ending with the End token; or the first
// lexical failure.
std::expected<std::vector<ExpressionToken>, ExpressionPolicyViolation> lex_expression(
    std::string_view source);

// The one builder of non-limit failures: the position of `byte` (with its
// code-point count), the failure kind and the message.
ExpressionPolicyViolation invalid_expression(std::string_view source, std::uint64_t byte,
                                             ExpressionError failure, std::string_view message);

// The value of a String token's text (quotes included): the text between
// the quotes with each doubled quote made single.
std::string string_token_value(std::string_view token_text);

}  // namespace quelt
