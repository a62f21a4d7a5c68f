/*
 * Checks how rows are split into half-open [begin, end) ranges, either by a plain row count or
 * along the group boundaries of a key column. An aligned cut is created, fed its keys one frame at
 * a time, and finally moved into the call that returns its ranges. That call answers nullopt when
 * the keys do not form usable groups.
 */
#include "core/dataset/row_cut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/internal_error.h"

namespace quelt {
namespace {

// An aligned cut fed one frame whose rows carry the given keys.
std::optional<std::vector<RowRange>> aligned_cut(const std::vector<std::string>& keys,
                                                 std::uint64_t chunk_size) {
  const std::vector<std::uint64_t> columns{0};
  RowCut cut = new_row_cut(columns, chunk_size).value();
  // Returning false tells the cut that this row has no key, which is how the "?" rows reach it.
  feed_row_cut(cut, keys.size(), [&keys](std::uint64_t index, std::string& key) {
    if (keys[index] == "?") return false;  // a cell that cannot be encoded
    key = keys[index];
    return true;
  });
  return cut_row_chunks(std::move(cut));
}

std::vector<std::string> groups(const std::vector<std::pair<std::string, int>>& sizes) {
  std::vector<std::string> keys;
  for (const auto& [key, size] : sizes) keys.insert(keys.end(), size, key);
  return keys;
}

TEST(RowCut, ChunksByCountAndByGroup) {
  using Ranges = std::vector<RowRange>;
  EXPECT_EQ(equal_row_ranges(25, 10), (Ranges{{0, 10}, {10, 20}, {20, 25}}));
  EXPECT_EQ(equal_row_ranges(0, 10), (Ranges{{0, 0}}));
  EXPECT_EQ(table_row_ranges(0, 10), (Ranges{{0, 0}}));
  EXPECT_EQ(table_row_ranges(7, 0), (Ranges{{0, 7}}));
  // The end is held to the row count; rounding up with rows + size - 1 would wrap around at this
  // size.
  EXPECT_EQ(table_row_ranges(5, UINT64_MAX), (Ranges{{0, 5}}));
  EXPECT_EQ(aligned_cut({}, 10), (Ranges{{0, 0}}));
  // A chunk closes when the next group would push it past 10 rows: a (4) and b (15) do not fit
  // together, so the first cut falls at 4. Group b alone exceeds 10 but is never split.
  EXPECT_EQ(aligned_cut(groups({{"a", 4}, {"b", 15}, {"c", 3}}), 10),
            (Ranges{{0, 4}, {4, 19}, {19, 22}}));
  EXPECT_EQ(aligned_cut(groups({{"a", 5}, {"b", 5}}), 10), (Ranges{{0, 10}}));
  // With a key column a size of 0 is accepted and gives each group its own chunk.
  EXPECT_EQ(aligned_cut(groups({{"a", 2}, {"b", 1}, {"c", 3}}), 0), (Ranges{{0, 2}, {2, 3}, {3, 6}}));
  // A key that comes back after its group closed, or one that cannot be
  // encoded, leaves the rows to run as one chunk.
  EXPECT_EQ(aligned_cut({"A", "B", "A"}, 10), std::nullopt);
  EXPECT_EQ(aligned_cut({"A", "?", "B"}, 10), std::nullopt);
}

TEST(RowCut, RowsFedInSeveralFrames) {
  const std::vector<std::uint64_t> columns{0};
  RowCut cut = new_row_cut(columns, 3).value();
  const std::vector<std::string> first{"a", "a", "b"};
  const std::vector<std::string> second{"b", "c"};
  for (const auto* keys : {&first, &second}) {
    feed_row_cut(cut, keys->size(), [keys](std::uint64_t index, std::string& key) {
      key = (*keys)[index];
      return true;
    });
  }
  // Group b spans both frames and must still count as one group of 2 rows. With a limit of 3, a
  // and b (4 rows) do not fit together, while b and c (3 rows) do.
  EXPECT_EQ(cut_row_chunks(std::move(cut)), (std::vector<RowRange>{{0, 2}, {2, 5}}));
}

TEST(RowCut, ACutByCountRefusesAZeroChunkSize) {
  EXPECT_EQ(new_row_cut({}, 0).error(), ZeroChunkSize{});
  EXPECT_EQ(zero_chunk_size_text(), "a chunk size is at least 1 row");
  EXPECT_THROW(equal_row_ranges(3, 0), InternalError);
}

}  // namespace
}  // namespace quelt
