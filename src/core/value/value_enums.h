// The words that name scalar values: how much of a date was collected, the
// kind of a cell, the kind word of a value and the declared column types.
// Kept apart from the cell variant so that a file naming a kind or a column
// type does not parse the variant.
#pragma once

#include <cstdint>
#include <string_view>

namespace quelt {

// How much of a date or date-time was collected: the finest component the
// source supplied rather than an imputation (core/value/collected_precision.h
// has the words and the day cap).
enum class CollectedPrecision : std::uint8_t {
  None = 0,
  Year = 1,
  Month = 2,
  Day = 3,
  Hour = 4,
  Minute = 5,
  Second = 6,
};

// The alternative held by a cell, in the cells' variant order.
enum class CellKind : std::uint8_t { Missing, Str, Int, Float, Bool, Date, DateTime };

// The kind word of a value: 0 "str", 1 "int", 2 "float", 3 "bool",
// 4 "date", 5 "datetime"; 6 stands for missing.
enum class ValueKind : std::uint8_t { Str, Int, Float, Bool, Date, DateTime, Missing };
std::string_view value_kind_word(ValueKind kind);  // "missing" for Missing

// A declared column type: 0 "str", 1 "int", 2 "float", 3 "date", 4 "datetime".
enum class ColumnType : std::uint8_t { Str, Int, Float, Date, DateTime };
std::string_view column_type_word(ColumnType type);

}  // namespace quelt
