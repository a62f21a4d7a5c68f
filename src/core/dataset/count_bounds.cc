/*
 * Decides whether row counts meet declared bounds, whether a column selection fits a table's
 * limits, and which columns a window puts out. Both row count checks send text bounds through
 * compare_count_text, which never converts a bound to a machine integer. No function keeps state
 * between calls; refusals come back as return values.
 */
#include "core/dataset/count_bounds.h"

#include <charconv>
#include <unordered_set>

#include "core/column_table/column_table_build.h"
#include "core/internal_error.h"

namespace quelt {

std::strong_ordering compare_count_text(std::string_view bound, std::uint64_t count) {
  // A count is unsigned, so a negative bound is below it whatever its digits are.
  if (bound.starts_with('-')) return std::strong_ordering::less;
  char digits[20];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, count);
  QUELT_CHECK(error == std::errc(), "a 64-bit count fits 20 digits");
  const std::string_view count_text(digits, static_cast<std::size_t>(end - digits));
  // Without leading zeros the longer text is the larger number. Against a count of 99 the bound
  // "100" is greater by length, although bytewise it would sort first; bytes decide just between
  // texts of equal length.
  if (bound.size() != count_text.size()) return bound.size() <=> count_text.size();
  return bound.compare(count_text) <=> 0;
}

bool row_count_passes(const RowCountBounds& bounds, std::uint64_t count) {
  if (const auto* integer = std::get_if<IntegerRowCountBounds>(&bounds)) {
    // The sign is tested before the cast, since -1 cast to 64 unsigned bits would become the
    // largest count and a minimum that no smaller count could meet.
    const bool minimum_met = !integer->minimum || *integer->minimum < 0 ||
                             count >= static_cast<std::uint64_t>(*integer->minimum);
    const bool maximum_met = !integer->maximum || (*integer->maximum >= 0 &&
                                                   count <= static_cast<std::uint64_t>(*integer->maximum));
    return minimum_met && maximum_met;
  }
  const auto& text = std::get<TextRowCountBounds>(bounds);
  const bool minimum_met = !text.minimum || compare_count_text(*text.minimum, count) <= 0;
  const bool maximum_met = !text.maximum || (!text.maximum->starts_with('-') &&
                                             compare_count_text(*text.maximum, count) >= 0);
  return minimum_met && maximum_met;
}

bool grouped_row_count_passes(const GroupedRowCount& declaration, std::uint64_t count,
                              std::uint64_t total) {
  // An empty group takes fraction 0 instead of 0/0, whose NaN would make both fraction comparisons
  // false and so pass any bound. With 0, a minimum fraction of 0.5 fails the empty group.
  const double fraction =
      total == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(total);
  if (declaration.minimum && !declaration.minimum->starts_with('-') &&
      compare_count_text(*declaration.minimum, count) > 0) {
    return false;
  }
  if (declaration.maximum && (declaration.maximum->starts_with('-') ||
                              compare_count_text(*declaration.maximum, count) < 0)) {
    return false;
  }
  if (declaration.minimum_fraction && *declaration.minimum_fraction > fraction) return false;
  if (declaration.maximum_fraction && *declaration.maximum_fraction < fraction) return false;
  return true;
}

ColumnSelection check_column_selection(std::span<const std::uint64_t> columns,
                                       std::uint64_t column_count, std::uint64_t rows,
                                       std::uint64_t row_limit) {
  if (columns.empty()) return column_selection::Empty{};
  std::unordered_set<std::uint64_t> seen;
  for (std::uint64_t position = 0; position < columns.size(); ++position) {
    const std::uint64_t column = columns[position];
    // The first offending position is reported, and the range is tested before repetition: {2, 9,
    // 2} over 3 columns gives OutOfRange at position 1, and the second 2 is never reached.
    if (column >= column_count) return column_selection::OutOfRange{position, column};
    if (!seen.insert(column).second) return column_selection::Repeated{position, column};
  }
  const std::uint64_t counted = row_limit != 0 && row_limit < rows ? row_limit : rows;
  // The limits apply to the table's full column count, not to the number of columns selected.
  // 1,000 columns by 700,000 rows pass the first two limits but make 700,000,000 cells and exceed
  // the third.
  if (column_count > kTableColumnLimit) {
    return LimitExceeded{"columns", kTableColumnLimit, column_count};
  }
  if (counted > kTableRowLimit) return LimitExceeded{"table_rows", kTableRowLimit, counted};
  const std::uint64_t cells = column_count * counted;  // at most 1,024 × 10,000,000
  if (cells > kTableCellLimit) return LimitExceeded{"table_cells", kTableCellLimit, cells};
  return column_selection::Selected{};
}

std::optional<std::vector<DatasetColumn>> window_output_columns(
    std::span<const WindowResultColumn> results, std::span<const DatasetColumn> input,
    std::span<const DatasetColumn> source) {
  std::vector<DatasetColumn> output(input.begin(), input.end());
  output.reserve(input.size() + results.size());
  for (const WindowResultColumn& result : results) {
    if (result.source_position >= source.size()) return std::nullopt;
    output.push_back({result.name, source[result.source_position].kind});
  }
  // The views point into the strings of `output`, which must not grow or change until the names
  // are checked. Input and result columns are checked together, so a result that reuses an input
  // name yields nothing.
  std::vector<std::string_view> names;
  names.reserve(output.size());
  for (const DatasetColumn& column : output) names.push_back(column.name);
  if (check_unique_names(names)) return std::nullopt;
  return output;
}

}  // namespace quelt
