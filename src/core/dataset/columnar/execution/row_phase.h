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
#include "core/dataset/columnar/execution/template_stages.h"
#include "core/large_blocks.h"

namespace quelt {

class PlanView;
class RowSource;
struct Frame;
struct RunState;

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

// The rows of the list whose template is `template_index` (an index within
// the region's templates; a row without a template counts as the first),
// into `selected`, which is emptied first and keeps its memory.
void select_rows_of_template(const Frame& frame, std::span<const std::uint64_t> rows,
                             std::uint32_t template_index, LargeVector<std::uint64_t>& selected);

}  // namespace quelt
