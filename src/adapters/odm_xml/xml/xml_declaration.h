// The XML declaration, processing instructions and references. Inputs are
// already known to be UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "adapters/odm_xml/xml/xml_names.h"

namespace quelt {

struct XmlDeclarationAccepted {};
// A declared encoding other than UTF-8, as written.
struct XmlDeclaredEncoding {
  std::string name;
};
// A message, reported at the declaration's position.
struct XmlDeclarationFault {
  std::string message;
};
using XmlDeclarationResult =
    std::variant<XmlDeclarationAccepted, XmlDeclaredEncoding, XmlDeclarationFault>;

// `text` is what follows the leading "xml" of the declaration.
XmlDeclarationResult parse_xml_declaration(std::string_view text);

// `content` lies between "<?" and "?>"; its first `target_length` bytes are
// the target. Success is an empty optional.
std::optional<XmlMarkupFault> check_processing_instruction(std::string_view content,
                                                           std::size_t target_length);

// The character a reference (the name between '&' and ';') stands for, as
// UTF-8, or the message of its fault.
struct ResolvedReference {
  char bytes[4];
  std::size_t length = 0;
  std::string_view text() const { return {bytes, length}; }
};
std::variant<ResolvedReference, std::string> resolve_xml_reference(std::string_view name);

}  // namespace quelt
