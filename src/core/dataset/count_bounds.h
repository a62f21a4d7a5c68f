// Counts of rows compared with declared bounds, and column selections checked
// against a table's geometry limits.
//
// Bounds from documents stay canonical integer text (an optional "-", then
// digits without a leading zero; "0" but not "-0"), so a bound may have more
// digits than any machine integer; they compare with counts by sign, length
// and bytes.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/limit_exceeded.h"

namespace quelt {

// A column of a derived dataset: its name and its cell kind code.
struct DatasetColumn {
  std::string name;
  std::uint8_t kind = 0;
};

// The order of the bound against the count.
std::strong_ordering compare_count_text(std::string_view bound, std::uint64_t count);

// The bounds of a row_count check, in its two forms. A negative minimum is
// always met, a negative maximum never.
struct IntegerRowCountBounds {
  std::optional<std::int64_t> minimum;
  std::optional<std::int64_t> maximum;
};
struct TextRowCountBounds {
  std::optional<std::string> minimum;  // canonical integer text
  std::optional<std::string> maximum;
};
using RowCountBounds = std::variant<IntegerRowCountBounds, TextRowCountBounds>;
bool row_count_passes(const RowCountBounds& bounds, std::uint64_t count);

// A row_count check per group: of a group's `total` rows, `count` satisfy the
// predicate; their fraction (0 for an empty group) meets the fraction bounds.
struct GroupedRowCount {
  std::optional<double> minimum_fraction;
  std::optional<double> maximum_fraction;
  std::optional<std::string> minimum;  // canonical integer text
  std::optional<std::string> maximum;
};
bool grouped_row_count_passes(const GroupedRowCount& declaration, std::uint64_t count,
                              std::uint64_t total);

// The answer to a column selection.
namespace column_selection {
struct Selected {
  friend bool operator==(const Selected&, const Selected&) = default;
};
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
struct OutOfRange {
  std::uint64_t position = 0;  // in the selection
  std::uint64_t column = 0;
  friend bool operator==(const OutOfRange&, const OutOfRange&) = default;
};
struct Repeated {
  std::uint64_t position = 0;
  std::uint64_t column = 0;
  friend bool operator==(const Repeated&, const Repeated&) = default;
};
}  // namespace column_selection
using ColumnSelection =
    std::variant<column_selection::Selected, column_selection::Empty, column_selection::OutOfRange,
                 column_selection::Repeated, LimitExceeded>;

// A table may have 1,024 columns, 10,000,000 rows and 640,000,000 cells; the
// rows counted are the row limit when it is set (not 0) and below the rows.
inline constexpr std::uint64_t kTableColumnLimit = 1024;
inline constexpr std::uint64_t kTableRowLimit = 10'000'000;
inline constexpr std::uint64_t kTableCellLimit = 640'000'000;
ColumnSelection check_column_selection(std::span<const std::uint64_t> columns,
                                       std::uint64_t column_count, std::uint64_t rows,
                                       std::uint64_t row_limit);

// One result column of a window: its name and the position of the column of
// the window's source it takes its value kind from.
struct WindowResultColumn {
  std::string name;
  std::uint64_t source_position = 0;
};

// The named columns of a window's output: the input's columns, then the
// window's result columns with the kinds of the source columns they name.
// Nothing when a result names a position beyond the source columns, or when
// a name is empty or repeats another.
std::optional<std::vector<DatasetColumn>> window_output_columns(
    std::span<const WindowResultColumn> results, std::span<const DatasetColumn> input,
    std::span<const DatasetColumn> source);

}  // namespace quelt
