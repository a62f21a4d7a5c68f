// A codelist of text (or other) items built from their coded values, for
// tests that check values against a closed codelist.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/codelist_source/codelist_source.h"
#include "core/value/owned_cell.h"

namespace quelt::testing {

// Without items the codelist has no item list (an external dictionary).
inline Codelist text_codelist(std::string id, std::vector<std::string> items,
                              CodelistDataType type = CodelistDataType::Text) {
  Codelist codelist;
  codelist.id.text = std::move(id);
  codelist.data_type = type;
  if (items.empty()) return codelist;
  codelist.items.emplace();
  for (std::string& item : items) {
    codelist.items->items.push_back(
        CodelistItem{OwnedCell{std::move(item)}, {}, {}, {}, false, {}, 0});
  }
  return codelist;
}

}  // namespace quelt::testing
