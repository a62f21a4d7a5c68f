#include "core/dataset/row_cut.h"

#include <algorithm>
#include <utility>

#include "core/internal_error.h"

namespace quelt {

std::string_view zero_chunk_size_text() { return "a chunk size is at least 1 row"; }

std::expected<RowCut, ZeroChunkSize> new_row_cut(std::span<const std::uint64_t> key_columns,
                                                 std::uint64_t chunk_size) {
  if (key_columns.empty() && chunk_size == 0) return std::unexpected(ZeroChunkSize{});
  RowCut cut;
  cut.key_columns.assign(key_columns.begin(), key_columns.end());
  cut.boundaries.push_back(0);
  cut.chunk_size = chunk_size;
  return cut;
}

void feed_row_cut(RowCut& cut, std::uint64_t frame_rows,
                  const std::function<bool(std::uint64_t, std::string&)>& encode_row) {
  const std::uint64_t before = cut.rows;
  cut.rows += frame_rows;
  if (cut.key_columns.empty() || frame_rows == 0 || !cut.aligned) return;
  std::string key;
  for (std::uint64_t index = 0; index < frame_rows; ++index) {
    const std::uint64_t row = before + index;
    key.clear();
    if (!encode_row(index, key)) {
      cut.aligned = false;
      return;
    }
    if (cut.pending && cut.pending->key == key) continue;
    close_row_group(cut, row);
    if (cut.closed_keys.contains(key)) {
      cut.aligned = false;
      return;
    }
    cut.pending = PendingRowGroup{key, row};
  }
}

void close_row_group(RowCut& cut, std::uint64_t row) {
  if (!cut.pending) return;
  PendingRowGroup group = std::move(*cut.pending);
  cut.pending.reset();
  QUELT_CHECK_LE(group.first_row, row, "a group ends after it starts");
  const std::uint64_t size = row - group.first_row;
  if (cut.current_chunk_rows > 0 && cut.chunk_size < cut.current_chunk_rows + size) {
    cut.boundaries.push_back(group.first_row);
    cut.current_chunk_rows = 0;
  }
  cut.current_chunk_rows += size;
  cut.closed_keys.insert(std::move(group.key));
}

std::optional<std::vector<RowRange>> cut_row_chunks(RowCut cut) {
  if (cut.key_columns.empty()) return equal_row_ranges(cut.rows, cut.chunk_size);
  if (!cut.aligned) return std::nullopt;
  close_row_group(cut, cut.rows);
  std::vector<RowRange> ranges;
  ranges.reserve(cut.boundaries.size());
  for (std::size_t i = 0; i + 1 < cut.boundaries.size(); ++i) {
    ranges.push_back({cut.boundaries[i], cut.boundaries[i + 1]});
  }
  ranges.push_back({cut.boundaries.back(), cut.rows});
  return ranges;
}

std::vector<RowRange> equal_row_ranges(std::uint64_t rows, std::uint64_t size) {
  QUELT_CHECK(size != 0, "a chunk size of at least one row");
  const std::uint64_t total = std::max<std::uint64_t>(rows, 1);
  const std::uint64_t count = total / size + (total % size != 0 ? 1 : 0);
  std::vector<RowRange> ranges;
  ranges.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t start = i * size;
    const std::uint64_t remaining = rows > start ? rows - start : 0;
    ranges.push_back({start, start + std::min(size, remaining)});
  }
  return ranges;
}

std::vector<RowRange> table_row_ranges(std::uint64_t rows, std::uint64_t size) {
  const std::uint64_t step = size == 0 ? std::max<std::uint64_t>(rows, 1) : size;
  const std::uint64_t total = std::max<std::uint64_t>(rows, 1);
  const std::uint64_t count = total / step + (total % step != 0 ? 1 : 0);
  std::vector<RowRange> ranges;
  ranges.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t start = i * step;
    std::uint64_t end = 0;
    if (__builtin_add_overflow(start, step, &end)) end = UINT64_MAX;
    ranges.push_back({start, std::min(end, rows)});
  }
  return ranges;
}

}  // namespace quelt
