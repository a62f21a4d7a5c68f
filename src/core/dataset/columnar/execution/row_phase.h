// The row phase: the output region's templates in plan order, each turning
// its driver rows into frame rows and completing its row bindings, then the
// region's remaining columns column by column. Every step advances the run's
// step counter at fixed points, the same whether or not a template runs, so
// that the steps of partition runs line up with an unpartitioned run.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/large_blocks.h"

namespace quelt {

class PlanView;
class RowSource;
struct Frame;
struct RunState;

// What one template did: the frame rows it kept and the driver rows it
// started from; {0, 0} for a template that did not run.
struct TemplateRecord {
  std::uint64_t rows_added = 0;
  std::uint64_t driver_rows = 0;
  friend bool operator==(const TemplateRecord&, const TemplateRecord&) = default;
};

// Runs the row phase of region 0 into `frame` (one column per region column)
// and appends one record per template. `driver_sources` are the region's
// driver sources after the first (the host's rows), in plan order.
std::expected<void, ExecutionError> run_row_phase(RunState& run, Frame& frame,
                                                  std::span<const RowSource* const> driver_sources,
                                                  std::vector<TemplateRecord>& records);

// One byte per column of region 0, set for the columns that the row and
// window bindings of every template complete: what is complete when the
// column stages begin.
std::vector<std::uint8_t> region_completion_flags(const PlanView& plan);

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

// The rows of the list whose template is `template_index` (an index within
// the region's templates; a row without a template counts as the first),
// into `selected`, which is emptied first and keeps its memory.
void select_rows_of_template(const Frame& frame, std::span<const std::uint64_t> rows,
                             std::uint32_t template_index, LargeVector<std::uint64_t>& selected);

}  // namespace quelt
