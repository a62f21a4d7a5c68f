#include "core/schema/render_literal.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "core/internal_error.h"
#include "core/document/document.h"
#include "core/result.h"
#include "core/value/number_text.h"
#include "core/value/utf8_code_point.h"

namespace quelt {

namespace {

constexpr char kLiteralHexDigits[] = "0123456789abcdef";

void append_unicode_escape(std::string& out, std::uint32_t code_point) {
  out += "\\u";
  int digits = 4;
  while (digits < 8 && (code_point >> (digits * 4)) != 0) ++digits;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kLiteralHexDigits[(code_point >> shift) & 0xF]);
  }
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = position;
    const std::optional<std::uint32_t> code_point = next_utf8_code_point(text, position);
    if (!code_point) {
      // Admitted texts are UTF-8; a stray byte is copied as it stands.
      out.push_back(text[start]);
      continue;
    }
    const std::uint32_t c = *code_point;
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
      append_unicode_escape(out, c);
    } else {
      out.append(text.substr(start, position - start));
    }
  }
  out.push_back('"');
}

std::expected<void, ValidationFailure> append_literal(std::string& out, const Document& document,
                                                      std::uint64_t index, std::uint32_t level) {
  if (level > kValidationDepthLimit) return std::unexpected(validation_depth_failure());
  const DocumentNode& node = document.node(index);
  switch (node.kind()) {
    case DocumentNodeKind::Null:
      out += "null";
      return {};
    case DocumentNodeKind::Bool:
      out += node.bool_value() ? "true" : "false";
      return {};
    case DocumentNodeKind::Integer:
      out += node.integer_text();
      return {};
    case DocumentNodeKind::Float:
      out += render_literal_float(node.float_value());
      return {};
    case DocumentNodeKind::Text:
      if (level == 0) {
        out += node.text_value();
      } else {
        append_quoted(out, node.text_value());
      }
      return {};
    case DocumentNodeKind::Sequence: {
      out.push_back('[');
      bool first = true;
      for (const std::uint64_t item : node.items()) {
        if (!first) out += ", ";
        first = false;
        if (auto done = append_literal(out, document, item, level + 1); !done) return done;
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
        if (auto done = append_literal(out, document, entry.key, level + 1); !done) return done;
        out += ": ";
        if (auto done = append_literal(out, document, entry.value, level + 1); !done) return done;
      }
      out.push_back('}');
      return {};
    }
  }
  internal_error("a document node has a known kind");
}

}  // namespace

std::string render_literal_float(double value) {
  QUELT_CHECK(std::isfinite(value), "a rendered float is finite");
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  const double magnitude = std::fabs(value);
  if (magnitude == 0.0) return out + "0.0";
  // The shortest round-trip digits D (no trailing zeros) and the exponent e
  // of the first digit: magnitude = D[0].D[1..] × 10^e.
  const ShortestFloatDigits shortest = shortest_float_digits(magnitude);
  const std::string& digits = shortest.digits;
  const int exponent = shortest.exponent + static_cast<int>(digits.size()) - 1;

  if (exponent >= -4 && exponent < 16) {
    // Plain notation with at least one fractional digit.
    const int integer_digits = exponent + 1;
    if (integer_digits <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-integer_digits), '0');
      out += digits;
    } else if (static_cast<std::size_t>(integer_digits) >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(integer_digits) - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(integer_digits));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(integer_digits));
    }
    return out;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out += std::to_string(exponent);
  return out;
}

std::expected<std::string, ValidationFailure> render_literal(const Document& document,
                                                             std::uint64_t node,
                                                             std::uint32_t level) {
  std::string out;
  QUELT_RETURN_IF_ERROR(append_literal(out, document, node, level));
  return out;
}

}  // namespace quelt
