// Field readers of the document decoders: they look a key up in a mapping
// node and record a finding when the field is missing or has the wrong
// shape, answering a neutral value in that case.
//
// A field is found when an entry's key node is text with exactly the
// expected bytes; entries are scanned in document order. A node that is no
// mapping, or an index beyond the document, has no fields. Keys that no
// reader asks for are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/value_enums.h"

namespace quelt {

class Document;
class DocumentNode;
struct DecodeContext;

// The node at an index, or null when the index is not below the node count.
const DocumentNode* decoded_node(const Document& document, std::uint64_t index);

// The value node of the field, without any finding.
std::optional<std::uint64_t> find_mapping_field(const Document& document, std::uint64_t mapping,
                                                std::string_view key);

// The value node of a field of any shape; absent: a finding at the mapping.
std::optional<std::uint64_t> require_mapping_field(DecodeContext& context, std::uint64_t mapping,
                                                   std::string_view key, std::string_view path);

// Absent: a finding at the mapping; not a bool: a finding at the value;
// false in both cases.
bool require_bool_field(DecodeContext& context, std::uint64_t mapping, std::string_view key,
                        std::string_view path);

// The sequence's item indices. Absent: a finding at the mapping; not a
// sequence: a finding at the value; an empty list in both cases.
std::vector<std::uint64_t> require_sequence_field(DecodeContext& context, std::uint64_t mapping,
                                                  std::string_view key, std::string_view path);

// The node's text; not text: a finding at the node and the empty text.
std::string require_text_node(DecodeContext& context, std::uint64_t node, std::string_view path);

// A required text field. Absent: a finding at the mapping; not text: a
// finding at the value; the empty text in both cases.
std::string require_text_field(DecodeContext& context, std::uint64_t mapping, std::string_view key,
                               std::string_view path);

// The value kind named by the field "type": "str", "int", "float", "bool",
// "date" or "datetime". Reading the field fails as require_text_field does;
// any other word, the empty text of a failed read included, adds a finding
// at the mapping and gives str. A missing "type" therefore gives two
// findings; callers tell failure by the findings appended.
ValueKind decode_value_kind_field(DecodeContext& context, std::uint64_t mapping,
                                  std::string_view path);

}  // namespace quelt
