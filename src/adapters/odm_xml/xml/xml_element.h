// The current start tag of the XML event reader: its qualified name, its
// attributes with values normalised and references resolved, and the
// namespaces of the element and its attributes. Every name and value of one
// tag lives in one text buffer, reused from tag to tag.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/odm_xml/xml/xml_names.h"
#include "adapters/odm_xml/xml/xml_namespaces.h"
#include "core/odm_source/odm_read_error.h"

namespace quelt {

struct XmlTextRange {
  std::size_t begin = 0;
  std::size_t length = 0;
};

struct XmlAttribute {
  SharedNamespace name_space;  // none for an unprefixed attribute
  XmlTextRange local_name;
  XmlTextRange value;
};

// One attribute as written, namespace declarations included.
struct RawAttribute {
  bool has_prefix = false;
  std::size_t prefix_length = 0;
  XmlTextRange name;
  XmlTextRange value;
};

class XmlElement {
 public:
  std::string_view local_name() const { return view(local_name_); }
  // The element's namespace name; empty when it has none.
  std::optional<std::string_view> name_space() const;
  std::string_view qualified_name() const { return view(qualified_name_); }
  const std::vector<XmlAttribute>& attributes() const { return attributes_; }
  std::string_view view(XmlTextRange range) const {
    return std::string_view(text_).substr(range.begin, range.length);
  }

  // The value of the first attribute without namespace of this local name.
  std::optional<std::string_view> attribute_value(std::string_view local_name) const;
  // The value of the one namespaced attribute of this local name, copied;
  // two or more are AttributeAmbiguous.
  std::expected<std::optional<std::string>, OdmReadError> namespaced_attribute_value(
      std::string_view local_name) const;

 private:
  friend std::optional<XmlMarkupFault> read_xml_start_tag(std::string_view, XmlElement&,
                                                          std::vector<RawAttribute>&,
                                                          XmlNamespaceState&);
  std::string text_;
  std::vector<XmlAttribute> attributes_;
  SharedNamespace name_space_;
  XmlTextRange qualified_name_;
  XmlTextRange local_name_;
};

inline std::string_view element_local_name(const XmlElement& element) {
  return element.local_name();
}

// Reads the bytes between '<' and '>' (without the '/' of an empty-element
// tag) into `element`, taking its namespace declarations into scope. None on
// success; a message is reported at the tag's position.
std::optional<XmlMarkupFault> read_xml_start_tag(std::string_view tag, XmlElement& element,
                                                 std::vector<RawAttribute>& raw_attributes,
                                                 XmlNamespaceState& namespaces);

}  // namespace quelt
