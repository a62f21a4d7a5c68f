/*
 * Yields the creation text from the caller's value if there is one, and otherwise from the clock,
 * which is called at most once. Either path can refuse with a list of exactly one diagnostic.
 */
#include "application/submission/creation_time.h"

#include <cstdint>
#include <utility>

#include "core/submission_composition/submission_diagnostic.h"

namespace quelt {
namespace {

std::unexpected<std::vector<PathDiagnostic>> creation_time_refused(PathDiagnostic diagnostic) {
  std::vector<PathDiagnostic> diagnostics;
  diagnostics.push_back(std::move(diagnostic));
  return std::unexpected(std::move(diagnostics));
}

}  // namespace

UtcClockReading read_system_utc_clock() {
  // floor rounds towards the past, so an instant just before the epoch stays negative instead of
  // becoming 0.
  return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::expected<std::string, std::vector<PathDiagnostic>> submission_creation_time(
    std::optional<std::string_view> given, const UtcClock& clock) {
  if (given) {
    auto admitted = check_created_datetime(*given);
    if (!admitted) return creation_time_refused(std::move(admitted.error()));
    return std::string(*admitted);
  }
  const std::int64_t micros = clock().time_since_epoch().count();
  // Must precede the cast below, which would turn a negative count into a huge unsigned one.
  if (micros < 0) {
    return creation_time_refused(
        created_invalid_diagnostic("UTC clock before epoch", JsonValue::null()));
  }
  // Integer division drops the fraction: 1,999,999 microseconds give second 1.
  const std::int64_t seconds = micros / 1'000'000;
  auto text = format_unix_seconds_iso(static_cast<std::uint64_t>(seconds));
  if (!text) {
    return creation_time_refused(created_invalid_diagnostic("UTC clock outside supported calendar",
                                                            JsonValue::integer(seconds)));
  }
  return std::move(*text);
}

}  // namespace quelt
