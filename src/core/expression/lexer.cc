/*
 * Cuts an expression text into tokens in one pass from left to right. The loop in run skips white
 * space, picks a lex_ method by the first byte of the next token, and stops at the first failure,
 * which drops the tokens gathered so far. The methods share the cursor at_ and the list tokens_.
 * Tokens hold byte offsets and no text, so whoever reads them needs the same source text again, as
 * string_token_value does to undo the quoting.
 */
#include "core/expression/lexer.h"

#include <string>

#include "core/expression/ascii.h"
#include "core/expression/expression_tree.h"
#include "core/expression/utf8.h"

namespace quelt {

namespace {

// White space of expression texts.
bool is_expression_space(char32_t c) {
  // The test takes a decoded code point, so a no-break space written as two bytes is skipped as
  // one character.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x20 || c == 0x85 ||
         c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Names are ASCII only: an accented letter outside a string literal ends the lexing with
// "unexpected character".
bool is_word_start(char c) { return is_ascii_letter(c) || c == '_'; }
bool is_word_part(char c) { return is_word_start(c) || is_ascii_digit(c); }

// Serves a single run, which moves tokens_ out and leaves at_ at the end. It holds a view, so the
// text must outlive it.
class Lexer {
 public:
  explicit Lexer(std::string_view source) : source_(source) {}

  std::expected<std::vector<ExpressionToken>, ExpressionPolicyViolation> run() {
    while (at_ < source_.size()) {
      const DecodedChar decoded = decode_utf8_char(source_, at_);
      if (is_expression_space(decoded.code_point)) {
        at_ += decoded.length;
        continue;
      }
      // Kept before at_ moves, so that a failure points at the first byte of the token: an
      // unterminated string is reported at its opening quote.
      const std::uint64_t start = at_;
      const char c = source_[at_];
      if (c == '\'') {
        if (!lex_string()) return std::unexpected(failure(start, "unterminated string literal"));
      } else if (is_ascii_digit(c)) {
        lex_number();
      } else if (is_word_start(c)) {
        if (!lex_word()) return std::unexpected(failure(start, "invalid qualified identifier"));
      } else if (c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == '-' || c == '/') {
        ++at_;
        push(start, ExpressionTokenKind::Punctuation, c);
      } else if (c == '=' || c == '<' || c == '>') {
        lex_comparison();
      } else {
        return std::unexpected(failure(start, "unexpected character"));
      }
    }
    // Pushed for an empty or blank text too, so a successful result holds at least one token.
    push(source_.size(), ExpressionTokenKind::End);
    return std::move(tokens_);
  }

 private:
  bool has(std::uint64_t offset) const { return at_ + offset < source_.size(); }
  // Past the end this gives a NUL, which fails each test made on it, so the lex_ methods can look
  // ahead without a bounds check.
  char peek(std::uint64_t offset) const { return has(offset) ? source_[at_ + offset] : '\0'; }

  // The token ends at at_, so the caller must move the cursor past the token first.
  void push(std::uint64_t start, ExpressionTokenKind kind, char extra = 0) {
    tokens_.push_back(ExpressionToken{start, at_, kind, extra});
  }

  ExpressionPolicyViolation failure(std::uint64_t byte, std::string_view message) const {
    return invalid_expression(source_, byte, expression_error::Syntax{}, message);
  }

  // From the opening apostrophe; false when the text ends inside the string.
  bool lex_string() {
    const std::uint64_t start = at_;
    ++at_;
    while (at_ < source_.size()) {
      if (source_[at_] == '\'') {
        // A doubled quote is content and must be tested before the closing quote. For 'it''s' the
        // pair is stepped over and the last quote ends the token.
        if (peek(1) == '\'') {
          at_ += 2;
          continue;
        }
        ++at_;
        push(start, ExpressionTokenKind::String);
        return true;
      }
      at_ += decode_utf8_char(source_, at_).length;
    }
    return false;
  }

  void skip_digits() {
    while (at_ < source_.size() && is_ascii_digit(source_[at_])) ++at_;
  }

  void lex_number() {
    const std::uint64_t start = at_;
    skip_digits();
    // The dot needs a digit after it: "1.5" is one Number, while in "1." the Number is "1" and the
    // dot then fails as an unexpected character.
    if (peek(0) == '.' && is_ascii_digit(peek(1))) {
      ++at_;
      skip_digits();
    }
    if (peek(0) == 'e' || peek(0) == 'E') {
      const std::uint64_t sign = (peek(1) == '+' || peek(1) == '-') ? 1 : 0;
      // Nothing is consumed until a digit is seen after the "e" and its sign, so "2e+" gives the
      // Number "2", the Word "e" and then a "+".
      if (is_ascii_digit(peek(1 + sign))) {
        at_ += 1 + sign;
        skip_digits();
      }
    }
    push(start, ExpressionTokenKind::Number);
  }

  void skip_word_part() {
    while (at_ < source_.size() && is_word_part(source_[at_])) ++at_;
  }

  // From a letter or "_"; false for a "." that neither a "*" nor a second
  // segment follows.
  bool lex_word() {
    const std::uint64_t start = at_;
    skip_word_part();
    if (peek(0) == '.') {
      if (peek(1) == '*') {
        at_ += 2;
        push(start, ExpressionTokenKind::RecordStar);
        return true;
      }
      // One qualifier at most is read: "DM.AGE" is a single Word, and in "DM.AGE.X" the second dot
      // is left for run, which rejects it.
      if (!is_word_start(peek(1))) return false;
      ++at_;
      skip_word_part();
    }
    push(start, ExpressionTokenKind::Word);
    return true;
  }

  void lex_comparison() {
    const std::uint64_t start = at_;
    const char c = source_[at_];
    ComparisonOperator op = ComparisonOperator::Equal;
    std::uint64_t length = 1;
    // The longer operators are tried first, so "<=" is one token. "=<" has no such form and
    // becomes Equal followed by Less.
    if (c == '<') {
      if (peek(1) == '>') {
        op = ComparisonOperator::NotEqual;
        length = 2;
      } else if (peek(1) == '=') {
        op = ComparisonOperator::LessOrEqual;
        length = 2;
      } else {
        op = ComparisonOperator::Less;
      }
    } else if (c == '>') {
      if (peek(1) == '=') {
        op = ComparisonOperator::GreaterOrEqual;
        length = 2;
      } else {
        op = ComparisonOperator::Greater;
      }
    }
    at_ += length;
    push(start, ExpressionTokenKind::Comparison, static_cast<char>(op));
  }

  std::string_view source_;
  std::uint64_t at_ = 0;
  std::vector<ExpressionToken> tokens_;
};

}  // namespace

std::expected<std::vector<ExpressionToken>, ExpressionPolicyViolation> lex_expression(
    std::string_view source) {
  return Lexer(source).run();
}

ExpressionPolicyViolation invalid_expression(std::string_view source, std::uint64_t byte,
                                             ExpressionError failure, std::string_view message) {
  return violation::Invalid{SourcePosition{byte, character_offset(source, byte)},
                            std::move(failure), std::string(message)};
}

std::string string_token_value(std::string_view token_text) {
  const std::string_view inner = token_text.substr(1, token_text.size() - 2);
  std::string value;
  value.reserve(inner.size());
  // The text must be a whole String token, since the substr above counts on both quotes. For
  // 'it''s' the inner text is it''s; the first quote is kept, the second skipped, and the value is
  // it's.
  for (std::size_t i = 0; i < inner.size(); ++i) {
    value += inner[i];
    if (inner[i] == '\'') ++i;  // the second quote of a doubled pair
  }
  return value;
}

}  // namespace quelt
