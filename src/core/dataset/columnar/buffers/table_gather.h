// Whole-column reads of a decoded input table: the entries of one of its
// columns taken in a listed order straight from the typed storage, as the
// pushes of the same cells would build them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/execution_error.h"

namespace quelt {

class RowSource;
class RunBuffers;
class TableColumn;

// Column `column` of a row source that is a decoded table (held or
// borrowed); none for any other source or a column past its fields.
const TableColumn* decoded_table_column(const RowSource* source, std::uint64_t column);

// An entry to gather that stands for a missing cell rather than a row of
// the column.
inline constexpr std::uint64_t kMissingTableEntry = UINT64_MAX;

// The listed entries of the column, repeats allowed, each below its size or
// kMissingTableEntry: the buffer that pushing read_column_entry of each in
// turn (a missing cell for kMissingTableEntry) gives, variant included (no
// present entry leaves it all missing). The thread's stop poll
// is asked between blocks of entries: a stop is the failure Stopped, and no
// part of the buffer is handed on.
std::expected<ColumnBuffer, ExecutionError> gather_table_entries(
    const TableColumn& column, std::span<const std::uint64_t> entries);

// Whether the entries are `first`, `first + 1`, ... in order.
bool entries_run_in_order(std::span<const std::uint64_t> entries);

// A text, integer or float column made a buffer from its own storage: the
// buffer gather_table_entries gives for every entry in order, its bytes,
// values and validity words the column's. The values of a column without a
// present entry go to `buffers` for later stages; a text's offsets, laid out
// otherwise, are freed rather than kept, which would raise the run's peak.
ColumnBuffer table_column_buffer(TableColumn column, RunBuffers& buffers);

}  // namespace quelt
