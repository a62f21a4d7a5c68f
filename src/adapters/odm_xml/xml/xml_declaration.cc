/*
 * Checks the text of an XML declaration, the content of a processing instruction and the name in a
 * reference. parse_xml_declaration peels off version, encoding and standalone in that order, each
 * call of read_pseudo_attribute returning the text that the next one starts from.
 * resolve_xml_reference turns a name or a number into the UTF-8 bytes of one character. The
 * functions share no state, and faults come back as values with a message.
 */
#include "adapters/odm_xml/xml/xml_declaration.h"

#include <limits>

#include "core/expression/ascii.h"

namespace quelt {
namespace {

// Both views point into the declaration's text. A value of nullopt means that an optional
// pseudo-attribute is absent; a pair of quotes with nothing between them gives an empty string
// instead.
struct PseudoAttribute {
  std::optional<std::string_view> value;
  std::string_view rest;
};

std::variant<PseudoAttribute, std::string> read_pseudo_attribute(std::string_view rest,
                                                                 std::string_view name,
                                                                 bool required) {
  const std::size_t start = skip_xml_whitespace(rest, 0);
  if (rest.substr(start).substr(0, name.size()) != name) {
    if (required) return std::string("XML declaration must start with version");
    // The untouched rest keeps its leading white space, which the call for the next name needs to
    // find.
    return PseudoAttribute{std::nullopt, rest};
  }
  // Refuses version="1.0"encoding="UTF-8", where nothing separates the closing quote from the next
  // name.
  if (start == 0) return std::string("XML declaration needs whitespace between pseudo-attributes");
  std::size_t position = skip_xml_whitespace(rest, start + name.size());
  if (position >= rest.size() || rest[position] != '=') {
    return std::string("XML declaration pseudo-attribute needs '='");
  }
  position = skip_xml_whitespace(rest, position + 1);
  if (position >= rest.size() || (rest[position] != '"' && rest[position] != '\'')) {
    return std::string("XML declaration value must be quoted");
  }
  const char quote = rest[position];
  // The value ends at the same kind of quote that opened it, so the other kind may stand inside.
  // With one space before version="1.0", the quotes are at 9 and 13: the value is the three bytes
  // from 10, and the rest begins at 14.
  const std::size_t close = rest.find(quote, position + 1);
  if (close == std::string_view::npos) return std::string("XML declaration value is not closed");
  return PseudoAttribute{rest.substr(position + 1, close - position - 1), rest.substr(close + 1)};
}

bool is_xml_char(std::uint64_t c) {
  // Leaves out the surrogates D800 to DFFF, FFFE, FFFF and the controls below 0x20 other than tab,
  // line feed and carriage return, so resolve_xml_reference does not pass them to encode_utf8.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

ResolvedReference encode_utf8(std::uint32_t c) {
  ResolvedReference out{};
  if (c < 0x80) {
    out.bytes[0] = static_cast<char>(c);
    out.length = 1;
  } else if (c < 0x800) {
    out.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    out.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    out.length = 2;
  } else if (c < 0x10000) {
    // The euro sign, U+20AC, becomes E2 82 AC: the top four bits, then six and six.
    out.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    out.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    out.length = 3;
  } else {
    out.bytes[0] = static_cast<char>(0xF0 | (c >> 18));
    out.bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out.bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out.bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
    out.length = 4;
  }
  return out;
}

}  // namespace

XmlDeclarationResult parse_xml_declaration(std::string_view text) {
  auto version = read_pseudo_attribute(text, "version", true);
  if (auto* message = std::get_if<std::string>(&version)) return XmlDeclarationFault{*message};
  const auto& version_attribute = std::get<PseudoAttribute>(version);
  const std::string_view version_value = *version_attribute.value;
  // At least one digit must follow the point: 1.0 and 1.10 pass, 1. and 2.0 do not.
  if (version_value.size() < 3 || version_value.substr(0, 2) != "1." ||
      version_value.substr(2).find_first_not_of("0123456789") != std::string_view::npos) {
    return XmlDeclarationFault{"XML version must be 1.x"};
  }
  auto encoding = read_pseudo_attribute(version_attribute.rest, "encoding", false);
  if (auto* message = std::get_if<std::string>(&encoding)) return XmlDeclarationFault{*message};
  const auto& encoding_attribute = std::get<PseudoAttribute>(encoding);
  std::optional<std::string_view> declared;
  if (encoding_attribute.value) {
    const std::string_view name = *encoding_attribute.value;
    bool valid = !name.empty() && is_ascii_letter(name[0]);
    for (char c : name) {
      valid = valid && (is_ascii_letter(c) || is_ascii_digit(c) || c == '.' || c == '_' || c == '-');
    }
    if (!valid) return XmlDeclarationFault{"XML declaration encoding name is invalid"};
    if (!ascii_equal_ignoring_case(name, "utf-8") && !ascii_equal_ignoring_case(name, "utf8")) {
      // Only noted for now, so that a fault later in the declaration is reported in its place.
      declared = name;
    }
  }
  auto standalone = read_pseudo_attribute(encoding_attribute.rest, "standalone", false);
  if (auto* message = std::get_if<std::string>(&standalone)) return XmlDeclarationFault{*message};
  const auto& standalone_attribute = std::get<PseudoAttribute>(standalone);
  if (standalone_attribute.value && *standalone_attribute.value != "yes" &&
      *standalone_attribute.value != "no") {
    return XmlDeclarationFault{"XML declaration standalone must be yes or no"};
  }
  const std::string_view rest = standalone_attribute.rest;
  // Pseudo-attributes out of order end here as well: with standalone before encoding, the encoding
  // is still in the rest.
  if (skip_xml_whitespace(rest, 0) != rest.size()) {
    return XmlDeclarationFault{"XML declaration contains unexpected content"};
  }
  if (declared) return XmlDeclaredEncoding{std::string(*declared)};
  return XmlDeclarationAccepted{};
}

std::optional<XmlMarkupFault> check_processing_instruction(std::string_view content,
                                                           std::size_t target_length) {
  if (content.size() > kXmlTokenLimit) {
    return XmlMarkupFault{xml_token_limit("processing instruction", kXmlTokenLimit)};
  }
  const std::string_view target = content.substr(0, target_length);
  if (ascii_equal_ignoring_case(target, "xml")) {
    return XmlMarkupFault{std::string("processing instruction target xml is reserved")};
  }
  // The length is checked before the name's characters, so an overlong target is reported as a
  // limit and not quoted in a message.
  if (target.size() > kXmlNameLimit) return XmlMarkupFault{xml_token_limit("name", kXmlNameLimit)};
  if (!is_ncname(target)) {
    return XmlMarkupFault{"invalid processing instruction target " + quoted_xml_name(target)};
  }
  return std::nullopt;
}

std::variant<ResolvedReference, std::string> resolve_xml_reference(std::string_view name) {
  if (name == "lt") return encode_utf8('<');
  if (name == "gt") return encode_utf8('>');
  if (name == "amp") return encode_utf8('&');
  if (name == "apos") return encode_utf8('\'');
  if (name == "quot") return encode_utf8('"');
  // Appended piece by piece: g++ 12 at -O3 misreads a chain of concatenations
  // here as overlapping copies.
  std::string written;
  written.reserve(name.size() + 2);
  written += '&';
  written.append(name);
  written += ';';
  if (name.empty()) return "malformed reference " + written;
  if (name[0] == '#') {
    // Only a small x marks hexadecimal; #X41 is read as decimal and fails at the X.
    const bool hexadecimal = name.size() >= 2 && name[1] == 'x';
    const std::string_view digits = name.substr(hexadecimal ? 2 : 1);
    if (digits.empty()) return "malformed character reference " + written;
    const std::uint64_t base = hexadecimal ? 16 : 10;
    std::uint64_t value = 0;
    bool fits = true;
    for (char c : digits) {
      std::uint64_t digit = 0;
      if (is_ascii_digit(c)) {
        digit = static_cast<std::uint64_t>(c - '0');
      } else if (hexadecimal && ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') {
        digit = static_cast<std::uint64_t>(ascii_lower(c) - 'a' + 10);
      } else {
        return "malformed character reference " + written;
      }
      // Once the value passes 32 bits it stops growing, which keeps the 64-bit product from
      // overflowing, but the remaining characters are still checked, so a stray letter is reported
      // as malformed.
      if (fits) {
        value = value * base + digit;
        if (value > std::numeric_limits<std::uint32_t>::max()) fits = false;
      }
    }
    if (!fits || !is_xml_char(value)) {
      return "character reference " + written + " is not a valid XML character";
    }
    return encode_utf8(static_cast<std::uint32_t>(value));
  }
  // A well-formed name such as nbsp gets the message about entities; anything else is malformed.
  if (is_xml_name(name)) {
    return "entity " + written + " is not defined; only the five predefined entities are supported";
  }
  return "malformed reference " + written;
}

}  // namespace quelt
