// Reordering a set of whole columns at once.
#pragma once

#include <cstdint>
#include <span>

#include "core/dataset/columnar/buffers/column_buffer.h"

namespace quelt {

// Each column replaced by the listed rows of itself, in list order (repeats
// allowed): the buffer append_gathered_rows gives into an empty buffer.
// Columns are taken kind by kind, and the storage one column gives up holds
// the next column of its kind, so that a large column does not cost a fresh
// mapping of memory; memory that is about to be overwritten is never cleared
// first. Every listed row is below the row count of every column that has
// cells. When the thread's stop poll asks to stop, the columns not yet
// gathered are left as they were, and a text column being gathered is cut
// short: the caller drops them all.
void gather_columns_in_place(std::span<ColumnBuffer> columns, std::span<const std::uint64_t> rows);

}  // namespace quelt
