/*
 * Creates elements, checks a finished tree and renders it as escaped text. The check covers
 * identifiers, names, language tags and references, while forbidden characters are found only
 * during rendering, so neither step replaces the other. The check walks the tree once to collect
 * identifiers and references and resolves them afterwards, because a reference may come before its
 * target. Rendering is recursive and tests each piece against the output budget before appending
 * it, so that a refusal can name the element being written.
 */
#include "adapters/submission_xml/xml_element.h"

#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "adapters/submission_output/output_buffer.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/submission_composition/submission_diagnostic.h"
#include "core/value/utf8_code_point.h"

namespace quelt {
namespace {

// Reported in place of bytes that do not decode. A correctly encoded U+FFFD in the text is itself
// accepted.
constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

// Pads to at least four hexadecimal digits, so 1 becomes "U+0001". The longest result is two
// characters, eight digits and the terminator, which fits the buffer.
std::string code_point_text(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
  return text;
}

// Both ends of a range belong to it.
bool in_ranges(std::uint32_t code,
               std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> ranges) {
  for (const auto& [first, last] : ranges) {
    if (code >= first && code <= last) return true;
  }
  return false;
}

// The name start characters of XML without the colon, which is what makes the accepted names
// NCNames. The gaps are deliberate parts of the rule: 0xD7, for one, lies between the first two
// ranges and is refused.
bool is_name_start(std::uint32_t code) {
  return (code >= 'A' && code <= 'Z') || code == '_' || (code >= 'a' && code <= 'z') ||
         in_ranges(code, {{0xC0, 0xD6},
                          {0xD8, 0xF6},
                          {0xF8, 0x2FF},
                          {0x370, 0x37D},
                          {0x37F, 0x1FFF},
                          {0x200C, 0x200D},
                          {0x2070, 0x218F},
                          {0x2C00, 0x2FEF},
                          {0x3001, 0xD7FF},
                          {0xF900, 0xFDCF},
                          {0xFDF0, 0xFFFD},
                          {0x10000, 0xEFFFF}});
}

bool is_name_char(std::uint32_t code) {
  return is_name_start(code) || code == '-' || code == '.' || (code >= '0' && code <= '9') ||
         code == 0xB7 || in_ranges(code, {{0x300, 0x36F}, {0x203F, 0x2040}});
}

// "LF.ADSL" passes, "1A" fails because a digit cannot come first, and "A:B" fails at the colon.
// Empty text and malformed UTF-8 are refused too. The loop relies on next_utf8_code_point to
// advance the position.
bool is_ncname(std::string_view text) {
  if (text.empty()) return false;
  std::size_t position = 0;
  bool first = true;
  while (position < text.size()) {
    const auto code = next_utf8_code_point(text, position);
    if (!code || !(first ? is_name_start(*code) : is_name_char(*code))) return false;
    first = false;
  }
  return true;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Each subtag has one to eight characters; the first takes letters only, later ones digits as
// well. "en-US" and "de-1996" pass, "e1" fails on the digit, and "en-" fails because the subtag
// after the dash is empty.
bool is_language_tag(std::string_view tag) {
  bool first = true;
  while (true) {
    const std::size_t dash = tag.find('-');
    const std::string_view subtag = tag.substr(0, dash);
    if (subtag.empty() || subtag.size() > 8) return false;
    for (const char c : subtag) {
      if (!is_ascii_letter(c) && (first || !(c >= '0' && c <= '9'))) return false;
    }
    if (dash == std::string_view::npos) return true;
    tag.remove_prefix(dash + 1);
    first = false;
  }
}

// Lists the attributes that must resolve to an identifier. A reference attribute missing from this
// list is not checked at all, so a new kind has to be added here. Leaf references are handled
// apart, as they resolve against leaves only.
bool is_oid_reference(std::string_view name) {
  for (const std::string_view reference :
       {"ItemOID", "MethodOID", "def:ItemOID", "CodeListOID", "ValueListOID", "def:CommentOID",
        "WhereClauseOID", "def:StandardOID"}) {
    if (name == reference) return true;
  }
  return false;
}

// The sets own their strings, but the references are views into the tree's attribute values, so
// the tree must stay alive and unchanged until they are resolved. The transparent comparison lets
// those views be looked up without building strings.
struct TreeCheck {
  std::set<std::string, std::less<>> identifiers;
  std::set<std::string, std::less<>> leaf_identifiers;
  std::vector<std::string_view> leaf_references;
  std::vector<std::string_view> oid_references;
};

std::expected<void, PathDiagnostic> check_attributes(const XmlElement& element, TreeCheck& check) {
  for (const XmlAttribute& attribute : element.attributes) {
    const std::string_view name = attribute.name;
    const std::string& value = attribute.value;
    if (name == "ID" || name == "OID") {
      // ID and OID values share one set, so a leaf ID equal to some OID is also a duplicate.
      if (!check.identifiers.insert(value).second) {
        return std::unexpected(
            with_context_text(new_path_diagnostic(DiagnosticKind::SubmissionDuplicateIdentifier,
                                                  element.spec_path, value),
                              "identifier", value));
      }
      if (name == "ID") {
        if (!is_ncname(value)) {
          return std::unexpected(schema_violation_diagnostic(element.spec_path, "leaf ID NCName",
                                                             JsonValue::string(value)));
        }
        check.leaf_identifiers.insert(value);
      }
    } else if (name == "Name" || name == "Role") {
      if (value.empty()) {
        return std::unexpected(
            schema_violation_diagnostic(element.spec_path, "nonempty name", JsonValue::string("")));
      }
    } else if (name == "xml:lang") {
      if (!is_language_tag(value)) {
        return std::unexpected(schema_violation_diagnostic(element.spec_path, "xml:lang language",
                                                           JsonValue::string(value)));
      }
    } else if (name == "leafID" || name == "def:ArchiveLocationID") {
      check.leaf_references.push_back(value);
    } else if (is_oid_reference(name)) {
      check.oid_references.push_back(value);
    }
  }
  return {};
}

std::expected<void, PathDiagnostic> render_limit(const XmlElement& element, OutputBuffer& out,
                                                 std::uint64_t piece) {
  std::optional<std::uint64_t> actual;
  // The total is given only if it fits in 64 bits; comparing by subtraction avoids the wraparound
  // that adding first could cause. With 100 bytes written and a piece of 20, it is 120.
  if (piece <= UINT64_MAX - out.written()) actual = out.written() + piece;
  return std::unexpected(with_detail_text(
      output_limit_failure(element.spec_path, out.limit(), actual), "render_byte_limit"));
}

std::expected<void, PathDiagnostic> write_piece(const XmlElement& element, OutputBuffer& out,
                                                std::string_view piece) {
  // Asked before appending, so that the refusal carries this element's path and none of the piece
  // is passed on.
  if (!out.admits(piece.size())) return render_limit(element, out, piece.size());
  return out.append(piece);
}

}  // namespace

XmlElement new_xml_element(std::string_view name, std::string_view spec_path) {
  XmlElement element;
  element.name = name;
  element.spec_path = std::string(spec_path);
  return element;
}

std::expected<std::string, PathDiagnostic> escape_xml_text(std::string_view text,
                                                           std::string_view spec_path,
                                                           bool attribute_mode) {
  // Looking at single bytes is enough, since in UTF-8 these control characters never occur inside
  // a longer sequence. This pass covers the whole text first, so a tab is reported even when a
  // forbidden character precedes it.
  for (const char c : text) {
    if (c == '\t' || c == '\r' || (attribute_mode && c == '\n')) {
      return std::unexpected(xml_whitespace_diagnostic(spec_path, static_cast<std::uint32_t>(c)));
    }
  }
  std::size_t position = 0;
  bool plain = true;
  while (position < text.size()) {
    // Read as unsigned so that bytes from 0x80 up do not compare as negative where char is signed.
    // Printable ASCII then skips the decoder.
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte >= 0x20 && byte < 0x80) {
      // A quote clears the flag in text mode too, where it only costs a copy, since the loop below
      // writes it unchanged.
      plain = plain && byte != '&' && byte != '<' && byte != '>' && byte != '"';
      ++position;
      continue;
    }
    const auto code = next_utf8_code_point(text, position);
    // 0x110000 is one past the last code point, so it can mark "nothing refused" without clashing
    // with a decoded value. A line feed is let through here because attribute mode has already
    // refused it above.
    const std::uint32_t refused = !code                                  ? kReplacementCharacter
                                  : (*code < 0x20 && *code != '\n')      ? *code
                                  : (*code == 0xFFFE || *code == 0xFFFF) ? *code
                                                                         : 0x110000;
    if (refused != 0x110000) {
      return std::unexpected(schema_violation_diagnostic(
          spec_path, "forbidden XML character", JsonValue::string(code_point_text(refused))));
    }
  }
  if (plain) return std::string(text);
  std::string escaped;
  escaped.reserve(text.size() + 16);
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += attribute_mode ? "&quot;" : "\"";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// The root is rendered at depth 0 and each level adds two spaces. Pieces are appended as they are
// made, so a failure deep in the tree leaves the earlier ones in the output.
std::expected<void, PathDiagnostic> render_xml_element(const XmlElement& element,
                                                       std::uint64_t depth, OutputBuffer& out) {
  const std::string indent(depth * 2, ' ');
  QUELT_RETURN_IF_ERROR(write_piece(element, out, indent + "<" + std::string(element.name)));
  for (const XmlAttribute& attribute : element.attributes) {
    QUELT_ASSIGN_OR_RETURN(const std::string value,
                           escape_xml_text(attribute.value, element.spec_path, true));
    QUELT_RETURN_IF_ERROR(
        write_piece(element, out, " " + std::string(attribute.name) + "=\"" + value + "\""));
  }
  // Text goes on the same line as its tags, because added indentation would become part of the
  // content. Text that is present but empty still gives a start and an end tag, not the short
  // form.
  if (element.text) {
    QUELT_ASSIGN_OR_RETURN(
        const std::string text,
        escape_xml_text(*element.text, element.text_path.value_or(element.spec_path), false));
    return write_piece(element, out, ">" + text + "</" + std::string(element.name) + ">\n");
  }
  if (element.children.empty()) return write_piece(element, out, "/>\n");
  QUELT_RETURN_IF_ERROR(write_piece(element, out, ">\n"));
  for (const XmlElement& child : element.children) {
    QUELT_RETURN_IF_ERROR(render_xml_element(child, depth + 1, out));
  }
  return write_piece(element, out, indent + "</" + std::string(element.name) + ">\n");
}

std::expected<void, PathDiagnostic> check_define_tree(const XmlElement& root) {
  TreeCheck check;
  // Document order without recursion: attributes, then children in order.
  std::vector<const XmlElement*> pending = {&root};
  while (!pending.empty()) {
    const XmlElement* element = pending.back();
    pending.pop_back();
    QUELT_RETURN_IF_ERROR(check_attributes(*element, check));
    // Pushed in reverse so that the first child is popped next: for children A and B the stack
    // receives B, then A. The order decides which of several failures is reported.
    for (auto child = element->children.rbegin(); child != element->children.rend(); ++child) {
      pending.push_back(&*child);
    }
  }
  // Only the value of a reference was kept, so a failure is reported at "metadata_version" and not
  // at the element that holds it.
  for (const std::string_view reference : check.oid_references) {
    if (!check.identifiers.contains(reference)) {
      return std::unexpected(
          schema_violation_diagnostic("metadata_version", "unresolved generated metadata reference",
                                      JsonValue::string(std::string(reference))));
    }
  }
  // Looked up among ID values alone, so an OID with the same spelling does not satisfy a leaf
  // reference.
  for (const std::string_view reference : check.leaf_references) {
    if (!check.leaf_identifiers.contains(reference)) {
      return std::unexpected(
          with_context_text(new_path_diagnostic(DiagnosticKind::SubmissionUnknownDocument,
                                                "documents", "unresolved generated leaf reference"),
                            "document", reference));
    }
  }
  return {};
}

}  // namespace quelt
