// Spec paths as they are written in diagnostics ("columns[0].name",
// "rows['x y'][2]", "$" for the root), read back into segments, and one
// step of a walk down a document by a segment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelt {

class Document;

// A key (a mapping key, or a list item's identity) or a list position.
struct PathTextSegment {
  bool is_key = true;
  std::string key;
  std::uint64_t position = 0;

  static PathTextSegment of_key(std::string key) { return {true, std::move(key), 0}; }
  static PathTextSegment of_position(std::uint64_t position) { return {false, {}, position}; }
  friend bool operator==(const PathTextSegment&, const PathTextSegment&) = default;
};

// Never fails: what does not parse ends the list, and the segments read
// before it are the result.
std::vector<PathTextSegment> parse_spec_path_text(std::string_view text);

// The identity of a list item: its `id`, else its `name`, a text as it is
// and another scalar by its literal rendering.
std::optional<std::string> item_identity_text(const Document& document, std::uint64_t node);

// One step from `node`: (key node, value node) of a mapping entry whose key
// reads as the key, or (item, item) of a list item by position or identity.
std::optional<std::pair<std::uint64_t, std::uint64_t>> step_path_segment(
    const Document& document, std::uint64_t node, const PathTextSegment& segment);

}  // namespace quelt
