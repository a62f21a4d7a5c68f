// Cutting a dataset's rows into chunks, by count alone or aligned to groups
// of equal key values: an aligned chunk ends only where the key changes, and
// a group larger than the chunk size forms a chunk of its own. When the rows
// turn out not to be grouped contiguously, the aligned cut gives no chunks
// and the caller runs all rows as one chunk.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

// Rows [start, end).
struct RowRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const RowRange&, const RowRange&) = default;
};

// The number of rows in a range; none when it is empty or reversed.
inline std::uint64_t row_range_length(const RowRange& range) {
  return range.end > range.start ? range.end - range.start : 0;
}

// The group being read: its encoded key and its first row.
struct PendingRowGroup {
  std::string key;
  std::uint64_t first_row = 0;
};

// The encoded keys of the closed groups, held back to back in one buffer,
// so that a group costs no allocation of its own. While every key added is
// greater (byte-wise) than the ones before, a key above the greatest is
// known to be new without a search; the hash table over the keys is built
// only once the order breaks.
class ClosedRowKeys {
 public:
  bool contains(std::string_view key);
  // Adds a key not held yet.
  void insert(std::string_view key);

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t index_plus_one = 0;  // 0: an empty slot
  };
  std::string_view key_at(std::uint64_t index) const;
  std::uint64_t place_of(std::string_view key, std::uint64_t hash) const;
  void index_key(std::uint64_t index);
  void build_index();

  std::string bytes_;
  std::vector<std::uint64_t> ends_;  // where each key ends in bytes_
  bool ascending_ = true;
  bool indexed_ = false;
  std::vector<Slot> slots_;
};

struct RowCut {
  std::vector<std::uint64_t> key_columns;  // empty for a cut by count
  std::vector<std::uint64_t> boundaries;   // rows at which a chunk starts
  // The last group read; it is still being read while `open`.
  std::optional<PendingRowGroup> pending;
  bool open = false;
  std::uint64_t chunk_size = 0;
  std::uint64_t rows = 0;  // rows fed so far
  ClosedRowKeys closed_keys;
  std::uint64_t current_chunk_rows = 0;
  bool aligned = true;  // cleared when groups are not contiguous or a key cannot be encoded
};

// A cut by count with a chunk size of 0 cannot cut anything; an aligned cut
// accepts 0 (every group after the first then starts a chunk).
struct ZeroChunkSize {
  friend bool operator==(const ZeroChunkSize&, const ZeroChunkSize&) = default;
};
// "a chunk size is at least 1 row"
std::string_view zero_chunk_size_text();

std::expected<RowCut, ZeroChunkSize> new_row_cut(std::span<const std::uint64_t> key_columns,
                                                 std::uint64_t chunk_size);

// Feeds the rows of one frame: `encode_row(index, key)` writes the encoded key
// cells of the frame's row `index` into `key`, or answers false when a cell
// cannot be encoded.
void feed_row_cut(RowCut& cut, std::uint64_t frame_rows,
                  const std::function<bool(std::uint64_t, std::string&)>& encode_row);

// Ends the pending group at `row`, the first row not in it.
void close_row_group(RowCut& cut, std::uint64_t row);

// The chunks in row order, or none when an aligned cut is impossible.
std::optional<std::vector<RowRange>> cut_row_chunks(RowCut cut);

// Equal chunks of `size` rows; zero rows give the one range (0, 0). A size of
// 0 is a broken invariant: cuts by count refuse it where it is set.
std::vector<RowRange> equal_row_ranges(std::uint64_t rows, std::uint64_t size);

// The ranges of a table cut for writing; a size of 0 means one range.
std::vector<RowRange> table_row_ranges(std::uint64_t rows, std::uint64_t size);

}  // namespace quelt
