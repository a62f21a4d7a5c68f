// XML 1.0 (Fifth Edition) names and the messages of their faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/odm_source/odm_read_error.h"

namespace quelt {

inline constexpr std::uint64_t kXmlNameLimit = 50000;
inline constexpr std::uint64_t kXmlTokenLimit = 9999999;

bool is_name_start_char(std::uint32_t c);
bool is_name_char(std::uint32_t c);
// A Name with no colon.
bool is_ncname(std::string_view text);
// A Name: a NameStartChar (colon included) then NameChars.
bool is_xml_name(std::string_view text);

// The text between double quotes with escapes, as names appear in messages.
std::string quoted_xml_name(std::string_view name);

struct QualifiedName {
  bool has_prefix = false;
  std::size_t prefix_length = 0;
};
// A failure given as a message is reported at the markup's position; a
// limit is returned as it is.
using XmlMarkupFault = std::variant<std::string, OdmReadLimit>;

OdmReadLimit xml_token_limit(std::string_view token, std::uint64_t limit);

// `kind` is "element" or "attribute".
std::variant<QualifiedName, XmlMarkupFault> check_qualified_name(std::string_view name,
                                                                 std::string_view kind);

inline bool is_xml_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline bool is_xml_whitespace_only(std::string_view text) {
  for (char c : text) {
    if (!is_xml_whitespace(c)) return false;
  }
  return true;
}

// The first position from `position` on that is not whitespace.
inline std::size_t skip_xml_whitespace(std::string_view text, std::size_t position) {
  while (position < text.size() && is_xml_whitespace(text[position])) ++position;
  return position;
}

}  // namespace quelt
