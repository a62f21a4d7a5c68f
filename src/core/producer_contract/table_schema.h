// The schema of a decoded input table as the row analysis reads it: the
// column names in order, one value-kind tag per column (str 0, int 1,
// float 2, date 3, datetime 4) and whether each column is present.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quelt {

struct ColumnField;

struct TableInputSchema {
  std::vector<std::string> names;
  std::vector<std::uint8_t> kinds;
  std::vector<std::uint8_t> present;
  friend bool operator==(const TableInputSchema&, const TableInputSchema&) = default;
};

// Every column of a decoded table is present.
TableInputSchema table_schema_from_columns(std::span<const ColumnField> fields);

}  // namespace quelt
