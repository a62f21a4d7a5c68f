/*
 * Builds, checks and renders the element tree of the define document. check_define_tree walks a
 * finished tree once to gather identifiers and references, and matches them only afterwards, so an
 * element may refer to one that comes later. render_xml_element then writes the tree recursively,
 * escaping values as it goes and asking the output budget before each piece. Rendering does not
 * repeat the identifier checks, so the check belongs before it. A refusal during rendering leaves
 * the pieces already written in the buffer.
 */
#include "adapters/submission_xml/define_tree.h"

#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "adapters/odm_xml/xml/xml_names.h"
#include "adapters/submission_output/output_buffer.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/ascii.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/submission_composition/submission_diagnostic.h"
#include "core/value/utf8_code_point.h"

namespace quelt {
namespace {

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

// Accepts subtags of one to eight characters joined by '-', the first of letters only, later ones
// also with digits. "en" and "es-419" pass; "419" fails for its digits and "en-" for its empty
// last subtag.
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

bool is_oid_reference(std::string_view name) {
  for (const std::string_view reference :
       {"ItemOID", "MethodOID", "def:ItemOID", "CodeListOID", "ValueListOID", "def:CommentOID",
        "WhereClauseOID", "def:StandardOID"}) {
    if (name == reference) return true;
  }
  return false;
}

// The references are views into the attribute values, so the tree must not change while the check
// runs. leaf_identifiers holds the ID values alone, whereas identifiers holds both ID and OID
// values.
struct TreeCheck {
  std::set<std::string, std::less<>> identifiers;
  std::set<std::string, std::less<>> leaf_identifiers;
  std::vector<std::string_view> leaf_references;
  std::vector<std::string_view> oid_references;
};

std::expected<void, PathDiagnostic> check_attributes(const DefineXmlElement& element,
                                                     TreeCheck& check) {
  for (const DefineXmlAttribute& attribute : element.attributes) {
    const std::string_view name = attribute.name;
    const std::string& value = attribute.value;
    if (name == "ID" || name == "OID") {
      // ID and OID share one set, so a leaf ID that equals the OID of another element is refused
      // as a duplicate too.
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
      // References are only collected here, because their targets may not have been visited yet.
      check.leaf_references.push_back(value);
    } else if (is_oid_reference(name)) {
      check.oid_references.push_back(value);
    }
  }
  return {};
}

// Always returns a failure. The amount is left out when the total would pass 64 bits.
std::expected<void, PathDiagnostic> render_limit(const DefineXmlElement& element, OutputBuffer& out,
                                                 std::uint64_t piece) {
  std::optional<std::uint64_t> actual;
  if (piece <= UINT64_MAX - out.written()) actual = out.written() + piece;
  return std::unexpected(with_detail_text(
      output_limit_failure(element.spec_path, out.limit(), actual), "render_byte_limit"));
}

std::expected<void, PathDiagnostic> write_piece(const DefineXmlElement& element, OutputBuffer& out,
                                                std::string_view piece) {
  // Asking before appending lets the refusal carry the path of the element; append itself would
  // report the path of the whole buffer.
  if (!out.admits(piece.size())) return render_limit(element, out, piece.size());
  return out.append(piece);
}

}  // namespace

DefineXmlElement new_xml_element(std::string_view name, std::string_view spec_path) {
  DefineXmlElement element;
  element.name = name;
  element.spec_path = std::string(spec_path);
  return element;
}

std::expected<std::string, PathDiagnostic> escape_xml_text(std::string_view text,
                                                           std::string_view spec_path,
                                                           bool attribute_mode) {
  // An XML parser normalizes these characters when they stand unescaped, so they would not read
  // back as written. A line feed is kept in element text but refused in an attribute, where it
  // would turn into a space. This pass runs first, so whitespace is reported ahead of any other
  // forbidden character.
  for (const char c : text) {
    if (c == '\t' || c == '\r' || (attribute_mode && c == '\n')) {
      return std::unexpected(xml_whitespace_diagnostic(spec_path, static_cast<std::uint32_t>(c)));
    }
  }
  std::size_t position = 0;
  bool plain = true;
  while (position < text.size()) {
    const auto byte = static_cast<unsigned char>(text[position]);
    // ASCII from the space upwards needs no decoding; control characters and multi-byte sequences
    // go on to the decoder.
    if (byte >= 0x20 && byte < 0x80) {
      plain = plain && byte != '&' && byte != '<' && byte != '>' && byte != '"';
      ++position;
      continue;
    }
    const auto code = next_utf8_code_point(text, position);
    // 0x110000 lies one past the last Unicode code point and so stands for "nothing refused".
    // Malformed UTF-8 has no code point to show and is reported as U+FFFD. The missing code is
    // tested first because the later branches dereference it.
    const std::uint32_t refused = !code                                  ? kReplacementCharacter
                                  : (*code < 0x20 && *code != '\n')      ? *code
                                  : (*code == 0xFFFE || *code == 0xFFFF) ? *code
                                                                         : 0x110000;
    if (refused != 0x110000) {
      return std::unexpected(schema_violation_diagnostic(
          spec_path, "forbidden XML character", JsonValue::string(code_point_text(refused))));
    }
  }
  // A quotation mark also clears `plain` in element text, where the copy below then comes out
  // unchanged.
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

std::expected<void, PathDiagnostic> render_xml_element(const DefineXmlElement& element,
                                                       std::uint64_t depth, OutputBuffer& out) {
  const std::string indent(depth * 2, ' ');
  QUELT_RETURN_IF_ERROR(write_piece(element, out, indent + "<" + std::string(element.name)));
  for (const DefineXmlAttribute& attribute : element.attributes) {
    QUELT_ASSIGN_OR_RETURN(const std::string value,
                           escape_xml_text(attribute.value, element.spec_path, true));
    QUELT_RETURN_IF_ERROR(
        write_piece(element, out, " " + std::string(attribute.name) + "=\"" + value + "\""));
  }
  // Text stays on one line with its tags, since added line breaks or indentation would become part
  // of the content. This branch returns before the children are looked at. A present but empty
  // text gives an opening and a closing tag, not the short form.
  if (element.text) {
    QUELT_ASSIGN_OR_RETURN(
        const std::string text,
        escape_xml_text(*element.text, element.text_path.value_or(element.spec_path), false));
    return write_piece(element, out, ">" + text + "</" + std::string(element.name) + ">\n");
  }
  if (element.children.empty()) return write_piece(element, out, "/>\n");
  QUELT_RETURN_IF_ERROR(write_piece(element, out, ">\n"));
  for (const DefineXmlElement& child : element.children) {
    QUELT_RETURN_IF_ERROR(render_xml_element(child, depth + 1, out));
  }
  return write_piece(element, out, indent + "</" + std::string(element.name) + ">\n");
}

std::expected<void, PathDiagnostic> check_define_tree(const DefineXmlElement& root) {
  TreeCheck check;
  // Document order without recursion: attributes, then children in order.
  std::vector<const DefineXmlElement*> pending = {&root};
  while (!pending.empty()) {
    const DefineXmlElement* element = pending.back();
    pending.pop_back();
    QUELT_RETURN_IF_ERROR(check_attributes(*element, check));
    // The stack hands back the last element pushed, so children go on in reverse: for a and b, b
    // is pushed first and a is visited first. This decides which of several problems is reported.
    for (auto child = element->children.rbegin(); child != element->children.rend(); ++child) {
      pending.push_back(&*child);
    }
  }
  // The first unresolved reference in document order is the one reported, and OID references are
  // settled before leaf references.
  for (const std::string_view reference : check.oid_references) {
    if (!check.identifiers.contains(reference)) {
      return std::unexpected(
          schema_violation_diagnostic("metadata_version", "unresolved generated metadata reference",
                                      JsonValue::string(std::string(reference))));
    }
  }
  for (const std::string_view reference : check.leaf_references) {
    // Looked up among the ID values only, so a leafID that happens to equal an OID does not count
    // as resolved.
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
