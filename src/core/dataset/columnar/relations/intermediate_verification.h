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
#include "core/diagnostic/diagnostic.h"

namespace quelt {

struct Frame;
struct RunState;

// The outcome of one warning-severity verification: the values of its
// distinct columns at the first row of each duplicate group.
struct IntermediateFinding {
  std::uint64_t sequence = 0;
  std::uint64_t position = 0;  // in its relation's verification list
  DiagnosticKind kind = DiagnosticKind::IntermediateDuplicateRecords;
  std::string spec_path;
  std::vector<std::vector<OwnedCell>> duplicates;
  std::uint64_t groups = 0;
  std::uint64_t duplicate_groups = 0;
  friend bool operator==(const IntermediateFinding&, const IntermediateFinding&) = default;
};

// The run's findings, one per spec path: a finding replaces the one of its
// spec path, any other is appended.
void merge_intermediate_finding(std::vector<IntermediateFinding>& findings, IntermediateFinding finding);

// Verifies the relations of region 0 whose source is the dataset's own rows
// (`self_rows` set) or is not. Each verified relation's selection replaces
// its filter answers in the memo.
std::expected<void, ExecutionError> verify_intermediates(RunState& run, bool self_rows, Frame& frame,
                                                         std::span<const FrameView> inputs,
                                                         std::vector<IntermediateFinding>& findings);

}  // namespace quelt
