// The order of two cells of one completed column under an order key, and the
// grouping of a frame's rows by key cells. Both serve the output order and
// the column checks until the relations layer brings its own.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/dataset/columnar/column_buffer.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct Frame;

struct CellOrder {
  bool descending = false;
  bool missing_first = false;
};

// A missing cell sorts before a present one when missing_first is set and
// after it otherwise, whatever the direction; two missing cells are equal.
// Present cells compare by value (false before true; texts by bytes, a
// shorter text before a longer one it begins; dates and date-times by their
// fields), reversed when descending. A NaN ("finite normalized values") and
// two present cells of different kinds ("completed columns have one admitted
// logical type") are broken invariants.
std::weak_ordering compare_cells_for_order(const CellRef& left, const CellRef& right,
                                           CellOrder order);

// The key cells of a row written as bytes: equal keys give equal bytes. A
// float is written by its bits with -0.0 as 0.0. False when a cell cannot be
// written (a NaN).
bool encode_key_cells(const Frame& frame, std::span<const std::uint64_t> columns,
                      std::uint64_t row, std::string& out);

// Rows grouped by their key cells: group g's rows are
// members[offsets[g], offsets[g + 1]), groups in the order of their first
// rows, rows ascending within a group.
struct RowGrouping {
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint64_t> members;
};
std::expected<RowGrouping, CapacityFailure> group_rows_by_key(std::uint64_t rows,
                                                              std::span<const std::uint64_t> keys,
                                                              const Frame& frame);

}  // namespace quelt
