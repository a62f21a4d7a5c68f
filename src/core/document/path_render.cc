/*
 * Renders document nodes as literal text for messages, appending to one string in a recursive
 * walk. The shorter render_node_literal fills in the message notation and calls the longer one,
 * which takes its words, float form, quoting and depth limit from the notation, so another
 * notation needs no second walk.
 */
#include "core/document/path_render.h"

#include <charconv>
#include <cmath>
#include <string>

#include "core/internal_error.h"
#include "core/document/document_node.h"
#include "core/text_escape/text_escape.h"
#include "core/value/number_text.h"

namespace quelt {

namespace {

}  // namespace

void render_quoted_text(std::string& out, std::string_view text) {
  append_quoted_text(out, text, EscapeGrammar::SpecPath);
}

// The message notation uses this for its floats, so rendering a node with an infinity or NaN in
// that notation is an internal error.
std::string render_float_literal(double value) {
  QUELT_CHECK(std::isfinite(value), "finite float literal");
  return canonical_float_text(value);
}

// Working by bytes keeps UTF-8 intact, since the byte of "." does not occur inside a longer
// sequence. "a.b..c" gives "abc".
std::string remove_dots(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '.') out.push_back(c);
  }
  return out;
}

const LiteralNotation& message_literal_notation() {
  // Static, so the returned reference stays valid after the call.
  static constexpr LiteralNotation kNotation{"None",
                                             "True",
                                             "False",
                                             &render_float_literal,
                                             EscapeGrammar::SpecPath,
                                             kLiteralNestingLimit};
  return kNotation;
}

std::expected<void, LiteralNestingExceeded> render_node_literal(std::string& out,
                                                                std::span<const DocumentNode> nodes,
                                                                std::uint64_t index, bool quote,
                                                                std::uint32_t level) {
  return render_node_literal(out, nodes, index, quote, level, message_literal_notation());
}

std::expected<void, LiteralNestingExceeded> render_node_literal(
    std::string& out, std::span<const DocumentNode> nodes, std::uint64_t index, bool quote,
    std::uint32_t level, const LiteralNotation& notation) {
  // Tested before anything of this node is appended. With a limit of 128, a node at level 128 is
  // still rendered and a child of it fails. The limit also ends the walk if the indices form a
  // cycle.
  if (level > notation.nesting_limit) {
    return std::unexpected(LiteralNestingExceeded{notation.nesting_limit});
  }
  QUELT_CHECK_LT(index, nodes.size(), "rendered node index in range");
  const DocumentNode& node = nodes[index];
  switch (node.kind()) {
    case DocumentNodeKind::Null:
      out += notation.null_word;
      return {};
    case DocumentNodeKind::Bool:
      out += node.bool_value() ? notation.true_word : notation.false_word;
      return {};
    case DocumentNodeKind::Integer:
      out += node.integer_text();
      return {};
    case DocumentNodeKind::Float:
      out += notation.float_text(node.float_value());
      return {};
    case DocumentNodeKind::Text:
      // Only texts heed `quote`, and the calls below pass true, so a list shows the text 1 and the
      // integer 1 as ['1', 1].
      if (quote) {
        append_quoted_text(out, node.text_value(), notation.texts);
      } else {
        out += node.text_value();
      }
      return {};
    case DocumentNodeKind::Sequence: {
      out.push_back('[');
      bool first = true;
      for (std::uint64_t item : node.items()) {
        if (!first) out += ", ";
        first = false;
        auto rendered = render_node_literal(out, nodes, item, true, level + 1, notation);
        // Returns at once, so the text appended so far keeps its open bracket.
        if (!rendered) return rendered;
      }
      out.push_back(']');
      return {};
    }
    case DocumentNodeKind::Mapping: {
      out.push_back('{');
      bool first = true;
      for (const MappingEntry& entry : node.entries()) {
        if (!first) out += ", ";
        first = false;
        // Keys take the same path and level as values, so a key that is a collection counts
        // towards the limit too.
        auto key = render_node_literal(out, nodes, entry.key, true, level + 1, notation);
        if (!key) return key;
        out += ": ";
        auto value = render_node_literal(out, nodes, entry.value, true, level + 1, notation);
        if (!value) return value;
      }
      out.push_back('}');
      return {};
    }
  }
  internal_error("document node kind is known");
}

}  // namespace quelt
