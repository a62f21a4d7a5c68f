// What a specification document declares about the origins of its
// submitted columns and value-level entries, read from the document tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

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

// One value-level entry of a column's submission section: its id and the
// node of the entry, which may declare origins of its own.
struct DocumentValueEntry {
  std::string_view id;
  std::uint64_t node = 0;
};

// The entries of the column's "submission"."value_level" list that are
// well formed (a mapping with a text "id" and a "where" mapping of readable
// conditions), in list order; empty when the column has no such list.
std::vector<DocumentValueEntry> value_level_entries(const Document& document, std::uint64_t column);

}  // namespace quelt
