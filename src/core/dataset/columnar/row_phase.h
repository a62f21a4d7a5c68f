// The row phase: the output region's templates in plan order, each turning
// its driver rows into frame rows and completing its row bindings, then the
// region's remaining columns column by column. Every step advances the run's
// step counter at fixed points, the same whether or not a template runs, so
// that the steps of partition runs line up with an unpartitioned run.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/dataset/columnar/execution_error.h"

namespace quelt {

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

// The rows of the list whose template is `template_index` (an index within
// the region's templates; a row without a template counts as the first).
std::vector<std::uint64_t> rows_of_template(const Frame& frame, std::span<const std::uint64_t> rows,
                                            std::uint32_t template_index);

}  // namespace quelt
