// The close of a run's measurement record once its build has ended: whether
// the build was accepted, and why the execution cannot count as complete
// when it cannot.
#pragma once

#include <cstdint>

namespace quelt {

struct ApplicationMeasurements;

// The build status byte: 0 refused, 1 accepted, 2 unknown.
enum class BuildStatus : std::uint8_t { Refused = 0, Accepted = 1, Unknown = 2 };

// Stores the status and records, when no refusal is recorded yet,
// "original_execution_incomplete" for an execution that did not finish or
// left a stage open, else "original_function_return_incomplete" for a
// stage whose calls entered are not all returned. An earlier refusal is
// kept; a second finish stores the new status.
void finish_source_run_record(ApplicationMeasurements& measurements, BuildStatus status);

}  // namespace quelt
