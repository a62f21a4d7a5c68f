// The measurements document of one specification application (protocol
// "application-measurements/1") and the held-observations document that
// binds it to the run's report (protocol "held-observations/1").
#pragma once

#include <optional>
#include <string>

namespace quelt {

class JsonValue;
class LockedMeasurements;

// A snapshot of the record, which the caller holds locked: every object
// with its keys in byte order, every absent value null, every number an
// unsigned integer. "admitted" holds when no refusal was recorded, the
// original execution finished, the build's acceptance was recorded and
// every save completed.
JsonValue write_application_measurements_json(const LockedMeasurements& measurements);

// {"protocol":"held-observations/1","report":<the report text as it
// stands, or null>,"measurements":<the measurements document>}, compact.
std::string write_held_observations_report(const std::optional<std::string>& report_text,
                                           const LockedMeasurements& measurements);

}  // namespace quelt
