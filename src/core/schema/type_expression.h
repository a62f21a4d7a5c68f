// Schema type expressions: the `type` of every schema declaration.
//
//   expression := ws node ws END
//   node       := ws ( "list[" node ws "]" | "dict[" node ws "," node ws "]" | name )
//   name       := [A-Za-z_][A-Za-z0-9_]*
//
// Whitespace is the Unicode White_Space set plus the information separators
// U+001C..U+001F. A bare `list` or `dict` is a built-in name of its own. A
// union is not an expression: it is a list of expressions kept by the
// definition parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace quelt {

// The deepest nesting level a type expression may reach (the root is at 1).
inline constexpr std::uint32_t kTypeExpressionDepthLimit = 128;

struct TypeNameNode {
  std::size_t start = 0;  // byte offsets of the name in the expression text
  std::size_t end = 0;
  friend bool operator==(const TypeNameNode&, const TypeNameNode&) = default;
};
struct TypeListNode {
  std::uint32_t element = 0;  // node index of the element type
  friend bool operator==(const TypeListNode&, const TypeListNode&) = default;
};
struct TypeDictNode {
  std::uint32_t key = 0;  // node indices of the key and value types
  std::uint32_t value = 0;
  friend bool operator==(const TypeDictNode&, const TypeDictNode&) = default;
};

// The variant index is the node kind's code: 0 Name, 1 List, 2 Dict.
using TypeNode = std::variant<TypeNameNode, TypeListNode, TypeDictNode>;

struct TypeSpan {
  std::size_t start = 0;  // first byte of the node's name
  std::size_t end = 0;    // just after the name or the closing "]"
  friend bool operator==(const TypeSpan&, const TypeSpan&) = default;
};

enum class TypeExpressionErrorKind : std::uint8_t {
  UnexpectedInput = 0,
  NestedTooDeeply = 1,
  UnknownTypeName = 3,
};

struct TypeExpressionError {
  TypeExpressionErrorKind kind{};
  // UnexpectedInput: the byte offset; NestedTooDeeply: the limit (128);
  // UnknownTypeName: 0.
  std::size_t value = 0;
  friend bool operator==(const TypeExpressionError&, const TypeExpressionError&) = default;
};

// A parsed expression. Nodes appear in the order the parser completes them,
// so every node stands after its children and the root is the last one.
class TypeExpression {
 public:
  const std::string& text() const noexcept { return text_; }
  const std::vector<TypeNode>& nodes() const noexcept { return nodes_; }
  const std::vector<TypeSpan>& spans() const noexcept { return spans_; }
  std::uint32_t root() const noexcept { return root_; }
  const TypeNode& root_node() const { return nodes_[root_]; }

  friend bool operator==(const TypeExpression&, const TypeExpression&) = default;

 private:
  friend std::expected<TypeExpression, TypeExpressionError> parse_type_expression(
      std::string_view text);
  std::string text_;
  std::vector<TypeNode> nodes_;
  std::vector<TypeSpan> spans_;
  std::uint32_t root_ = 0;
};

std::expected<TypeExpression, TypeExpressionError> parse_type_expression(std::string_view text);

// The text of a node's span ("list[identifier]" for a list node); nothing
// for an index outside the expression.
std::optional<std::string_view> type_node_text(const TypeExpression& expression, std::size_t node);

// The name's text when the node is a Name; nothing otherwise.
std::optional<std::string_view> type_name_node_text(const TypeExpression& expression,
                                                    const TypeNode& node);

// Appends the text of every Name node in node order, built-in names included.
void collect_type_names(const TypeExpression& expression, std::vector<std::string>& out);

// The text without the whitespace of type expressions at either end.
std::string_view trim_type_white_space(std::string_view text);

// str, int, float, bool, null, list and dict.
bool is_builtin_type_name(std::string_view name);

// Hashes names, texts and views alike, so that a view looks a name up.
struct SchemaNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept {
    return std::hash<std::string_view>{}(name);
  }
};

// A schema bundle's table from a name to the position of its entry. The
// validator looks a name up at every typed node, so the table hashes.
using SchemaNameIndex =
    std::unordered_map<std::string, std::uint32_t, SchemaNameHash, std::equal_to<>>;

// The two name tables that type names resolve against, with the lengths of
// the entry lists they index.
struct SchemaNameTables {
  const SchemaNameIndex& named_type_index;
  std::size_t named_type_count = 0;
  const SchemaNameIndex& class_index;
  std::size_t class_count = 0;
};

// Parses every text in order and checks that each name is built in, a named
// type or a class; the first failure ends resolution.
std::expected<std::vector<TypeExpression>, TypeExpressionError> resolve_type_expressions(
    const SchemaNameTables& tables, std::span<const std::string> texts);

}  // namespace quelt
