// A column table's rows in the cell notation of the independent readers
// (support/parquet_read_back.mjs): " null", " s:HEX", " i:INT", " f:HEX of the
// IEEE bits", " d:DAYS", " t:MICROSECONDS", one text per row.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/column_table/column_table.h"

namespace quelt::parquet::testing {

inline std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    hex.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
  return hex;
}

inline std::int64_t days_of(const CalendarDate& date) {
  const std::chrono::sys_days days{std::chrono::year_month_day{
      std::chrono::year{date.year}, std::chrono::month{date.month}, std::chrono::day{date.day}}};
  return days.time_since_epoch().count();
}

inline std::string cell_text(const CellRef& cell) {
  if (std::holds_alternative<Missing>(cell)) return "null";
  if (const auto* text = std::get_if<std::string_view>(&cell)) return "s:" + hex_of(*text);
  if (const auto* value = std::get_if<std::int64_t>(&cell)) return "i:" + std::to_string(*value);
  if (const auto* value = std::get_if<double>(&cell)) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, value, sizeof bits);
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(bits));
    return std::string("f:") + buffer;
  }
  if (const auto* date = std::get_if<CalendarDate>(&cell)) return "d:" + std::to_string(days_of(*date));
  if (const auto* datetime = std::get_if<DateTime>(&cell)) {
    const std::int64_t seconds = days_of(datetime->date) * 86'400 + datetime->hour * 3'600 +
                                 datetime->minute * 60 + datetime->second;
    return "t:" + std::to_string(seconds * 1'000'000);
  }
  return "unexpected";
}

inline std::vector<std::string> table_rows(const ColumnTable& table) {
  std::vector<std::string> rows;
  for (std::uint64_t row = 0; row < table.rows(); ++row) {
    std::string text;
    for (std::uint64_t column = 0; column < table.fields().size(); ++column) {
      text += " " + cell_text(*read_table_cell(table, row, column));
    }
    rows.push_back(text);
  }
  return rows;
}

}  // namespace quelt::parquet::testing
