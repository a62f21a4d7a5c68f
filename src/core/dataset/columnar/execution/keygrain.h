// The key grain: the template of a dataset that declares no row templates,
// whose output rows are keyed by the dataset's keys. Every kept row of the
// primary input becomes one output row; a complete key met on several rows
// leaves them all for the output key check to report.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/dataset/columnar/buffers/execution_error.h"

namespace quelt {

class RowSource;
struct Frame;
struct RunState;
struct TemplateRecord;

// Filters the primary input, completes the key-grain template's row bindings
// for every kept row and appends the kept rows, in input order, as output
// rows. The key columns' count and the input's rows are checked against the
// table limits first.
std::expected<void, ExecutionError> run_key_grain(RunState& run, Frame& output,
                                                  std::span<const RowSource* const> driver_sources,
                                                  std::vector<TemplateRecord>& records);

}  // namespace quelt
