/*
 * Decides whether text is an XML name and splits qualified names at their colon.
 * check_qualified_name applies the length limit and the colon-free name test to each part, and
 * both name tests share one scanner that decodes UTF-8 only for bytes outside ASCII. Faults come
 * back as values: a message for a malformed name, an OdmReadLimit for one that is too long.
 */
#include "adapters/odm_xml/xml/xml_names.h"

#include "core/diagnostic/record_text.h"
#include "core/value/utf8_code_point.h"

namespace quelt {

bool is_name_start_char(std::uint32_t c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_name_char(std::uint32_t c) {
  return is_name_start_char(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

namespace {

// Must agree with is_name_start_char and is_name_char below 0x80; it spares plain ASCII names the
// decoding.
bool is_ascii_name_char(unsigned char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         (!first && ((c >= '0' && c <= '9') || c == '-' || c == '.'));
}

bool is_name_with(std::string_view text, bool colon_allowed) {
  if (text.empty()) return false;
  std::size_t position = 0;
  bool first = true;
  while (position < text.size()) {
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte < 0x80) {
      if (!is_ascii_name_char(byte, first) || (!colon_allowed && byte == ':')) return false;
      ++position;
      first = false;
      continue;
    }
    const auto code = next_utf8_code_point(text, position);
    if (!code || (!colon_allowed && *code == ':')) return false;
    // Digits, '-', '.' and combining marks may continue a name but not begin it, so the first
    // character has a narrower test.
    if (first ? !is_name_start_char(*code) : !is_name_char(*code)) return false;
    first = false;
  }
  return true;
}

}  // namespace

bool is_ncname(std::string_view text) { return is_name_with(text, false); }
bool is_xml_name(std::string_view text) { return is_name_with(text, true); }

std::string quoted_xml_name(std::string_view name) { return quoted_record_text(name); }

OdmReadLimit xml_token_limit(std::string_view token, std::uint64_t limit) {
  return OdmReadLimit{OdmLimitResource::Token, limit, std::string(token)};
}

// On success prefix_length is the colon's index: odm:Item gives true and 3, Item gives false and
// 0. Length is tested before characters, so an overlong part is reported as a limit even if it is
// also malformed.
std::variant<QualifiedName, XmlMarkupFault> check_qualified_name(std::string_view name,
                                                                 std::string_view kind) {
  const auto invalid = [&] {
    return XmlMarkupFault{"invalid " + std::string(kind) + " name " + quoted_xml_name(name)};
  };
  if (name.empty()) return XmlMarkupFault{std::string(kind) + " name expected"};
  // Splitting at the first colon leaves a second one in the local part, where is_ncname refuses
  // it: a:b:c becomes a and b:c. In :a the prefix is empty and is refused likewise.
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) {
    if (name.size() > kXmlNameLimit) return XmlMarkupFault{xml_token_limit("name", kXmlNameLimit)};
    if (!is_ncname(name)) return invalid();
    return QualifiedName{};
  }
  const std::string_view prefix = name.substr(0, colon);
  const std::string_view local = name.substr(colon + 1);
  if (prefix.size() > kXmlNameLimit) return XmlMarkupFault{xml_token_limit("name", kXmlNameLimit)};
  if (!is_ncname(prefix)) return invalid();
  // The limit holds for each part by itself, so a prefixed name may be up to 50000 + 1 + 50000
  // bytes long.
  if (local.size() > kXmlNameLimit) return XmlMarkupFault{xml_token_limit("name", kXmlNameLimit)};
  if (!is_ncname(local)) return invalid();
  return QualifiedName{true, colon};
}

}  // namespace quelt
