// The coded values of one codelist, hashed so that a cell is matched in
// constant time under the engine's value order: a cell is listed when some
// item compares equal to it (3 equals 3.0, texts by bytes, dates and
// date-times by their fields), never across families (3 is not "3").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/value/owned_cell.h"

namespace quelt {

struct CodelistItem;

class CodelistValueIndex {
 public:
  // Items without a value, with a missing value or with a Boolean value
  // (which equals nothing) are left out.
  explicit CodelistValueIndex(std::span<const CodelistItem> items);

  // Whether an item equals the cell; a missing or Boolean cell is never
  // listed.
  bool contains(const CellRef& cell) const;

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept;
  };
  // Every number is keyed by its integer value when it has one that an
  // int64 holds, else by the bits of its double: two numbers are equal
  // exactly when their keys are.
  std::unordered_set<std::string, TextHash, std::equal_to<>> texts_;
  std::unordered_set<std::int64_t> integers_;
  std::unordered_set<std::uint64_t> fractions_;
  std::unordered_set<std::uint32_t> dates_;
  std::unordered_set<std::uint64_t> datetimes_;
};

}  // namespace quelt
