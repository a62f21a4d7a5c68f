// Calendar arithmetic of the temporal and imputation operations: day counts
// with 0001-01-01 as day 1, second counts from 0001-01-01T00:00:00, their
// inverses, and the shift of a second count by a rounded amount. The
// calendar is the proleptic Gregorian one over the years 1 to 9999, without
// zones or leap seconds.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/value/collected_precision.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct Diagnostic;
struct TemporalVerbCall;

inline constexpr std::int64_t kLastDayNumber = 3'652'059;          // 9999-12-31
inline constexpr std::int64_t kLastSecondCount = 315'537'897'599;  // 9999-12-31T23:59:59
inline constexpr double kLargestShiftSeconds = 315'537'897'601.0;

// The date, or nothing when a field is out of range or the precision is
// finer than day.
std::optional<CollectedDateValue> make_date(std::uint16_t year, std::uint8_t month,
                                            std::uint8_t day, CollectedPrecision precision);

// The day count of a date, 0001-01-01 being day 1. Month 13 stands for the
// end of the year (the first day of the next). A month outside 1 to 13 is
// the internal error "admitted month".
std::int64_t day_number(std::uint16_t year, std::uint8_t month, std::uint8_t day);
std::int64_t day_number(const CalendarDate& date);

// Seconds since 0001-01-01T00:00:00. A date that is no calendar date is the
// internal error "validated datetime".
std::int64_t datetime_seconds(const DateTime& datetime);

// The date of day `number`; nothing outside 1 to kLastDayNumber or for a
// precision finer than day.
std::optional<CollectedDateValue> date_from_day_number(std::int64_t number,
                                                       CollectedPrecision precision);

// The date-time `seconds` after 0001-01-01T00:00:00; nothing for a negative
// count or one beyond kLastSecondCount.
std::optional<CollectedDateTimeValue> datetime_from_seconds(std::int64_t seconds,
                                                            CollectedPrecision precision);

// `seconds` moved by `amount` rounded to a whole second (halves away from
// zero, on the exact decimal value of the double). Nothing for an amount
// that is not finite or beyond kLargestShiftSeconds in magnitude, or when
// the sum leaves the 64-bit range.
std::optional<std::int64_t> add_rounded_seconds(std::int64_t seconds, double amount);

// The operands of one row of a date operation as optional dates: a missing
// cell gives none, a date cell its date. A cell of any other kind is the
// operation's operand type condition (the data can hold such a value even
// when the declaration checks could not know the operand's kind).
std::expected<std::vector<std::optional<CalendarDate>>, Diagnostic> convert_date_operands(
    const TemporalVerbCall& call, std::span<const CellRef> operands);

}  // namespace quelt
