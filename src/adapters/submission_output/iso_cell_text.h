// The ISO 8601 texts of date and date-time cells as the transport files
// carry them, written straight into a caller's buffer.
#pragma once

#include "core/value/date_time.h"

namespace quelt {

// YYYY-MM-DD: 10 bytes at `out`; answers the end.
char* write_iso_date(char* out, const CalendarDate& date);
// YYYY-MM-DDTHH:MM:SS: 19 bytes at `out`; answers the end.
char* write_iso_datetime(char* out, const DateTime& datetime);

}  // namespace quelt
