// One coded value of a codelist's "items", decoded from its document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ast/located_path.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct DecodeContext;
struct PathRecorder;

struct CodelistItem {
  // The coded value; absent when "value" is missing or does not decode (a
  // null value is present and Missing).
  std::optional<OwnedCell> value;
  std::optional<std::string> decode;
  std::optional<std::int64_t> rank;
  std::optional<std::string> alias;
  bool extended = false;
  // The item's list position under "items", and its node for later findings.
  LocatedPath location;
  std::uint64_t node = 0;
  friend bool operator==(const CodelistItem&, const CodelistItem&) = default;
};

// Decodes item `position` of a codelist's "items" list, pushing its position
// under `items`. Findings are written at the codelist's path text followed
// by ".items[<position>]" and ".value", ".decode", ".rank", ".alias" or
// ".extended": "value" and "extended" are required (a missing value is
// reported at the item itself), "rank" an optional integer, "decode" and
// "alias" optional texts. An item with findings still yields its record, the
// failed fields absent.
CodelistItem decode_codelist_item(DecodeContext& context, PathRecorder& recorder,
                                  const LocatedPath& items, std::string_view codelist_path,
                                  std::uint64_t item, std::uint32_t position);

}  // namespace quelt
