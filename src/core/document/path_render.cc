#include "core/document/path_render.h"

#include <charconv>
#include <cmath>
#include <string>

#include "core/internal_error.h"
#include "core/document/document_node.h"
#include "core/document/printable_code_points.h"
#include "core/value/number_text.h"
#include "core/value/utf8_code_point.h"

namespace quelt {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_hex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(value >> shift) & 0xF]);
  }
}

void append_code_point_escape(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x100) {
    out += "\\x";
    append_hex(out, code_point, 2);
  } else if (code_point < 0x10000) {
    out += "\\u";
    append_hex(out, code_point, 4);
  } else {
    out += "\\U";
    append_hex(out, code_point, 8);
  }
}

}  // namespace

void render_quoted_text(std::string& out, std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  out.push_back(quote);
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = position;
    const std::optional<std::uint32_t> code_point = next_utf8_code_point(text, position);
    if (!code_point) {
      // A byte that is not part of well-formed UTF-8 is shown by its value.
      append_code_point_escape(out, static_cast<unsigned char>(text[start]));
      continue;
    }
    switch (*code_point) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (*code_point == static_cast<std::uint32_t>(quote)) {
          out.push_back('\\');
          out.push_back(quote);
        } else if (is_printable_code_point(*code_point)) {
          out.append(text, start, position - start);
        } else {
          append_code_point_escape(out, *code_point);
        }
    }
  }
  out.push_back(quote);
}

std::string render_float_literal(double value) {
  QUELT_CHECK(std::isfinite(value), "finite float literal");
  return canonical_float_text(value);
}

std::string remove_dots(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '.') out.push_back(c);
  }
  return out;
}

std::expected<void, LiteralNestingExceeded> render_node_literal(std::string& out,
                                                                std::span<const DocumentNode> nodes,
                                                                std::uint64_t index, bool quote,
                                                                std::uint32_t level) {
  if (level > kLiteralNestingLimit) return std::unexpected(LiteralNestingExceeded{});
  QUELT_CHECK_LT(index, nodes.size(), "rendered node index in range");
  const DocumentNode& node = nodes[index];
  switch (node.kind()) {
    case DocumentNodeKind::Null:
      out += "None";
      return {};
    case DocumentNodeKind::Bool:
      out += node.bool_value() ? "True" : "False";
      return {};
    case DocumentNodeKind::Integer:
      out += node.integer_text();
      return {};
    case DocumentNodeKind::Float:
      out += render_float_literal(node.float_value());
      return {};
    case DocumentNodeKind::Text:
      if (quote) {
        render_quoted_text(out, node.text_value());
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
        auto rendered = render_node_literal(out, nodes, item, true, level + 1);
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
        auto key = render_node_literal(out, nodes, entry.key, true, level + 1);
        if (!key) return key;
        out += ": ";
        auto value = render_node_literal(out, nodes, entry.value, true, level + 1);
        if (!value) return value;
      }
      out.push_back('}');
      return {};
    }
  }
  internal_error("document node kind is known");
}

}  // namespace quelt
