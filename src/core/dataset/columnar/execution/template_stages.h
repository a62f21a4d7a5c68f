// What the row phase and the key grain share: the record of what one
// template did, and the attempt of a stage over all its units at once with
// its rerun one unit at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "core/dataset/columnar/buffers/execution_error.h"

namespace quelt {

struct RunState;

// How a stage of the row phase ended: done, or the failure that stopped it.
using StageStatus = std::expected<void, ExecutionError>;

// What one template did: the frame rows it kept and the driver rows it
// started from; {0, 0} for a template that did not run.
struct TemplateRecord {
  std::uint64_t rows_added = 0;
  std::uint64_t driver_rows = 0;
  friend bool operator==(const TemplateRecord&, const TemplateRecord&) = default;
};

// Runs a stage over some of its units (output rows, or frame rows).
using StageBody = std::function<std::expected<void, ExecutionError>(std::span<const std::uint64_t> units)>;
// What a failed attempt may have written, undone before the rerun.
using StageClear = std::function<void()>;

// A stage runs over all its units at once; when that fails with anything but
// a stop, the run is put back as it was before the stage (step marks,
// handler counts, relation memo, fresh window states), what the stage wrote
// is cleared, and the stage runs again one unit at a time, so that the
// failure names its row. A checkpoint may ask for one unit at a time at once.
std::expected<void, ExecutionError> run_stage_attempt(RunState& run,
                                                      std::span<const std::uint64_t> units,
                                                      bool row_at_a_time, const StageBody& body,
                                                      const StageClear& clear);

}  // namespace quelt
