// The one creation date-time every file of a submission carries: the
// caller's text, or the UTC clock's reading, as YYYY-MM-DDTHH:MM:SS.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/submission_composition/path_diagnostic.h"

namespace quelt {

// A reading of the UTC clock in microseconds since 1970-01-01T00:00:00,
// wide enough to hold readings before 1970 and past the year 9999.
using UtcClockReading = std::chrono::sys_time<std::chrono::microseconds>;
using UtcClock = std::function<UtcClockReading()>;

// The system clock, truncated to microseconds.
UtcClockReading read_system_utc_clock();

// The given text unchanged when it is a whole-second civil date-time;
// without one, the clock's whole seconds (the fraction dropped). A refusal is
// one DefineCreatedInvalid at "created".
std::expected<std::string, std::vector<PathDiagnostic>> submission_creation_time(
    std::optional<std::string_view> given, const UtcClock& clock);

}  // namespace quelt
