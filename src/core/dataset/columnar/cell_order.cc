/*
 * Ranks two cells for ordering and, separately, groups rows by turning each row's key cells into a
 * byte string used as a hash key. The grouping never calls the comparison, so the byte encoding
 * alone decides which rows belong together. The encoder only reports a NaN by returning false; the
 * grouping turns that into a failed check.
 */
#include "core/dataset/columnar/cell_order.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>

#include "core/dataset/columnar/frame.h"
#include "core/internal_error.h"
#include "core/value/scalar_order.h"

namespace quelt {
namespace {

std::weak_ordering order_present_cells(const CellRef& left, const CellRef& right) {
  // Once the alternatives are known to match, the std::get below cannot throw.
  if (left.index() != right.index()) {
    internal_error("completed columns have one admitted logical type");
  }
  if (const bool* flag = std::get_if<bool>(&left)) {
    return std::weak_order(*flag, std::get<bool>(right));
  }
  const std::partial_ordering order = compare_scalar_values(left, right);
  // Without this test an unordered result would fall through both comparisons and come out as
  // equivalent.
  if (order == std::partial_ordering::unordered) internal_error("finite normalized values");
  if (order < 0) return std::weak_ordering::less;
  if (order > 0) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

void append_key_bytes(std::string& out, const void* data, std::size_t size) {
  out.append(static_cast<const char*>(data), size);
}

}  // namespace

std::weak_ordering compare_cells_for_order(const CellRef& left, const CellRef& right,
                                           CellOrder order) {
  const bool left_missing = std::holds_alternative<Missing>(left);
  const bool right_missing = std::holds_alternative<Missing>(right);
  if (left_missing || right_missing) {
    if (left_missing && right_missing) return std::weak_ordering::equivalent;
    // With missing_first false and only left missing, true == false gives false, so left is
    // greater and goes last; with only right missing, false == false makes left less.
    const bool left_first = left_missing == order.missing_first;
    return left_first ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  const std::weak_ordering result = order_present_cells(left, right);
  // Comparing 0 with the result swaps less and greater and keeps equivalent. Missing cells have
  // returned by now, so descending never moves them.
  return order.descending ? 0 <=> result : result;
}

bool encode_key_cells(const Frame& frame, std::span<const std::uint64_t> columns,
                      std::uint64_t row, std::string& out) {
  out.clear();
  for (std::uint64_t column : columns) {
    const CellRef cell = read_builder_cell(frame, row, column);
    // The tag keeps cells of different alternatives apart; a missing cell is its tag alone.
    out.push_back(static_cast<char>(cell.index()));
    const bool written = std::visit(
        [&out](const auto& value) -> bool {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, Missing>) {
            return true;
          } else if constexpr (std::is_same_v<T, std::string_view>) {
            // The length marks where the text ends. Without it, with t as the tag byte, the texts
            // "a", "tb" and "at", "b" would both be written as t a t t b.
            const std::uint64_t size = value.size();
            append_key_bytes(out, &size, sizeof size);
            out.append(value);
            return true;
          } else if constexpr (std::is_same_v<T, double>) {
            if (std::isnan(value)) return false;
            // The two zeros compare equal but differ in their sign bit, so raw bits would split
            // them into two groups.
            const std::uint64_t bits = std::bit_cast<std::uint64_t>(value == 0.0 ? 0.0 : value);
            append_key_bytes(out, &bits, sizeof bits);
            return true;
          } else if constexpr (std::is_same_v<T, CalendarDate>) {
            // Year 2024 is written as 7, 232, high byte first.
            const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value.year >> 8),
                                           static_cast<std::uint8_t>(value.year), value.month,
                                           value.day};
            append_key_bytes(out, bytes, sizeof bytes);
            return true;
          } else if constexpr (std::is_same_v<T, DateTime>) {
            const std::uint8_t bytes[7] = {static_cast<std::uint8_t>(value.date.year >> 8),
                                           static_cast<std::uint8_t>(value.date.year),
                                           value.date.month,
                                           value.date.day,
                                           value.hour,
                                           value.minute,
                                           value.second};
            append_key_bytes(out, bytes, sizeof bytes);
            return true;
          } else {
            // Every other alternative is copied raw, which needs equal values to have equal bytes,
            // padding included.
            append_key_bytes(out, &value, sizeof value);
            return true;
          }
        },
        cell);
    if (!written) return false;
  }
  return true;
}

std::expected<RowGrouping, CapacityFailure> group_rows_by_key(std::uint64_t rows,
                                                              std::span<const std::uint64_t> keys,
                                                              const Frame& frame) {
  try {
    std::unordered_map<std::string, std::uint64_t> group_of_key;
    std::vector<std::uint64_t> group_of_row(rows);
    std::vector<std::uint64_t> sizes;
    std::string key;
    for (std::uint64_t row = 0; row < rows; ++row) {
      QUELT_CHECK(encode_key_cells(frame, keys, row, key), "finite normalized values");
      // A new key takes the next group number, a known key keeps its own. With no key columns
      // every row shares the empty key.
      const auto [entry, inserted] = group_of_key.try_emplace(key, sizes.size());
      if (inserted) sizes.push_back(0);
      group_of_row[row] = entry->second;
      ++sizes[entry->second];
    }
    RowGrouping grouping;
    // Running sums of the sizes: 2 and 1 give offsets 0, 2, 3, and no rows give just 0.
    grouping.offsets.assign(sizes.size() + 1, 0);
    for (std::uint64_t g = 0; g < sizes.size(); ++g) {
      grouping.offsets[g + 1] = grouping.offsets[g] + sizes[g];
    }
    grouping.members.resize(rows);
    // Each group's next free slot. Rows in groups 0, 1, 0 start from slots 0 and 2 and give
    // members 0, 2, 1.
    std::vector<std::uint64_t> next(grouping.offsets.begin(), grouping.offsets.end() - 1);
    for (std::uint64_t row = 0; row < rows; ++row) {
      grouping.members[next[group_of_row[row]]++] = row;
    }
    return grouping;
  } catch (const std::bad_alloc&) {
    return std::unexpected(CapacityFailure{rows});
  }
}

}  // namespace quelt
