// What a specification document declares about the origins of its
// submitted columns and value-level entries, read from the document tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quelt {

class Document;
class DocumentNode;

// The value node of the mapping's first entry whose key is the text `key`.
std::optional<std::uint64_t> mapping_value_index(const Document& document,
                                                 const DocumentNode& mapping, std::string_view key);

// True when the mapping's "origin" value, or, without one, any item of its
// "origins" sequence, is a mapping whose "type" is the text "Predecessor".
// A node that is no mapping declares nothing.
bool has_predecessor_origin(const Document& document, std::uint64_t mapping);

}  // namespace quelt
