/*
 * Maps positions to column names by indexing the table: with names A, B, C the positions 2, 0, 2
 * give C, A, C.
 */
#include "core/specification/diagnostics/prepared_lookups.h"

#include "core/internal_error.h"

namespace quelt {

std::vector<std::string_view> collect_column_names(std::span<const std::string> column_names,
                                                   std::span<const std::uint64_t> positions) {
  // The views point into the strings of `column_names`, which must outlive the result unchanged.
  std::vector<std::string_view> names;
  names.reserve(positions.size());
  for (const std::uint64_t position : positions) {
    QUELT_CHECK_LT(position, column_names.size(), "a column position is in the column table");
    names.push_back(column_names[position]);
  }
  return names;
}

}  // namespace quelt
