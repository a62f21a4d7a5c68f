// What a collection read asks of the source rows of an output row: the
// column it reads, the filter of the rows and the order rule that chooses
// among differing values (evaluate_collection_filter answers it).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quelt {

struct CollectionOrderTerm {
  std::uint64_t column = 0;
  bool descending = false;
  bool missing_first = false;
};
// How one row is chosen among rows whose values differ: the first row under
// the terms (ties by row position), or the last with `keep_last`.
struct CollectionOrderRule {
  std::vector<CollectionOrderTerm> terms;
  bool keep_last = false;
};

struct CollectionRequest {
  // A node whose payload is the filter predicate over the collection's rows.
  std::optional<std::uint32_t> filter;
  std::string_view label;
  std::string_view field_name;
  std::uint64_t column = 0;
  const CollectionOrderRule* order = nullptr;
};

}  // namespace quelt
