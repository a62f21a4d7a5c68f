/*
 * Turns a start tag into an XmlElement, from its raw bytes or from attributes the tokenizer has
 * already split. Both readers clear the element and the caller's raw_attributes, check names
 * through XmlCheckedNames, then take a short path for tags without prefixes or declarations, or
 * the full resolve, which binds declarations before it looks up prefixes. The element owns just
 * the text of normalised values; names, other values and namespace names are borrowed. No scope is
 * opened here, so bindings land in whichever scope the caller has on top. After a fault the
 * element may be partly filled.
 */
#include "adapters/odm_xml/xml/xml_element.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "adapters/odm_xml/xml/xml_declaration.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

// Pairwise comparison is cheaper than hashing for the few attributes most
// tags carry; both find the same first repeat.
constexpr std::size_t kPairwiseRepeatCheck = 16;

// Gives the index of the later member of the earliest repeat, or nullopt. For a, b, b, a both
// branches give 2, the second b. Key is the type held by the hash set; when it is a view, what
// key_of returns must outlive the call.
template <typename Key, typename KeyOf>
std::optional<std::size_t> first_repeat(std::size_t count, KeyOf key_of) {
  // At 16 names this costs at most 16 * 15 / 2 = 120 comparisons and no allocation.
  if (count <= kPairwiseRepeatCheck) {
    for (std::size_t later = 1; later < count; ++later) {
      for (std::size_t earlier = 0; earlier < later; ++earlier) {
        if (key_of(earlier) == key_of(later)) return later;
      }
    }
    return std::nullopt;
  }
  std::unordered_set<Key> seen;
  for (std::size_t index = 0; index < count; ++index) {
    if (!seen.insert(key_of(index)).second) return index;
  }
  return std::nullopt;
}

// Moves the fault out of `checked`. A nullopt result means that `checked` holds a QualifiedName,
// which lets the caller use std::get without a further test.
std::optional<XmlMarkupFault> as_fault(std::variant<QualifiedName, XmlMarkupFault>& checked) {
  if (auto* fault = std::get_if<XmlMarkupFault>(&checked)) return std::move(*fault);
  return std::nullopt;
}

// The characters an attribute value is normalised or checked at.
bool is_attribute_value_special(char c) {
  // The three whitespace characters become spaces, '&' opens a reference and '<' is refused. A
  // value with none of the five can be viewed as it stands.
  return c == '\t' || c == '\n' || c == '\r' || c == '&' || c == '<';
}

XmlMarkupFault namespace_limit() {
  return XmlMarkupFault{
      OdmReadLimit{OdmLimitResource::Namespaces, kXmlNamespaceBindingLimit, {}}};
}

}  // namespace

// The writing side of an element: both readings of a start tag fill it.
struct XmlStartTagWriter {
  static std::string& text(XmlElement& element) { return element.text_; }
  static void set_qualified_name(XmlElement& element, std::string_view name) {
    element.qualified_name_ = name;
  }
  // Clearing instead of replacing lets the buffers keep their room for the next tag. The qualified
  // name is left alone here: both readers set it once it has passed its check.
  static void clear(XmlElement& element, std::vector<RawAttribute>& raw_attributes) {
    element.text_.clear();
    element.attributes_.clear();
    element.name_space_ = nullptr;
    element.local_name_ = {};
    raw_attributes.clear();
  }
  // `repeats_checked`: the names as written are known to differ.
  static std::optional<XmlMarkupFault> resolve(QualifiedName element_qname, XmlElement& element,
                                               std::vector<RawAttribute>& raw_attributes,
                                               XmlNamespaceState& namespaces, bool repeats_checked);
  // What resolve gives a tag whose names, as written, all differ and carry
  // no prefix, and none of whose attributes is xmlns: it declares nothing,
  // the element is in the default namespace and no attribute in any.
  template <typename Attribute>
  static void resolve_unprefixed(XmlElement& element, std::span<const Attribute> attributes,
                                 const XmlNamespaceState& namespaces) {
    element.name_space_ = namespaces.default_namespace();
    element.local_name_ = element.qualified_name_;
    for (const Attribute& attribute : attributes) {
      // An unprefixed attribute does not take the default namespace. Under xmlns="u", the tag a
      // x="1" puts a in u and x in no namespace.
      element.attributes_.push_back(XmlAttribute{nullptr, attribute.name, attribute.value});
    }
  }
};

std::optional<std::string_view> XmlElement::name_space() const {
  if (name_space_ == nullptr) return std::nullopt;
  return std::string_view(*name_space_);
}

std::optional<std::string_view> XmlElement::attribute_value(std::string_view local_name) const {
  for (const XmlAttribute& attribute : attributes_) {
    // Prefixed attributes are passed over even when the local name fits: with p:OID="1" OID="2",
    // asking for OID gives 2.
    if (attribute.name_space == nullptr && attribute.local_name == local_name) {
      return attribute.value;
    }
  }
  return std::nullopt;
}

// Whichever namespace the attribute is in counts, so p:x and q:x are ambiguous here even though
// they are distinct attributes of a valid tag. The scan therefore goes on after the first hit. No
// hit is a success holding nullopt, not an error.
std::expected<std::optional<std::string>, OdmReadError> XmlElement::namespaced_attribute_value(
    std::string_view local_name) const {
  std::optional<std::string> found;
  for (const XmlAttribute& attribute : attributes_) {
    if (attribute.name_space == nullptr || attribute.local_name != local_name) continue;
    if (found) {
      return std::unexpected(OdmReadError{odm_read_error::AttributeAmbiguous{std::string(local_name)}});
    }
    found = std::string(attribute.value);
  }
  return found;
}

// The repeat checks and the namespaces of a start tag whose names and values
// are in `element` and `raw_attributes`.
std::optional<XmlMarkupFault> XmlStartTagWriter::resolve(QualifiedName element_qname,
                                                         XmlElement& element,
                                                         std::vector<RawAttribute>& raw_attributes,
                                                         XmlNamespaceState& namespaces,
                                                         bool repeats_checked) {
  const std::string_view element_name = element.qualified_name();
  const auto raw_name = [&](std::size_t index) { return raw_attributes[index].name; };
  // This must run on the names as written, before the declarations are bound. A second xmlns:p
  // would otherwise be bound over the first, and the check on expanded names further down would
  // miss it, because declarations do not become attributes of the element.
  if (!repeats_checked) {
    if (auto repeat = first_repeat<std::string_view>(raw_attributes.size(), raw_name)) {
      return XmlMarkupFault{"attribute " + std::string(raw_name(*repeat)) + " is repeated"};
    }
  }

  // Declarations first, in document order: they apply to the element's own
  // name and attributes.
  for (const RawAttribute& raw : raw_attributes) {
    const std::string_view name = raw.name;
    const std::string_view value = raw.value;
    // These two namespace names may not be given to the default namespace or to an ordinary
    // prefix; the one exception is the prefix xml, handled below.
    const bool reserved = value == kXmlnsNamespace || value == kXmlNamespace;
    if (!raw.has_prefix && name == "xmlns") {
      if (reserved) return XmlMarkupFault{"the default namespace cannot be " + std::string(value)};
      // An empty value is accepted: xmlns="" takes the default namespace away. It is still bound,
      // so that it hides an outer default until the scope ends.
      if (!value.empty() && !check_uri_reference(value)) {
        return XmlMarkupFault{"namespace " + quoted_xml_name(value) + " is not a valid URI"};
      }
      // Tested before bind, so the declaration that would pass the limit is not added.
      if (namespaces.binding_count() >= kXmlNamespaceBindingLimit) return namespace_limit();
      namespaces.bind(std::nullopt, value);
    } else if (raw.has_prefix && name.substr(0, raw.prefix_length) == "xmlns") {
      // The extra 1 skips the colon: for xmlns:odm the prefix length is 5 and substr(6) is odm.
      const std::string_view prefix = name.substr(raw.prefix_length + 1);
      if (prefix == "xml") {
        if (value != kXmlNamespace) {
          return XmlMarkupFault{std::string("the xml prefix cannot be bound to another namespace")};
        }
        // Declaring xml with its own namespace is allowed but needs no binding, since
        // resolve_prefix answers for xml without a lookup. It does not count towards the limit
        // either.
        continue;
      }
      if (prefix == "xmlns") return XmlMarkupFault{std::string("the xmlns prefix cannot be declared")};
      if (reserved) {
        return XmlMarkupFault{"namespace prefix " + std::string(prefix) + " cannot be bound to " +
                              std::string(value)};
      }
      // Unlike the default namespace, a prefix cannot be taken back with an empty value.
      if (value.empty()) {
        return XmlMarkupFault{"namespace prefix " + std::string(prefix) + " cannot be undeclared"};
      }
      if (!check_uri_reference(value)) {
        return XmlMarkupFault{"namespace " + quoted_xml_name(value) + " is not a valid URI"};
      }
      if (namespaces.binding_count() >= kXmlNamespaceBindingLimit) return namespace_limit();
      namespaces.bind(prefix, value);
    }
  }

  // Elements and attributes hold a pointer to a std::string, so the fixed namespace of xml needs a
  // string that outlives them; a static one serves every call.
  static const std::string kXmlNamespaceName(kXmlNamespace);
  // Sets `out` on success and leaves it untouched on a fault. The pointer it gives for a declared
  // prefix belongs to the binding and lasts as long as that binding stays in scope.
  const auto resolve_prefix = [&](std::string_view prefix,
                                  const std::string*& out) -> std::optional<XmlMarkupFault> {
    if (prefix == "xml") {
      out = &kXmlNamespaceName;
      return std::nullopt;
    }
    // The tag's own declarations are already bound, so they are found here even when they are
    // written after the attribute that uses them.
    const std::string* bound = namespaces.lookup_prefix(prefix);
    if (bound == nullptr) {
      return XmlMarkupFault{"namespace prefix " + std::string(prefix) + " is not defined"};
    }
    out = bound;
    return std::nullopt;
  };

  // For odm:Item the prefix length is 3, which gives the prefix odm and the local name Item.
  if (element_qname.has_prefix) {
    const std::string_view prefix = element_name.substr(0, element_qname.prefix_length);
    if (prefix == "xmlns") {
      return XmlMarkupFault{std::string("element names cannot use the reserved prefix xmlns")};
    }
    if (auto fault = resolve_prefix(prefix, element.name_space_)) return fault;
    element.local_name_ = element_name.substr(element_qname.prefix_length + 1);
  } else {
    // Null when no default is declared or when the nearest one is empty.
    element.name_space_ = namespaces.default_namespace();
    element.local_name_ = element_name;
  }

  bool any_namespaced = false;
  for (const RawAttribute& raw : raw_attributes) {
    const std::string_view name = raw.name;
    XmlAttribute attribute;
    attribute.value = raw.value;
    if (raw.has_prefix) {
      const std::string_view prefix = name.substr(0, raw.prefix_length);
      // Declarations were dealt with in the first pass and are left out of the element's
      // attributes.
      if (prefix == "xmlns") continue;
      if (auto fault = resolve_prefix(prefix, attribute.name_space)) return fault;
      attribute.local_name = name.substr(raw.prefix_length + 1);
      any_namespaced = true;
    } else {
      if (name == "xmlns") continue;
      attribute.local_name = name;
    }
    element.attributes_.push_back(attribute);
  }

  // Without a namespaced attribute the expanded names are the names as
  // written, which are already known to differ.
  if (!any_namespaced) return std::nullopt;
  const auto& attributes = element.attributes_;
  const auto same_expanded_name = [&](std::size_t a, std::size_t b) {
    const std::string* first = attributes[a].name_space;
    const std::string* second = attributes[b].name_space;
    // Equal pointers settle the usual case of one shared binding. The text must be compared as
    // well: with xmlns:a="u" and xmlns:b="u", a:x and b:x point to two strings but are the same
    // expanded name.
    const bool same_namespace =
        first == second || (first != nullptr && second != nullptr && *first == *second);
    return same_namespace && attributes[a].local_name == attributes[b].local_name;
  };
  // Stops at the smallest repeating index, as first_repeat does, so that the attribute named in
  // the message does not depend on how many there are.
  std::optional<std::size_t> repeat;
  if (attributes.size() <= kPairwiseRepeatCheck) {
    for (std::size_t later = 1; later < attributes.size() && !repeat; ++later) {
      for (std::size_t earlier = 0; earlier < later; ++earlier) {
        if (same_expanded_name(earlier, later)) {
          repeat = later;
          break;
        }
      }
    }
  } else {
    // Expanded names as one key each: the namespace (or a mark for none), a
    // NUL, which no namespace name holds, and the local name.
    std::vector<std::string> keys;
    // The keys are completed before first_repeat views them. Views taken while the vector was
    // still growing could be left pointing at moved strings.
    keys.reserve(attributes.size());
    for (const XmlAttribute& attribute : attributes) {
      // For namespace u and local name x the key is +u, NUL, x; without a namespace it is -, NUL,
      // x. The NUL keeps the two parts from running together, as in u with bx against ub with x.
      std::string key = attribute.name_space ? "+" + *attribute.name_space : std::string("-");
      key.push_back('\0');
      key.append(attribute.local_name);
      keys.push_back(std::move(key));
    }
    repeat = first_repeat<std::string_view>(
        keys.size(), [&keys](std::size_t index) -> std::string_view { return keys[index]; });
  }
  if (repeat) {
    const XmlAttribute& attribute = attributes[*repeat];
    return XmlMarkupFault{"attribute " + std::string(attribute.local_name) +
                          " in namespace " +
                          (attribute.name_space ? *attribute.name_space : std::string("(none)")) +
                          " is repeated"};
  }
  return std::nullopt;
}

namespace {

// The parts of a name; from the names checked before when it is among them,
// as most names are, since they repeat from tag to tag.
[[gnu::always_inline]] inline std::optional<XmlMarkupFault> checked_parts(XmlCheckedNames& names,
                                                                          std::string_view name,
                                                                          std::string_view kind,
                                                                          QualifiedName& parts) {
  // The parts are copied out because the pointer leads into a table slot, which a later name may
  // overwrite.
  if (const QualifiedName* known = names.known(name)) {
    parts = *known;
    return std::nullopt;
  }
  auto checked = names.check(name, kind);
  if (auto fault = as_fault(checked)) return fault;
  parts = std::get<QualifiedName>(checked);
  return std::nullopt;
}

}  // namespace

// Faults found while scanning return before resolve runs, so they leave no declaration bound. A
// fault inside resolve can leave earlier declarations of the tag bound until the caller pops the
// scope.
std::optional<XmlMarkupFault> read_xml_start_tag(std::string_view tag, XmlElement& element,
                                                 std::vector<RawAttribute>& raw_attributes,
                                                 XmlNamespaceState& namespaces,
                                                 XmlCheckedNames& checked_names) {
  std::string& text = XmlStartTagWriter::text(element);
  XmlStartTagWriter::clear(element, raw_attributes);
  // The names, and the values that need no normalising, are viewed in the
  // tag's bytes, which live as long as the element. The other values are
  // viewed in `text` as they are written: a value is never longer than the
  // tag's text of it (a reference is longer than the character it stands
  // for), so room for the tag's bytes is never outgrown.
  text.reserve(tag.size());
  // Kept for the check after the loop. Earlier attributes already hold views into this buffer, and
  // an append that moved it would leave them dangling.
  const char* const text_start = text.data();

  std::size_t position = 0;
  while (position < tag.size() && !is_xml_whitespace(tag[position])) ++position;
  // The name runs to the first whitespace or to the end of the tag. An empty tag gives an empty
  // name, which the name check refuses.
  const std::string_view element_name = tag.substr(0, position);
  QualifiedName element_qname;
  if (auto fault = checked_parts(checked_names, element_name, "element", element_qname)) {
    return fault;
  }
  XmlStartTagWriter::set_qualified_name(element, element_name);
  bool unprefixed = !element_qname.has_prefix;

  for (;;) {
    const std::size_t before = position;
    position = skip_xml_whitespace(tag, position);
    // The end is tested before the gap, so trailing whitespace closes the tag without a fault.
    if (position >= tag.size()) break;
    // No progress means that two attributes touch, as in x="1"y="2". The first attribute cannot
    // fail here, because the element name stopped at whitespace or at the end.
    if (position == before) {
      return XmlMarkupFault{
          std::string("attributes construct error: whitespace is required between attributes")};
    }
    const std::size_t name_begin = position;
    while (position < tag.size() && !is_xml_whitespace(tag[position]) && tag[position] != '=') {
      ++position;
    }
    const std::string_view name = tag.substr(name_begin, position - name_begin);
    QualifiedName qname;
    if (auto fault = checked_parts(checked_names, name, "attribute", qname)) return fault;
    position = skip_xml_whitespace(tag, position);
    if (position >= tag.size() || tag[position] != '=') {
      return XmlMarkupFault{"attribute " + std::string(name) + " has no value"};
    }
    position = skip_xml_whitespace(tag, position + 1);
    if (position >= tag.size() || (tag[position] != '"' && tag[position] != '\'')) {
      return XmlMarkupFault{"attribute " + std::string(name) + " value must be quoted"};
    }
    const char quote = tag[position];
    // The search is for the same kind of quote that opened the value, so the other kind may stand
    // inside it.
    const std::size_t close = tag.find(quote, position + 1);
    if (close == std::string_view::npos) {
      return XmlMarkupFault{"attribute " + std::string(name) + " value is not closed"};
    }
    // In x="ab" the opening quote is at 2 and the closing one at 5, so the value is the 5 - 2 - 1
    // = 2 bytes from 3.
    const std::string_view value = tag.substr(position + 1, close - position - 1);
    // The limit applies to the value as written, before references shrink it.
    if (value.size() > kXmlTokenLimit) {
      return XmlMarkupFault{xml_token_limit("attribute value", kXmlTokenLimit)};
    }
    RawAttribute raw;
    raw.has_prefix = qname.has_prefix;
    raw.prefix_length = qname.prefix_length;
    raw.name = name;
    if (std::find_if(value.begin(), value.end(), is_attribute_value_special) == value.end()) {
      raw.value = value;
    } else {
      // An offset marks where this value begins, since `text` already holds the normalised values
      // of earlier attributes.
      const std::size_t value_begin = text.size();
      for (std::size_t index = 0; index < value.size(); ++index) {
        // Runs of ordinary characters are copied whole.
        std::size_t special = index;
        while (special < value.size() && !is_attribute_value_special(value[special])) ++special;
        text.append(value.substr(index, special - index));
        index = special;
        if (index == value.size()) break;
        const char c = value[index];
        if (c == '\t' || c == '\n') {
          text.push_back(' ');
        } else if (c == '\r') {
          text.push_back(' ');
          // A carriage return with a line feed counts as one line end: a, CR, LF, b becomes a, one
          // space, b. The loop's own step then passes the line feed.
          if (index + 1 < value.size() && value[index + 1] == '\n') ++index;
        } else if (c == '&') {
          const std::size_t semicolon = value.find(';', index + 1);
          if (semicolon == std::string_view::npos) {
            return XmlMarkupFault{std::string("a reference in an attribute value is not closed")};
          }
          // Passes on what lies between '&' and ';': for &amp; the semicolon is at 4 and the three
          // bytes from 1 are amp.
          auto resolved = resolve_xml_reference(value.substr(index + 1, semicolon - index - 1));
          if (auto* message = std::get_if<std::string>(&resolved)) return XmlMarkupFault{*message};
          // The result is appended without being scanned again, so whitespace or '<' written as a
          // reference is neither turned into a space nor refused.
          text.append(std::get<ResolvedReference>(resolved).text());
          index = semicolon;
        } else if (c == '<') {
          return XmlMarkupFault{std::string("unescaped '<' is not allowed in attribute values")};
        } else {
          text.push_back(c);
        }
      }
      // Taken once the value is complete; it is the last thing in `text`, so it reaches to the
      // end.
      raw.value = std::string_view(text).substr(value_begin);
    }
    // A plain xmlns has no prefix but is a declaration, so it too sends the tag to the full
    // resolve.
    unprefixed = unprefixed && !qname.has_prefix && raw.name != "xmlns";
    raw_attributes.push_back(raw);
    position = close + 1;
  }
  QUELT_CHECK(text.data() == text_start,
              "a start tag's normalised values fit the room of its bytes");

  // Most tags carry neither prefixes nor declarations: once their names are
  // known to differ, they resolve as the tokenizer's reading of them does.
  if (unprefixed) {
    const auto raw_name = [&](std::size_t index) { return raw_attributes[index].name; };
    // The short path does not go through resolve, so it needs its own repeat check. Without
    // prefixes, names that differ as written also differ once expanded.
    if (auto repeat = first_repeat<std::string_view>(raw_attributes.size(), raw_name)) {
      return XmlMarkupFault{"attribute " + std::string(raw_name(*repeat)) + " is repeated"};
    }
    XmlStartTagWriter::resolve_unprefixed(element, std::span<const RawAttribute>(raw_attributes),
                                          namespaces);
    return std::nullopt;
  }
  return XmlStartTagWriter::resolve(element_qname, element, raw_attributes, namespaces, false);
}

// Only valid names are stored, so a faulty one is checked anew and its message carries the `kind`
// of this call. Validity does not depend on `kind`, so a name first met on an element also serves
// attributes.
std::variant<QualifiedName, XmlMarkupFault> XmlCheckedNames::check(std::string_view name,
                                                                   std::string_view kind) {
  // Empty names must stop here: slot_index reads the first and last characters, and an unused
  // slot's empty name would match.
  if (name.empty() || name.size() > kLongestKept) return check_qualified_name(name, kind);
  Slot& slot = slots_[slot_index(name)];
  if (slot.name == name) return slot.parts;
  auto checked = check_qualified_name(name, kind);
  if (const auto* parts = std::get_if<QualifiedName>(&checked)) {
    // Replaces whatever the slot held. Name and Node share a slot, having the same length and the
    // same end characters, so the later one evicts the earlier. The text is copied because `name`
    // views bytes that the table outlives.
    slot.name.assign(name);
    slot.parts = *parts;
  }
  return checked;
}

// Values arrive normalised and are viewed where the tokens hold them, so the element's text buffer
// stays empty on this path.
std::optional<XmlMarkupFault> read_xml_parsed_start_tag(std::string_view name,
                                                        std::span<const XmlTokenAttribute> attributes,
                                                        XmlElement& element,
                                                        std::vector<RawAttribute>& raw_attributes,
                                                        XmlNamespaceState& namespaces,
                                                        XmlCheckedNames& checked_names) {
  XmlStartTagWriter::clear(element, raw_attributes);
  QualifiedName element_qname;
  if (auto fault = checked_parts(checked_names, name, "element", element_qname)) return fault;
  XmlStartTagWriter::set_qualified_name(element, name);
  bool unprefixed = !element_qname.has_prefix;
  for (const XmlTokenAttribute& attribute : attributes) {
    QualifiedName qname;
    if (auto fault = checked_parts(checked_names, attribute.name, "attribute", qname)) return fault;
    unprefixed = unprefixed && !qname.has_prefix && attribute.name != "xmlns";
    raw_attributes.push_back(
        RawAttribute{qname.has_prefix, qname.prefix_length, attribute.name, attribute.value});
  }
  // The tokenizer refuses a tag that repeats a name as written. Most tags
  // carry neither prefixes nor declarations.
  if (unprefixed) {
    XmlStartTagWriter::resolve_unprefixed(element, attributes, namespaces);
    return std::nullopt;
  }
  // Passing true skips just the check on names as written. Resolve still compares expanded names,
  // because p:x and q:x may lead to one namespace.
  return XmlStartTagWriter::resolve(element_qname, element, raw_attributes, namespaces, true);
}

}  // namespace quelt
