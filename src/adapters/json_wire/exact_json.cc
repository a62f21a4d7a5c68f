/*
 * Parses JSON text into a tree in separate passes and writes trees back as text. A syntax pass
 * without recursion finds where the first value ends, that stretch is checked as UTF-8, a
 * recursive builder turns it into values, and last the rest of the input must be whitespace. The
 * order decides which error is reported when an input has several. Syntax, UTF-8 and trailing-text
 * errors are located in the whole input, whereas the builder's errors carry no position or one
 * within a string token.
 */
#include "adapters/json_wire/exact_json.h"

#include <simdjson.h>

#include <optional>
#include <vector>

#include "core/text/text_chars.h"
#include "core/internal_error.h"
#include "core/value/utf8_code_point.h"

namespace quelt {
namespace {

// The builder's answer wherever the text does not have the shape the syntax pass has already
// checked.
constexpr std::string_view kInvalidTree = "invalid exact JSON tree";
constexpr std::string_view kRecursionLimit = "JSON recursion limit exceeded";
constexpr std::string_view kNumberToken = "expected exact JSON number token";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kHexEscapeEnd = "unexpected end of hex escape";
// The syntax pass's own refusals.
constexpr std::string_view kEndOfText = "unexpected end of JSON text";
constexpr std::string_view kExpectedValue = "expected a JSON value";
constexpr std::string_view kExpectedKey = "expected a quoted object key";
constexpr std::string_view kExpectedColon = "expected ':' after an object key";
constexpr std::string_view kExpectedArrayEnd = "expected ',' or ']' after an array element";
constexpr std::string_view kExpectedObjectEnd = "expected ',' or '}' after an object member";
constexpr std::string_view kControlCharacter = "control character in a string";
constexpr std::string_view kInvalidEscape = "invalid escape in a string";
constexpr std::string_view kInvalidHexEscape = "expected four hex digits after \\u";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidLiteral = "invalid literal";

// Exactly the four whitespace characters of JSON; std::isspace would also let through vertical tab
// and form feed.
bool is_exact_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_json_digit(char c) { return c >= '0' && c <= '9'; }

// Gives text.size() when only whitespace is left, so callers compare with the size before they
// read a byte.
std::size_t skip_exact_json_space(std::string_view text, std::size_t position) {
  while (position < text.size() && is_exact_json_space(text[position])) ++position;
  return position;
}

// The error of the byte at `offset` of `text`, located by line and column.
JsonError positioned_json_error(std::string_view message, std::string_view text,
                                std::size_t offset) {
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return JsonError{std::string(message), line, offset - line_start + 1};
}

// The syntax pass: checks one JSON value starting at `start` (not at
// whitespace) with an explicit stack of open containers, so that no input
// can exhaust the call stack. Gives the offset just past the value, or the
// refusal with the offset of the offending byte.
class ExactJsonSyntax {
 public:
  explicit ExactJsonSyntax(std::string_view text) : text_(text) {}

  struct Refusal {
    std::string_view message;
    std::size_t offset;
  };

  // Alternates between two states: a value must start here, or a value has just ended. On "[1,{}]"
  // the bracket is pushed, 1 ends, the comma asks for another value, {} ends at once without being
  // pushed, and the last bracket empties the stack, giving 6. What follows the value is left to
  // the caller.
  std::expected<std::size_t, Refusal> check_value(std::size_t start) {
    position_ = start;
    bool need_value = true;
    while (true) {
      if (need_value) {
        position_ = skip_exact_json_space(text_, position_);
        if (auto refused = open_or_scalar()) return std::unexpected(*refused);
        need_value = opened_non_empty_;
        if (need_value) continue;
      }
      // A value just ended: close containers or move to the next element.
      if (open_.empty()) return position_;
      position_ = skip_exact_json_space(text_, position_);
      if (position_ == text_.size()) return std::unexpected(Refusal{kEndOfText, position_});
      const char c = text_[position_];
      const bool in_array = open_.back() == '[';
      if (c == ',') {
        ++position_;
        if (!in_array) {
          // In an object the key and colon are consumed here, so the next round finds only the
          // value. A trailing comma is refused either way: "[1,]" for want of a value, "{"a":1,}"
          // for want of a key.
          if (auto refused = member_key()) return std::unexpected(*refused);
        }
        need_value = true;
      } else if (c == (in_array ? ']' : '}')) {
        ++position_;
        // need_value is still false, so the next round treats the closed container as a value that
        // just ended in the one around it.
        open_.pop_back();
      } else {
        return std::unexpected(
            Refusal{in_array ? kExpectedArrayEnd : kExpectedObjectEnd, position_});
      }
    }
  }

 private:
  // Reads a scalar, or opens a container. Sets opened_non_empty_ when a
  // container was opened and its first value is to be read next.
  std::optional<Refusal> open_or_scalar() {
    opened_non_empty_ = false;
    if (position_ == text_.size()) return Refusal{kEndOfText, position_};
    const char c = text_[position_];
    if (c == '[' || c == '{') {
      ++position_;
      const std::size_t after = skip_exact_json_space(text_, position_);
      // An empty container is complete at once and is never pushed; the caller sees it like a
      // scalar. That is why a closing bracket met later in the loop can follow only a value.
      if (after < text_.size() && text_[after] == (c == '[' ? ']' : '}')) {
        position_ = after + 1;
        return std::nullopt;
      }
      open_.push_back(c);
      opened_non_empty_ = true;
      // The first key must be read before the loop asks for a value; later keys are read after
      // their comma.
      if (c == '{') return member_key();
      return std::nullopt;
    }
    if (c == '"') return string_token();
    if (c == '-' || is_json_digit(c)) return number_token();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return Refusal{kExpectedValue, position_};
  }

  // An object key and its colon, from the current position.
  std::optional<Refusal> member_key() {
    position_ = skip_exact_json_space(text_, position_);
    if (position_ == text_.size()) return Refusal{kEndOfText, position_};
    if (text_[position_] != '"') return Refusal{kExpectedKey, position_};
    if (auto refused = string_token()) return refused;
    position_ = skip_exact_json_space(text_, position_);
    if (position_ == text_.size()) return Refusal{kEndOfText, position_};
    if (text_[position_] != ':') return Refusal{kExpectedColon, position_};
    ++position_;
    return std::nullopt;
  }

  std::optional<Refusal> string_token() {
    ++position_;  // the opening quotation mark
    while (true) {
      if (position_ == text_.size()) return Refusal{kEndOfText, position_};
      // Unsigned, because where char is signed a byte from 0x80 up would be negative and be
      // refused as a control character. Such bytes pass here and are checked as UTF-8 afterwards.
      const auto c = static_cast<unsigned char>(text_[position_]);
      if (c == '"') {
        ++position_;
        return std::nullopt;
      }
      if (c < 0x20) return Refusal{kControlCharacter, position_};
      if (c != '\\') {
        ++position_;
        continue;
      }
      ++position_;
      if (position_ == text_.size()) return Refusal{kEndOfText, position_};
      const char escape = text_[position_];
      if (escape == 'u') {
        for (int digit = 1; digit <= 4; ++digit) {
          // position_ is on the 'u' here. A text that ends within the digits is refused as ended,
          // not as a wrong digit.
          if (position_ + digit >= text_.size()) return Refusal{kEndOfText, text_.size()};
          if (hex_digit_value(text_[position_ + digit]) < 0) {
            return Refusal{kInvalidHexEscape, position_ + digit};
          }
        }
        // Past the 'u' and its four digits. Whether surrogates pair up is not looked at here;
        // decode_escaped_string refuses those that do not.
        position_ += 5;
      } else if (std::string_view("\"\\/bfnrt").find(escape) != std::string_view::npos) {
        ++position_;
      } else {
        return Refusal{kInvalidEscape, position_};
      }
    }
  }

  std::optional<Refusal> number_token() {
    // Consumes a run of digits and tells whether there was at least one, which the integer part,
    // the fraction and the exponent each need.
    const auto digits = [&] {
      const std::size_t first = position_;
      while (position_ < text_.size() && is_json_digit(text_[position_])) ++position_;
      return position_ > first;
    };
    if (text_[position_] == '-') ++position_;
    // A leading zero stands alone, so in "01" the 1 is left over for the last check to refuse.
    // "-0.5e+3" passes: sign, zero, fraction, signed exponent.
    if (position_ < text_.size() && text_[position_] == '0') {
      ++position_;
    } else if (!digits()) {
      return Refusal{kInvalidNumber, position_};
    }
    if (position_ < text_.size() && text_[position_] == '.') {
      ++position_;
      if (!digits()) return Refusal{kInvalidNumber, position_};
    }
    if (position_ < text_.size() && (text_[position_] == 'e' || text_[position_] == 'E')) {
      ++position_;
      if (position_ < text_.size() && (text_[position_] == '+' || text_[position_] == '-')) {
        ++position_;
      }
      if (!digits()) return Refusal{kInvalidNumber, position_};
    }
    // "01" or "1.": a number may not run on into more number characters.
    if (position_ < text_.size() &&
        std::string_view("0123456789+-.eE").find(text_[position_]) != std::string_view::npos) {
      return Refusal{kInvalidNumber, position_};
    }
    return std::nullopt;
  }

  // Compares byte by byte so that the refusal points at the first wrong byte: offset 3 for "nulx".
  // Letters after the word are not checked here: in "truex" the x is refused by whatever expects
  // the next token.
  std::optional<Refusal> literal(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (position_ + i >= text_.size()) return Refusal{kEndOfText, text_.size()};
      if (text_[position_ + i] != word[i]) return Refusal{kInvalidLiteral, position_ + i};
    }
    position_ += word.size();
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t position_ = 0;
  // One '[' or '{' for each open container, the innermost last; it tells which closing bracket
  // fits and whether a comma must be followed by a key.
  std::vector<char> open_;
  // Set by open_or_scalar on every call and read by check_value straight after it.
  bool opened_non_empty_ = false;
};

// The offset of the first byte of `text` that is not UTF-8, if any; the
// vectorised check clears the common, valid text at once.
std::optional<std::size_t> first_invalid_json_byte(std::string_view text) {
  if (simdjson::validate_utf8(text.data(), text.size())) return std::nullopt;
  return first_non_utf8_byte(text);
}

// The tree builder over a value the syntax pass accepted. It recurses, but
// never deeper than the nesting limit.
class ExactJsonTree {
 public:
  explicit ExactJsonTree(std::string_view text) : text_(text) {}

  // The text must be exactly one value. The check of the end catches a builder that stopped at
  // another place than the syntax pass did.
  std::expected<JsonValue, JsonError> parse() {
    auto value = parse_value(0);
    if (!value) return value;
    position_ = skip_exact_json_space(text_, position_);
    if (position_ != text_.size()) return std::unexpected(json_error_from_text(kInvalidTree));
    return value;
  }

 private:
  std::unexpected<JsonError> tree_failure(std::string_view message) const {
    return std::unexpected(json_error_from_text(message));
  }

  // `depth` is the number of containers around this value, 0 for the outermost. Every parse method
  // leaves position_ just past what it read when it succeeds.
  std::expected<JsonValue, JsonError> parse_value(std::uint32_t depth) {
    position_ = skip_exact_json_space(text_, position_);
    if (position_ == text_.size()) return tree_failure(kInvalidTree);
    const char c = text_[position_];
    // Only containers are limited: as many as the limit may nest, and a scalar may still stand
    // inside the innermost. This bounds the recursion, which the syntax pass does not do because
    // it accepts any depth.
    if ((c == '[' || c == '{') && depth >= kExactJsonDepthLimit) {
      return tree_failure(kRecursionLimit);
    }
    switch (c) {
      case '"': {
        auto text = parse_string();
        if (!text) return std::unexpected(std::move(text).error());
        return JsonValue::string(std::move(*text));
      }
      case '[':
        return parse_array(depth);
      case '{':
        return parse_object(depth);
      case 't':
        return parse_word("true", JsonValue::boolean(true));
      case 'f':
        return parse_word("false", JsonValue::boolean(false));
      case 'n':
        return parse_word("null", JsonValue::null());
      default:
        break;
    }
    if (c == '-' || is_json_digit(c)) {
      const std::size_t start = position_;
      // Taking every number character is enough, since the syntax pass has checked the grammar and
      // refused a number that runs on. The token goes to Number as text, without passing through a
      // double here.
      while (position_ < text_.size() &&
             std::string_view("0123456789+-.eE").find(text_[position_]) != std::string_view::npos) {
        ++position_;
      }
      std::optional<Number> number = Number::parse(text_.substr(start, position_ - start));
      if (!number) return tree_failure(kNumberToken);
      return JsonValue::number(std::move(*number));
    }
    return tree_failure(kInvalidTree);
  }

  std::expected<JsonValue, JsonError> parse_word(std::string_view word, JsonValue value) {
    // substr stops at the end of the text, so a word cut short compares unequal instead of reading
    // past it.
    if (text_.substr(position_, word.size()) != word) return tree_failure(kInvalidTree);
    position_ += word.size();
    return value;
  }

  std::expected<JsonValue, JsonError> parse_array(std::uint32_t depth) {
    ++position_;
    JsonArray elements;
    position_ = skip_exact_json_space(text_, position_);
    if (position_ < text_.size() && text_[position_] == ']') {
      ++position_;
      return JsonValue::array(std::move(elements));
    }
    while (true) {
      // The element skips its own leading whitespace. Its error is returned unchanged, and the
      // elements gathered so far are dropped.
      auto element = parse_value(depth + 1);
      if (!element) return element;
      elements.push_back(std::move(*element));
      position_ = skip_exact_json_space(text_, position_);
      if (position_ < text_.size() && text_[position_] == ',') {
        ++position_;
        continue;
      }
      if (position_ < text_.size() && text_[position_] == ']') {
        ++position_;
        return JsonValue::array(std::move(elements));
      }
      return tree_failure(kInvalidTree);
    }
  }

  std::expected<JsonValue, JsonError> parse_object(std::uint32_t depth) {
    ++position_;
    JsonObject members;
    position_ = skip_exact_json_space(text_, position_);
    if (position_ < text_.size() && text_[position_] == '}') {
      ++position_;
      return JsonValue::object(std::move(members));
    }
    while (true) {
      // Unlike parse_value, parse_string skips no whitespace, so position_ must already be on the
      // quotation mark; hence the skips after the opening brace and after each comma.
      auto key = parse_string();
      if (!key) return std::unexpected(std::move(key).error());
      position_ = skip_exact_json_space(text_, position_);
      if (position_ == text_.size() || text_[position_] != ':') return tree_failure(kInvalidTree);
      ++position_;
      auto value = parse_value(depth + 1);
      if (!value) return value;
      // A repeated key keeps its last value.
      members.insert(std::move(*key), std::move(*value));
      position_ = skip_exact_json_space(text_, position_);
      if (position_ < text_.size() && text_[position_] == ',') {
        ++position_;
        position_ = skip_exact_json_space(text_, position_);
        continue;
      }
      if (position_ < text_.size() && text_[position_] == '}') {
        ++position_;
        return JsonValue::object(std::move(members));
      }
      return tree_failure(kInvalidTree);
    }
  }

  // One string token. Text without a backslash is copied as it stands;
  // escapes are decoded, a surrogate pair into one character. A failure of
  // the decoding is positioned within the token.
  std::expected<std::string, JsonError> parse_string() {
    if (position_ == text_.size() || text_[position_] != '"') return tree_failure(kInvalidTree);
    const std::size_t start = position_;
    std::size_t end = start + 1;
    bool escaped = false;
    while (end < text_.size() && text_[end] != '"') {
      if (text_[end] == '\\') {
        escaped = true;
        // Steps over the escaped character as well, so that in "a\"b" the inner quotation mark
        // does not end the token.
        ++end;
      }
      ++end;
    }
    // Not just equal: a backslash as the last byte carries `end` one past the size.
    if (end >= text_.size()) return tree_failure(kInvalidTree);
    position_ = end + 1;
    const std::string_view token = text_.substr(start, end + 1 - start);
    if (!escaped) return std::string(token.substr(1, token.size() - 2));
    return decode_escaped_string(token);
  }

  // `token` includes both quotation marks, so decoding starts at index 1 and stops at `close`, the
  // index of the last one.
  static std::expected<std::string, JsonError> decode_escaped_string(std::string_view token) {
    const auto failure_at = [&](std::string_view message, std::size_t index) {
      return std::unexpected(JsonError{std::string(message), 1, index + 1});
    };
    const auto read_hex = [&](std::size_t at) -> std::optional<std::uint32_t> {
      if (at + 4 > token.size()) return std::nullopt;
      std::uint32_t value = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        const int digit = hex_digit_value(token[at + i]);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
      }
      return value;
    };
    std::string out;
    out.reserve(token.size());
    std::size_t i = 1;
    const std::size_t close = token.size() - 1;
    while (i < close) {
      if (token[i] != '\\') {
        // Copying single bytes keeps multi-byte characters whole, because no byte of one can equal
        // a backslash.
        out.push_back(token[i]);
        ++i;
        continue;
      }
      const char escape = token[i + 1];
      i += 2;
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out.push_back(escape);
          continue;
        case 'b':
          out.push_back('\b');
          continue;
        case 'f':
          out.push_back('\f');
          continue;
        case 'n':
          out.push_back('\n');
          continue;
        case 'r':
          out.push_back('\r');
          continue;
        case 't':
          out.push_back('\t');
          continue;
        case 'u':
          break;
        default:
          return failure_at(kInvalidEscape, i - 1);
      }
      const std::optional<std::uint32_t> unit = read_hex(i);
      if (!unit) return failure_at(kInvalidHexEscape, i);
      i += 4;
      // A trailing surrogate is valid only as the second half of a pair, which is consumed further
      // down, so meeting one here means it has no leading half.
      if (*unit >= 0xDC00 && *unit <= 0xDFFF) return failure_at(kLoneSurrogate, i - 1);
      // Outside both surrogate ranges the unit is a whole character by itself.
      if (*unit < 0xD800 || *unit > 0xDBFF) {
        append_utf8_code_point(out, *unit);
        continue;
      }
      if (i >= close || token[i] != '\\') return failure_at(kHexEscapeEnd, i);
      if (i + 1 >= close || token[i + 1] != 'u') return failure_at(kHexEscapeEnd, i + 1);
      const std::optional<std::uint32_t> low = read_hex(i + 2);
      if (!low) return failure_at(kInvalidHexEscape, i + 2);
      i += 6;
      if (*low < 0xDC00 || *low > 0xDFFF) return failure_at(kLoneSurrogate, i - 1);
      append_utf8_code_point(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
    }
    return out;
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

std::string json_error_text(const JsonError& error) {
  if (error.line == 0) return error.message;
  return error.message + " at line " + std::to_string(error.line) + " column " +
         std::to_string(error.column);
}

JsonError json_error_from_text(std::string_view message) {
  return JsonError{std::string(message), 0, 0};
}

// Empty or all-whitespace input fails in the syntax pass as an ended text. The syntax pass gets
// the whole input, so its offsets need no shifting, while the later passes get only the value's
// own bytes.
std::expected<JsonValue, JsonError> parse_exact_json_bytes(std::string_view bytes) {
  const std::size_t start = skip_exact_json_space(bytes, 0);
  ExactJsonSyntax syntax(bytes);
  const auto end = syntax.check_value(start);
  if (!end)
    return std::unexpected(positioned_json_error(end.error().message, bytes, end.error().offset));
  const std::string_view value = bytes.substr(start, *end - start);
  // Must come before the builder, which copies string bytes unchecked. Only the value is examined,
  // so a bad byte after it is reported as trailing text. `*bad` counts from the value, hence the
  // added `start`.
  if (const auto bad = first_invalid_json_byte(value)) {
    return std::unexpected(positioned_json_error(kInvalidCodePoint, bytes, start + *bad));
  }
  // Built before the rest is looked at, so a nesting or surrogate error in the value is reported
  // in preference to trailing characters.
  auto tree = ExactJsonTree(value).parse();
  if (!tree) return tree;
  const std::size_t rest = skip_exact_json_space(bytes, *end);
  if (rest != bytes.size()) {
    return std::unexpected(positioned_json_error(kTrailingCharacters, bytes, rest));
  }
  return tree;
}

std::expected<JsonValue, JsonError> parse_exact_json(std::string_view text) {
  return parse_exact_json_bytes(text);
}

// Appends to `out` without clearing it, which lets write_json_text build its object around these
// calls.
void write_json_value(const JsonValue& value, std::string& out) { write_compact_json(value, out); }

std::string write_canonical_json_text(const JsonValue& value) {
  std::string out;
  out.reserve(128);
  write_json_value(value, out);
  return out;
}

// Writes the outer braces itself, so a bare JsonObject needs no wrapping in a JsonValue first.
// Members come out in the object's own iteration order, and an empty object gives "{}".
std::string write_json_text(const JsonObject& object) {
  std::string out;
  out.reserve(128);
  out.push_back('{');
  bool first = true;
  for (const JsonEntry& entry : object) {
    if (!first) out.push_back(',');
    first = false;
    // Keys go through the string writer rather than being appended raw, since a key may hold
    // quotation marks or control characters.
    write_json_string(entry.key, out);
    out.push_back(':');
    write_json_value(entry.value, out);
  }
  out.push_back('}');
  return out;
}

}  // namespace quelt
