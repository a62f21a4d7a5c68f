// The `unique` verifications of named intermediates over the records each
// selects: a warning leaves a finding, an error-severity duplicate fails the
// stage once every verification has run.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/plan/intermediate_findings.h"

namespace quelt {

struct Frame;
struct RunState;

// Verifies the relations of region 0 whose source is the dataset's own rows
// (`self_rows` set) or is not. Each verified relation's selection replaces
// its filter answers in the memo.
std::expected<void, ExecutionError> verify_intermediates(RunState& run, bool self_rows, Frame& frame,
                                                         std::span<const FrameView> inputs,
                                                         std::vector<IntermediateFinding>& findings);

}  // namespace quelt
