#include "adapters/yaml_decode/yaml_scalar_placement.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/text/text_chars.h"

namespace quelt {

namespace {

enum class ScalarSourceStyle : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Block };

bool is_scalar_blank(char c) { return c == ' ' || c == '\t'; }
bool is_scalar_break(char c) { return c == '\n' || c == '\r'; }
bool is_scalar_white(char c) { return is_scalar_blank(c) || is_scalar_break(c); }

// A cursor over the source that counts lines and columns as it moves; a
// CR LF pair is one line break.
class ScalarCursor {
 public:
  ScalarCursor(std::string_view text, const YamlPosition& start) : text_(text), at_(start) {}

  bool done() const { return at_.offset >= text_.size(); }
  char peek(std::uint64_t ahead = 0) const {
    return at_.offset + ahead < text_.size() ? text_[at_.offset + ahead] : '\0';
  }
  const YamlPosition& position() const { return at_; }

  void advance() {
    const char c = peek();
    ++at_.offset;
    if (c == '\n' || (c == '\r' && peek() != '\n')) {
      ++at_.line;
      at_.column = 1;
    } else {
      ++at_.column;
    }
  }
  void advance(std::uint64_t count) {
    for (std::uint64_t step = 0; step < count && !done(); ++step) advance();
  }
  void skip_white() {
    while (!done() && is_scalar_white(peek())) advance();
  }
  // Past the rest of the line and its break: the header of a block scalar.
  void skip_line() {
    while (!done() && !is_scalar_break(peek())) advance();
    if (peek() == '\r') advance();
    if (peek() == '\n') advance();
  }

 private:
  std::string_view text_;
  YamlPosition at_;
};

std::uint64_t escaped_utf8_length(std::uint32_t code_point) {
  if (code_point < 0x80) return 1;
  if (code_point < 0x800) return 2;
  if (code_point < 0x10000) return 3;
  return 4;
}

// A double-quoted escape at the cursor (on its backslash): the source bytes
// it takes and the value bytes it stands for; none for an escape the
// reader would have refused.
struct EscapeSize {
  std::uint64_t source = 0;
  std::uint64_t value = 0;
};

std::optional<EscapeSize> double_quoted_escape(const ScalarCursor& cursor) {
  const char kind = cursor.peek(1);
  std::uint64_t digits = 0;
  switch (kind) {
    case 'x': digits = 2; break;
    case 'u': digits = 4; break;
    case 'U': digits = 8; break;
    case 'N': case '_': return EscapeSize{2, 2};    // U+0085, U+00A0
    case 'L': case 'P': return EscapeSize{2, 3};    // U+2028, U+2029
    case '\0': return std::nullopt;
    default: return EscapeSize{2, 1};
  }
  std::uint32_t code_point = 0;
  for (std::uint64_t digit = 0; digit < digits; ++digit) {
    const int value = hex_digit_value(cursor.peek(2 + digit));
    if (value < 0) return std::nullopt;
    code_point = code_point * 16 + static_cast<std::uint32_t>(value);
  }
  return EscapeSize{2 + digits, escaped_utf8_length(code_point)};
}

ScalarSourceStyle scalar_source_style(char first) {
  switch (first) {
    case '\'': return ScalarSourceStyle::SingleQuoted;
    case '"': return ScalarSourceStyle::DoubleQuoted;
    case '|': case '>': return ScalarSourceStyle::Block;
    default: return ScalarSourceStyle::Plain;
  }
}

}  // namespace

std::optional<YamlPosition> place_in_yaml_scalar(std::string_view text, const YamlPosition& start,
                                                 std::string_view value, std::uint64_t offset) {
  if (start.offset >= text.size() || offset > value.size()) return std::nullopt;
  // A place within the trailing blanks is the place after the last written
  // character: the end of an expression is where its text stops.
  bool after_last = offset == value.size();
  if (value.find_first_not_of(" \t\r\n", offset) == std::string_view::npos) {
    const std::size_t last = value.find_last_not_of(" \t\r\n");
    if (last == std::string_view::npos) return start;
    offset = last;
    after_last = true;
  }

  ScalarCursor cursor(text, start);
  const ScalarSourceStyle style = scalar_source_style(cursor.peek());
  if (style == ScalarSourceStyle::SingleQuoted || style == ScalarSourceStyle::DoubleQuoted) {
    cursor.advance();
  } else if (style == ScalarSourceStyle::Block) {
    cursor.skip_line();
  }

  // Each value byte before the target is matched to the source bytes it
  // came from; the target's own match gives the answer.
  std::uint64_t index = 0;
  while (true) {
    if (cursor.done()) return std::nullopt;
    const char c = cursor.peek();
    const char wanted = index < value.size() ? value[index] : '\0';
    std::uint64_t source_bytes = 1;
    std::uint64_t value_bytes = 1;
    if (style == ScalarSourceStyle::DoubleQuoted && c == '\\') {
      if (is_scalar_break(cursor.peek(1))) {
        // An escaped line break joins the lines and stands for nothing.
        cursor.advance();
        cursor.skip_line();
        while (!cursor.done() && is_scalar_blank(cursor.peek())) cursor.advance();
        continue;
      }
      const std::optional<EscapeSize> escape = double_quoted_escape(cursor);
      if (!escape) return std::nullopt;
      source_bytes = escape->source;
      value_bytes = escape->value;
    } else if (style == ScalarSourceStyle::SingleQuoted && c == '\'' && wanted == '\'') {
      source_bytes = 2;  // '' stands for one quote
    } else if (c != wanted) {
      if (!is_scalar_white(c)) return std::nullopt;
      if (wanted == ' ' || wanted == '\n') {
        // A folded line break: the value's blank stands for the break and
        // the indentation after it, which the next character skips.
        value_bytes = 1;
        source_bytes = 0;
      } else {
        cursor.skip_white();
        continue;
      }
    }
    if (offset < index + value_bytes) {
      if (!after_last) return cursor.position();
      cursor.advance(source_bytes);
      return cursor.position();
    }
    index += value_bytes;
    cursor.advance(source_bytes);
  }
}

YamlScalarPlacement::YamlScalarPlacement(YamlLayerText single) {
  layers_.push_back(std::move(single));
}

YamlScalarPlacement::YamlScalarPlacement(std::vector<YamlLayerText> layers,
                                         std::vector<std::optional<YamlNodeOrigin>> origins)
    : layers_(std::move(layers)), origins_(std::move(origins)) {}

std::optional<NodeSourcePosition> YamlScalarPlacement::place(std::uint64_t node,
                                                             std::string_view value,
                                                             std::uint64_t offset) const {
  YamlNodeOrigin origin{0, node};
  if (origins_) {
    if (node >= origins_->size() || !(*origins_)[node]) return std::nullopt;
    origin = *(*origins_)[node];
  }
  if (origin.layer >= layers_.size()) return std::nullopt;
  const YamlLayerText& layer = layers_[origin.layer];
  if (origin.node >= layer.positions.size()) return std::nullopt;
  const std::optional<YamlPosition> found =
      place_in_yaml_scalar(layer.text, layer.positions[origin.node], value, offset);
  if (!found) return std::nullopt;
  constexpr std::uint64_t kCeiling = std::numeric_limits<std::uint32_t>::max();
  return NodeSourcePosition{origin.layer,
                            static_cast<std::uint32_t>(std::min(found->line, kCeiling)),
                            static_cast<std::uint32_t>(std::min(found->column, kCeiling))};
}

}  // namespace quelt
