// The order in which a frame's rows are written out: by the plan's output
// order keys, rows that tie on every key in frame order. The orders ask the
// thread's stop poll between blocks of their work: a stop is the failure
// Stopped, and no part of the order is handed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/large_blocks.h"

namespace quelt {

struct Frame;
class PlanView;
struct RowGroups;
struct RunState;

struct OrderKey {
  std::uint64_t column = 0;  // among the frame's columns
  std::uint8_t descending = 0;
  std::uint8_t missing_first = 0;
};

// The plan's output order keys, their columns taken relative to the first
// template's first column.
std::vector<OrderKey> output_order_keys(const PlanView& plan);

// A permutation of the frame's rows: the identity when the plan has no order
// keys or the frame fewer than two rows; otherwise the keys' columns are
// taken relative to the first template's first column.
std::expected<LargeVector<std::uint64_t>, ExecutionError> order_output_rows(const PlanView& plan,
                                                                            const Frame& frame);

// The rows sorted by the keys, ties by row number. Each key column is first
// encoded once into unsigned words that sort like its cells, so the sort
// compares plain integers; only texts that share their encoded prefix are
// compared byte by byte.
std::expected<LargeVector<std::uint64_t>, ExecutionError> order_frame_rows(
    const Frame& frame, std::span<const OrderKey> keys);

// The order order_frame_rows gives, made from a grouping of all the frame's
// rows whose members tie on the first `prefix` keys: the groups are sorted
// by their first members' keys and each group's rows by the remaining keys,
// so only a few rows per group are compared. None when the groups do not
// fit: not a grouping of every row, members that differ on those keys, two
// groups that tie on them, or too many remaining keys.
std::expected<std::optional<LargeVector<std::uint64_t>>, ExecutionError>
order_frame_rows_by_groups(const Frame& frame, std::span<const OrderKey> keys, std::size_t prefix,
                           const RowGroups& groups);

// A grouping the row phase made of all the frame's rows by the first
// `prefix` output order keys (a window's or an aggregate's), kept past the
// release of the row phase's memos so that the output order can be laid out
// group by group.
struct OrderGroups {
  std::shared_ptr<const RowGroups> groups;
  std::size_t prefix = 0;
};

// The run's grouping of all the frame's rows by the longest run of leading
// output order keys it has one for; none when it has none.
std::optional<OrderGroups> kept_order_groups(const RunState& run, const Frame& frame);

// Whether row a sorts before row b, comparing cells one key at a time.
bool compare_rows_by_keys(std::span<const OrderKey> keys, const Frame& frame, std::uint64_t a,
                          std::uint64_t b);

}  // namespace quelt
