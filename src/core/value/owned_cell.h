// Scalar values of the engine: calendar dates, date-times, owned cells, the
// value-kind words and the declared column types.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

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

// A calendar date: year 1..9999, month 1..12, day 1..length of the month.
// Built only through new_calendar_date (core/value/calendar.h), which
// enforces the Gregorian rule. `precision` (at most day) is what was
// collected: a date read in full has day, an imputed one the precision of
// the partial text it was completed from. Order and equality read the
// calendar fields only; the precision travels beside them.
struct CalendarDate {
  std::uint16_t year = 1;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  CollectedPrecision precision = CollectedPrecision::Day;
  friend bool operator==(const CalendarDate& a, const CalendarDate& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
  }
  friend std::strong_ordering operator<=>(const CalendarDate& a, const CalendarDate& b) {
    if (a.year != b.year) return a.year <=> b.year;
    if (a.month != b.month) return a.month <=> b.month;
    return a.day <=> b.day;
  }
};

// A date-time without zone, fraction or leap second. `precision` is the
// collected precision of the whole value (second when read in full); like
// the date's, order and equality ignore it.
struct DateTime {
  CalendarDate date;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  CollectedPrecision precision = CollectedPrecision::Second;
  friend bool operator==(const DateTime& a, const DateTime& b) {
    return a.date == b.date && a.hour == b.hour && a.minute == b.minute && a.second == b.second;
  }
  friend std::strong_ordering operator<=>(const DateTime& a, const DateTime& b) {
    if (auto order = a.date <=> b.date; order != 0) return order;
    if (a.hour != b.hour) return a.hour <=> b.hour;
    if (a.minute != b.minute) return a.minute <=> b.minute;
    return a.second <=> b.second;
  }
};

struct Missing {
  friend bool operator==(const Missing&, const Missing&) = default;
};

// The owned scalar value. The variant order is the value order used by
// kind codes: Missing, Str, Int, Float, Bool, Date, DateTime. A Float is
// finite wherever it is stored in a cell.
using OwnedCell =
    std::variant<Missing, std::string, std::int64_t, double, bool, CalendarDate, DateTime>;

// The borrowed counterpart of OwnedCell: the same kinds, a Str as a view.
using CellRef =
    std::variant<Missing, std::string_view, std::int64_t, double, bool, CalendarDate, DateTime>;

enum class CellKind : std::uint8_t { Missing, Str, Int, Float, Bool, Date, DateTime };
inline CellKind cell_kind(const OwnedCell& cell) { return static_cast<CellKind>(cell.index()); }
inline CellKind cell_kind(const CellRef& cell) { return static_cast<CellKind>(cell.index()); }

// The kind word of a value: 0 "str", 1 "int", 2 "float", 3 "bool",
// 4 "date", 5 "datetime"; 6 stands for missing.
enum class ValueKind : std::uint8_t { Str, Int, Float, Bool, Date, DateTime, Missing };
std::string_view value_kind_word(ValueKind kind);  // "missing" for Missing
ValueKind value_kind_of(const OwnedCell& cell);
ValueKind value_kind_of(const CellRef& cell);

// A declared column type: 0 "str", 1 "int", 2 "float", 3 "date", 4 "datetime".
enum class ColumnType : std::uint8_t { Str, Int, Float, Date, DateTime };
std::string_view column_type_word(ColumnType type);

CellRef borrow_cell(const OwnedCell& cell);
OwnedCell own_cell(const CellRef& cell);

}  // namespace quelt
