// The batch lookup: one lookup's field for many frame rows at once, their
// keys encoded in one pass and the index probed in one pass.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "core/dataset/columnar/buffers/column_buffer.h"

namespace quelt {

struct ColumnEvaluationContext;
struct RelationReference;
struct RunState;

// What a batch lookup reads: the field `column` of the relation at
// `relation`, its handlers named through `reference`, its outcomes counted
// when `report` is set.
struct RelationRowsRead {
  const RelationReference& reference;
  std::uint32_t relation = 0;
  std::uint64_t column = 0;
  bool report = false;
};

// The same field for each of the frame rows `rows`, when the lookup's form
// lets the rows be selected together: their keys encoded in one pass, the
// index probed in one pass, then the range and filter tested on each key's
// candidates. The memo and handler counts end as row by row. None, with the
// run as it was, when the lookup or any of its rows needs the row-by-row
// evaluation (which reports every failure).
std::optional<ColumnBuffer> evaluate_relation_rows_batch(RunState& run,
                                                         const ColumnEvaluationContext& context,
                                                         const RelationRowsRead& read,
                                                         std::span<const std::uint64_t> rows);

// Two reads of the same frame rows whose lookups find the same candidates
// (one source, the same key columns from the same frame columns, no range
// and no filter), however each keeps its record: the chunk's keys are
// encoded and probed once for both, then each selects as it does alone.
// None, with the run as it was, when they do not or any row needs the
// row-by-row evaluation.
std::optional<std::pair<ColumnBuffer, ColumnBuffer>> evaluate_relation_rows_batch_pair(
    RunState& run, const ColumnEvaluationContext& context, const RelationRowsRead& first,
    const RelationRowsRead& second, std::span<const std::uint64_t> rows);

}  // namespace quelt
