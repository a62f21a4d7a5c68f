// The `unique` verifications of named intermediates over the records each
// selects. Each leaves its result in the check results handed in, where an
// error-severity repeat fails the run once every check has been judged; a
// warning also leaves a finding in the relations room's state.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/dataset/columnar/buffers/check_result.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/frame_view.h"

namespace quelt {

struct Frame;
struct RunState;

// Verifies the relations of region 0 whose source is the dataset's own rows
// (`self_rows` set) or is not. Each verified relation's selection replaces
// its filter answers in the memo. A relation's results replace its earlier
// ones in `check_results`; its warnings replace their earlier findings.
std::expected<void, ExecutionError> verify_intermediates(RunState& run, bool self_rows, Frame& frame,
                                                         std::span<const FrameView> inputs,
                                                         CheckResults& check_results);

}  // namespace quelt
