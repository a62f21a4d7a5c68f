// How much of a date or date-time was collected: the finest component that
// the source supplied rather than an imputation. A value read in full has
// precision day (a date) or second (a date-time); an imputed value keeps the
// precision of the partial text it was completed from, which the precision
// and imputation-flag derivations read back.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/value/date_time.h"

namespace quelt {

// "none", "year", "month", "day", "hour", "minute", "second".
std::string_view collected_precision_word(CollectedPrecision precision);

// The precision of a date taken from a value of that precision: at most day.
CollectedPrecision cap_at_day(CollectedPrecision precision);

// A date or a date-time with the precision to which it was collected. The
// calendar fields alone decide order and equality of cells; the precision
// travels beside them.
struct CollectedDateValue {
  CalendarDate date;
  CollectedPrecision precision = CollectedPrecision::Day;
  friend bool operator==(const CollectedDateValue&, const CollectedDateValue&) = default;
};
struct CollectedDateTimeValue {
  DateTime datetime;
  CollectedPrecision precision = CollectedPrecision::Second;
  friend bool operator==(const CollectedDateTimeValue&, const CollectedDateTimeValue&) = default;
};

}  // namespace quelt
