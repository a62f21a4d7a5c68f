// What an evaluation of value nodes reads besides the run state: the views
// of the rows, the frame under construction with its region and run, and,
// inside a donor frame's derivations, the current values of the rows that
// selected the donor rows.
#pragma once

#include <cstdint>
#include <span>

#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct DerivationContext;
struct Frame;

// The end of a run that covers the frame to its last row.
inline constexpr std::uint64_t kRunToFrameEnd = UINT64_MAX;

// What an evaluation reads besides the run state: the view of the rows that
// drive the frame, the primary input, the frame under construction (with the
// source rows of each of its rows) and the region it belongs to. The run,
// frame rows [run_first, run_end), is what a window covers.
struct ColumnEvaluationContext {
  FrameView source;
  FrameView primary;
  Frame* frame = nullptr;
  std::uint32_t region = 0;
  std::uint64_t run_first = 0;
  std::uint64_t run_end = kRunToFrameEnd;
  // The region's declared inputs, in declaration order.
  std::span<const FrameView> inputs{};
  // The rows of the frame completed before the current template: what a
  // relation over the dataset's own rows sees.
  std::uint64_t completed_rows = 0;
  // Set while the derived fields of a donor frame are completed.
  const DerivationContext* derivation = nullptr;
  // The values a key expression's record reads take, in its variable order.
  std::span<const OwnedCell> record{};
};

// The derivations of a donor frame read the current values of the row that
// selected each donor row: with `chunk` 0 every row reads the same values,
// otherwise row r reads values[r * chunk, (r + 1) * chunk). Their relations
// are evaluated in the caller's context. A field read through a collection
// reads the one donor row the frame row stands for: row r of `block`,
// whatever view the read names.
struct DerivationContext {
  std::span<const OwnedCell> values;
  std::uint64_t chunk = 0;
  const ColumnEvaluationContext* caller = nullptr;
  FrameView block{};
};

}  // namespace quelt
