// The expression lexer and parser over arbitrary text: the tokens cover the
// text in order and end at its length; a text the lexer refuses the parser
// refuses the same way; and a parsed tree keeps the shape its readers rely
// on (children before parents, the root last, spans and depths in bounds).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/expression/expression_tree.h"
#include "core/expression/lexer.h"
#include "core/expression/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto tokens = quelt::lex_expression(text);
  const auto tree = quelt::parse_expression(text);
  if (!tokens) {
    if (tree.has_value() || tree.error() != tokens.error()) std::abort();
    return 0;
  }
  if (tokens->empty() || tokens->back().kind != quelt::ExpressionTokenKind::End ||
      tokens->back().start != size || tokens->back().end != size) {
    std::abort();
  }
  std::uint64_t after = 0;
  for (const quelt::ExpressionToken& token : *tokens) {
    if (token.start < after || token.end < token.start || token.end > size) std::abort();
    if (token.kind == quelt::ExpressionTokenKind::String) {
      const std::string_view quoted = text.substr(token.start, token.end - token.start);
      if (quelt::string_token_value(quoted).size() + 2 > quoted.size()) std::abort();
    }
    after = token.end;
  }
  if (!tree) return 0;
  if (tree->source != text || tree->nodes.empty() || tree->root != tree->nodes.size() - 1) {
    std::abort();
  }
  for (quelt::NodeIndex index = 0; index < tree->nodes.size(); ++index) {
    const quelt::ExpressionNode& node = tree->nodes[index];
    if (node.span.start > node.span.end || node.span.end > size || node.next_token > size ||
        node.depth < 1 || node.depth > 128) {
      std::abort();
    }
    std::uint64_t deepest = 0;
    for (const quelt::NodeIndex child : quelt::node_children(node)) {
      if (child >= index) std::abort();
      deepest = std::max(deepest, tree->nodes[child].depth);
    }
    if (node.depth != deepest + 1) std::abort();
    (void)quelt::node_source_text(*tree, index);
  }
  return 0;
}
