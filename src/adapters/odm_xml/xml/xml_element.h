// The current start tag of the XML event reader: its qualified name, its
// attributes with values normalised and references resolved, and the
// namespaces of the element and its attributes. Names and values are viewed
// where the tokenizer holds them (a tag's raw bytes or its reading of them),
// values normalised from raw bytes in one text buffer reused from tag to
// tag; namespace names where their declarations hold them. All are valid
// until the reader's next event.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/odm_xml/xml/xml_names.h"
#include "adapters/odm_xml/xml/xml_namespaces.h"
#include "adapters/odm_xml/xml/xml_tokenizer.h"
#include "core/odm_source/odm_read_error.h"

namespace quelt {

struct XmlAttribute {
  const std::string* name_space = nullptr;  // none for an unprefixed attribute
  std::string_view local_name;
  std::string_view value;
};

// One attribute as written, namespace declarations included.
struct RawAttribute {
  bool has_prefix = false;
  std::size_t prefix_length = 0;
  std::string_view name;
  std::string_view value;
};

class XmlElement {
 public:
  std::string_view local_name() const { return local_name_; }
  // The element's namespace name; empty when it has none.
  std::optional<std::string_view> name_space() const;
  // The namespace name as its declaration holds it; null when none.
  const std::string* namespace_name() const { return name_space_; }
  std::string_view qualified_name() const { return qualified_name_; }
  const std::vector<XmlAttribute>& attributes() const { return attributes_; }

  // The value of the first attribute without namespace of this local name.
  std::optional<std::string_view> attribute_value(std::string_view local_name) const;
  // The value of the one namespaced attribute of this local name, copied;
  // two or more are AttributeAmbiguous.
  std::expected<std::optional<std::string>, OdmReadError> namespaced_attribute_value(
      std::string_view local_name) const;

 private:
  friend struct XmlStartTagWriter;
  // The normalised values of a tag read from its raw bytes.
  std::string text_;
  std::vector<XmlAttribute> attributes_;
  const std::string* name_space_ = nullptr;
  std::string_view qualified_name_;
  std::string_view local_name_;
};

inline std::string_view element_local_name(const XmlElement& element) {
  return element.local_name();
}

// Names found valid before, so that the names repeated from tag to tag are
// checked once: a small table by length and end characters, a name per slot.
class XmlCheckedNames {
 public:
  // As check_qualified_name.
  std::variant<QualifiedName, XmlMarkupFault> check(std::string_view name, std::string_view kind);
  // The parts of a name found valid before; null when it is not kept.
  const QualifiedName* known(std::string_view name) const {
    if (name.empty() || name.size() > kLongestKept) return nullptr;
    const Slot& slot = slots_[slot_index(name)];
    return slot.name == name ? &slot.parts : nullptr;
  }

 private:
  static std::size_t slot_index(std::string_view name) {
    return (name.size() * 131 + static_cast<unsigned char>(name.front()) * 31 +
            static_cast<unsigned char>(name.back())) %
           kSlots;
  }
  struct Slot {
    std::string name;
    QualifiedName parts;
  };
  static constexpr std::size_t kSlots = 64;
  static constexpr std::size_t kLongestKept = 64;
  std::array<Slot, kSlots> slots_;
};

// Reads the bytes between '<' and '>' (without the '/' of an empty-element
// tag) into `element`, taking its namespace declarations into scope, its
// names checked through `checked_names`. None on success; a message is
// reported at the tag's position.
std::optional<XmlMarkupFault> read_xml_start_tag(std::string_view tag, XmlElement& element,
                                                 std::vector<RawAttribute>& raw_attributes,
                                                 XmlNamespaceState& namespaces,
                                                 XmlCheckedNames& checked_names);

// The same from a tag the tokenizer has already read: its qualified name and
// its attributes, values normalised. Only for a tag whose raw bytes hold no
// reference and are within the token limit (so that no value can pass it):
// the two readings then agree.
std::optional<XmlMarkupFault> read_xml_parsed_start_tag(std::string_view name,
                                                        std::span<const XmlTokenAttribute> attributes,
                                                        XmlElement& element,
                                                        std::vector<RawAttribute>& raw_attributes,
                                                        XmlNamespaceState& namespaces,
                                                        XmlCheckedNames& checked_names);

}  // namespace quelt
