// The Define-XML document as a tree of elements, built whole before one
// byte is written: every element knows the spec path a failure about it is
// reported at. The tree is checked (identifiers, names, languages and the
// resolution of every generated reference), then rendered with two-space
// indentation and LF line ends, its texts escaped on the way.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/submission_composition/path_diagnostic.h"

namespace quelt {

class OutputBuffer;

struct DefineXmlAttribute {
  // Always a constant of the writer.
  std::string_view name;
  std::string value;
};

struct DefineXmlElement {
  std::string_view name;
  std::vector<DefineXmlAttribute> attributes;
  // Not written when the element has text.
  std::vector<DefineXmlElement> children;
  std::string spec_path;
  std::optional<std::string> text;
  // Where a failure in the text is reported; the element's path if none.
  std::optional<std::string> text_path;

  DefineXmlElement& attribute(std::string_view attribute_name, std::string value) {
    attributes.push_back({attribute_name, std::move(value)});
    return *this;
  }
  DefineXmlElement& optional_attribute(std::string_view attribute_name,
                                       const std::optional<std::string>& value) {
    if (value) attributes.push_back({attribute_name, *value});
    return *this;
  }
  DefineXmlElement& set_text(std::string content, std::optional<std::string> path = std::nullopt) {
    text = std::move(content);
    text_path = std::move(path);
    return *this;
  }
  DefineXmlElement& child(DefineXmlElement element) {
    children.push_back(std::move(element));
    return *this;
  }
};

DefineXmlElement new_xml_element(std::string_view name, std::string_view spec_path);

// The text with "&", "<", ">" (and in attribute mode '"') replaced by
// their entities. TAB and CR, and LF in attribute mode, are refused as
// SubmissionXmlWhitespace, whatever else the text holds; then characters
// below U+0020, U+FFFE, U+FFFF and bytes that are not UTF-8 (given as
// U+FFFD) are refused as "forbidden XML character".
std::expected<std::string, PathDiagnostic> escape_xml_text(std::string_view text,
                                                           std::string_view spec_path,
                                                           bool attribute_mode);

// `<?xml version="1.0" encoding="UTF-8"?>` and a line feed.
inline constexpr std::string_view kXmlProlog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Appends the element and its subtree at the depth. A write the budget
// does not admit is refused at the element's spec path with the detail
// "render_byte_limit".
std::expected<void, PathDiagnostic> render_xml_element(const DefineXmlElement& element,
                                                       std::uint64_t depth, OutputBuffer& out);

// Distinct "ID" and "OID" values (SubmissionDuplicateIdentifier), leaf
// identifiers that are NCNames, non-empty "Name" and "Role" values,
// well-formed "xml:lang" tags, then every OID reference and every leaf
// reference resolved.
std::expected<void, PathDiagnostic> check_define_tree(const DefineXmlElement& root);

}  // namespace quelt
