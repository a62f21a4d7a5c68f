/*
 * Turns the text of a schema type into a tree held in two parallel vectors, nodes and spans, and
 * checks the names in it against the schema's tables. A recursive-descent parser moves one byte
 * cursor over the text and appends a node once its children are complete, so child indices point
 * backwards. Name nodes and spans hold byte offsets, not text, and can be read only together with
 * the expression that owns the text. Resolution parses a list of texts in order and gives up at
 * the first failure.
 */
#include "core/schema/type_expression.h"

#include <array>

#include "core/internal_error.h"
#include "core/result.h"
#include "core/text/text_chars.h"

namespace quelt {

namespace {

// Takes decoded code points as well as plain ASCII bytes, whose value is their code point.
bool is_white_space_code_point(char32_t cp) {
  if (cp >= 0x09 && cp <= 0x0D) return true;
  if (cp >= 0x1C && cp <= 0x20) return true;
  return cp == 0x85 || cp == 0xA0 || is_wide_unicode_space(cp);
}

// The byte length of the whitespace character at `at`, 0 when there is none.
// Only well-formed UTF-8 sequences can be whitespace.
std::size_t white_space_length(std::string_view text, std::size_t at) {
  // The cast keeps bytes from 0x80 up positive where char is signed, so the comparisons and masks
  // below see 0xC2 and not a negative number.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return is_white_space_code_point(lead) ? 1 : 0;
  std::size_t length = 0;
  char32_t cp = 0;
  // The lead byte gives the length and the top bits. U+00A0 is stored as C2 A0: 0xC2 & 0x1F is
  // 0x02, and the loop makes (0x02 << 6) | 0x20 = 0xA0, length 2.
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else {
    return 0;  // every other whitespace character fits in three bytes
  }
  // A sequence cut off by the end of the text is no whitespace; without this test the loop would
  // read past the end.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  return is_white_space_code_point(cp) ? length : 0;
}

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_type_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Used once per text: node reads the root, finish checks the rest, and then the two vectors are
// moved out. After an error they may hold nodes completed earlier, which the caller drops.
class TypeExpressionParser {
 public:
  explicit TypeExpressionParser(std::string_view text) : text_(text) {}

  // Parses one type and returns its node index. The level is tested before any input is read,
  // which bounds the recursion: with the root at level 1, a name inside 127 nested `list[` stands
  // at level 128 and passes, and one more bracket fails.
  std::expected<std::uint32_t, TypeExpressionError> node(std::uint32_t level) {
    if (level > kTypeExpressionDepthLimit) {
      return std::unexpected(
          TypeExpressionError{TypeExpressionErrorKind::NestedTooDeeply, kTypeExpressionDepthLimit});
    }
    skip_white_space();
    if (at_end() || !is_name_start(text_[cursor_])) return unexpected_here();
    const std::size_t start = cursor_;
    while (!at_end() && is_type_name_char(text_[cursor_])) ++cursor_;
    const std::string_view name = text_.substr(start, cursor_ - start);
    // No whitespace is skipped before the bracket, so `list [str]` yields the bare name `list`,
    // and the parse then fails at offset 5, on the bracket.
    if (at_end() || text_[cursor_] != '[') {
      return append(TypeNameNode{start, cursor_}, start);
    }
    if (name == "list") {
      ++cursor_;
      auto element = node(level + 1);
      if (!element) return element;
      if (!expect(']')) return unexpected_here();
      // The element is already appended here. For `list[str]` the name has index 0 and span 5 to
      // 8, the list index 1 and span 0 to 9.
      return append(TypeListNode{*element}, start);
    }
    if (name == "dict") {
      ++cursor_;
      auto key = node(level + 1);
      if (!key) return key;
      if (!expect(',')) return unexpected_here();
      auto value = node(level + 1);
      if (!value) return value;
      if (!expect(']')) return unexpected_here();
      // Key and value subtrees come first: `dict[str, list[int]]` appends str as 0, int as 1, the
      // inner list as 2 and then this node with key 0 and value 2.
      return append(TypeDictNode{*key, *value}, start);
    }
    return unexpected_here();  // "[" after a name other than list and dict
  }

  // Leaves the cursor on the first byte that is not whitespace, which is the offset
  // unexpected_here then reports.
  bool finish() {
    skip_white_space();
    return at_end();
  }

  std::expected<std::uint32_t, TypeExpressionError> unexpected_here() const {
    return std::unexpected(TypeExpressionError{TypeExpressionErrorKind::UnexpectedInput, cursor_});
  }

  std::vector<TypeNode> nodes;
  std::vector<TypeSpan> spans;

 private:
  bool at_end() const { return cursor_ >= text_.size(); }

  void skip_white_space() {
    while (!at_end()) {
      const std::size_t length = white_space_length(text_, cursor_);
      if (length == 0) return;
      cursor_ += length;
    }
  }

  // Skips whitespace and consumes `c`; on a mismatch the cursor stays where
  // the character was expected.
  bool expect(char c) {
    skip_white_space();
    if (at_end() || text_[cursor_] != c) return false;
    ++cursor_;
    return true;
  }

  // The span ends at the cursor, so this must run right after the node's last byte is consumed and
  // before more whitespace is skipped. Both vectors grow together, so one index serves both.
  std::uint32_t append(TypeNode node, std::size_t start) {
    nodes.push_back(node);
    spans.push_back(TypeSpan{start, cursor_});
    return static_cast<std::uint32_t>(nodes.size() - 1);
  }

  std::string_view text_;
  std::size_t cursor_ = 0;
};

}  // namespace

std::expected<TypeExpression, TypeExpressionError> parse_type_expression(std::string_view text) {
  TypeExpressionParser parser(text);
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t root, parser.node(1));
  if (!parser.finish()) return std::unexpected(parser.unexpected_here().error());
  TypeExpression expression;
  // The expression keeps its own copy of the text, since its offsets must stay readable after the
  // caller's view is gone.
  expression.text_ = std::string(text);
  expression.nodes_ = std::move(parser.nodes);
  expression.spans_ = std::move(parser.spans);
  expression.root_ = root;
  return expression;
}

std::optional<std::string_view> type_node_text(const TypeExpression& expression, std::size_t node) {
  if (node >= expression.spans().size()) return std::nullopt;
  const TypeSpan& span = expression.spans()[node];
  return std::string_view(expression.text()).substr(span.start, span.end - span.start);
}

std::optional<std::string_view> type_name_node_text(const TypeExpression& expression,
                                                    const TypeNode& node) {
  const auto* name = std::get_if<TypeNameNode>(&node);
  if (name == nullptr) return std::nullopt;
  // Offsets mean something only in the expression the node came from; a node passed with another,
  // shorter expression can fail here.
  QUELT_CHECK(name->start <= name->end && name->end <= expression.text().size(),
              "a type name span lies inside its expression");
  return std::string_view(expression.text()).substr(name->start, name->end - name->start);
}

// Keeps duplicates and whatever the output vector already holds.
void collect_type_names(const TypeExpression& expression, std::vector<std::string>& out) {
  for (const TypeNode& node : expression.nodes()) {
    if (auto name = type_name_node_text(expression, node)) out.emplace_back(*name);
  }
}

std::string_view trim_type_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t length = white_space_length(text, start);
    if (length == 0) break;
    start += length;
  }
  // An ASCII byte is never part of a longer sequence, so a text ending in
  // one that is not whitespace has nothing to trim at its end.
  if (start < text.size()) {
    // A text of whitespace alone has moved start to its end and skips this block, so back() is
    // called on a text with something left.
    const auto last = static_cast<unsigned char>(text.back());
    if (last < 0x80 && !is_white_space_code_point(last)) return text.substr(start);
  }
  // Trailing whitespace is found walking forward, since a UTF-8 sequence
  // cannot be recognised reliably from its last byte.
  std::size_t end = start;
  // The end moves only past bytes that are not whitespace, so inner whitespace survives: for `a b`
  // followed by two spaces it goes to 1, then 3, and stays there. Stepping single bytes is enough,
  // because a continuation byte on its own reads as no whitespace.
  for (std::size_t at = start; at < text.size();) {
    const std::size_t length = white_space_length(text, at);
    if (length > 0) {
      at += length;
    } else {
      at += 1;
      end = at;
    }
  }
  return text.substr(start, end - start);
}

bool is_builtin_type_name(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kBuiltins = {"str",  "int",  "bool", "null",
                                                                "list", "dict", "float"};
  for (std::string_view builtin : kBuiltins) {
    if (builtin == name) return true;
  }
  return false;
}

std::expected<std::vector<TypeExpression>, TypeExpressionError> resolve_type_expressions(
    const SchemaNameTables& tables, std::span<const std::string> texts) {
  const auto defined = [](const SchemaNameIndex& index, std::size_t count, std::string_view name) {
    auto found = index.find(name);
    if (found == index.end()) return false;
    // An index entry beyond the list it points into is an internal error, not an unknown name.
    QUELT_CHECK_LT(found->second, count, "a schema name index points at an existing entry");
    return true;
  };
  std::vector<TypeExpression> resolved;
  resolved.reserve(texts.size());
  for (const std::string& text : texts) {
    QUELT_ASSIGN_OR_RETURN(TypeExpression expression, parse_type_expression(text));
    for (const TypeNode& node : expression.nodes()) {
      auto name = type_name_node_text(expression, node);
      // Built-in names are tested before the tables, so an entry with such a name does not change
      // what the name means here.
      if (!name || is_builtin_type_name(*name)) continue;
      if (defined(tables.named_type_index, tables.named_type_count, *name)) continue;
      if (defined(tables.class_index, tables.class_count, *name)) continue;
      return std::unexpected(TypeExpressionError{TypeExpressionErrorKind::UnknownTypeName, 0});
    }
    resolved.push_back(std::move(expression));
  }
  return resolved;
}

}  // namespace quelt
