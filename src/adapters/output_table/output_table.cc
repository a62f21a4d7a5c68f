/*
 * Checks column selections, reads single cells out of the two table shapes, and manages the growth
 * of the output string. Both readers turn a position they cannot serve into OutOfBounds. The
 * growth half runs from an estimate in reserve_for_remaining_rows to grow_output_buffer, which
 * does the copying.
 */
#include "adapters/output_table/output_table.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "core/limit_exceeded.h"

namespace quelt {

bool valid_output_selection(std::span<const std::uint64_t> selection, std::uint64_t column_count,
                            bool allow_repeats) {
  if (selection.empty()) return false;
  std::vector<bool> seen(column_count, false);
  // The bound is tested before `seen` is indexed. With three columns, {2, 0} passes, {3} fails,
  // and {1, 1} passes only with allow_repeats.
  for (const std::uint64_t position : selection) {
    if (position >= column_count) return false;
    if (seen[position] && !allow_repeats) return false;
    seen[position] = true;
  }
  return true;
}

std::expected<CellRef, OutOfBounds> read_output_cell(const OutputTable& table, std::uint64_t row,
                                                     std::uint64_t column) {
  if (row >= table.rows || column >= table.buffers.size()) {
    return std::unexpected(OutOfBounds{row, column});
  }
  const ColumnBuffer& buffer = table.buffers[column];
  // An AllMissing buffer is exempt from its own row count; table.rows alone bounds it.
  if (buffer.variant() != BufferVariant::AllMissing && row >= buffer.rows()) {
    return std::unexpected(OutOfBounds{row, column});
  }
  return read_column_cell(buffer, row);
}

std::expected<CellRef, OutOfBounds> read_row_table_cell(const RowTable& table, std::uint64_t row,
                                                        std::uint64_t column) {
  // The row is tested first because the column bound is that row's own length.
  if (row >= table.rows.size() || column >= table.rows[row].size()) {
    return std::unexpected(OutOfBounds{row, column});
  }
  return borrow_cell(table.rows[row][column]);
}

void reserve_for_remaining_rows(std::string& out, std::uint64_t rows_written,
                                std::uint64_t rows_total) {
  if (rows_written == 0 || rows_total <= rows_written || out.empty()) return;
  // 1,000 bytes after 10 of 100 rows give 10,500, the last 5% being slack. Floating point keeps
  // the product from wrapping.
  const long double estimate =
      static_cast<long double>(out.size()) / rows_written * rows_total * 1.05L;
  const long double budget = static_cast<long double>(kOutputBytesLimit);
  const auto wanted = static_cast<std::uint64_t>(std::min(estimate, budget));
  if (wanted <= out.capacity()) return;
  try {
    grow_output_buffer(out, static_cast<std::size_t>(wanted));
  } catch (const std::bad_alloc&) {
    // Left to the ordinary growth of the output.
  } catch (const std::length_error&) {
  }
}

namespace {

constexpr std::uintptr_t kHugePageBytes = std::uintptr_t{2} << 20;

// Advice only: a system without huge pages, or one that refuses, keeps
// ordinary pages.
void advise_huge_pages(char* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Rounds inwards to whole huge pages: a buffer from 3 MiB to 9 MiB is advised from 4 MiB to 8
  // MiB.
  const std::uintptr_t first = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t last = (begin + size) & ~(kHugePageBytes - 1);
  if (last > first) {
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace

void grow_output_buffer(std::string& out, std::size_t capacity) {
  if (capacity <= out.capacity()) return;
  std::string larger;
  larger.reserve(capacity);
  if (larger.capacity() >= 2 * kHugePageBytes) advise_huge_pages(larger.data(), larger.capacity());
  larger.append(out);
  // `out` changes only here, so a throw from reserve leaves it intact.
  out.swap(larger);
}

}  // namespace quelt
