// The delta encodings: DELTA_BINARY_PACKED integers, and the byte-array
// encodings built on it (lengths, then prefix and suffix lengths). The
// decoder is a pull iterator over the bytes in place; the page checks walk
// the streams without keeping values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/parquet_source/closed_profile.h"

namespace quelt::parquet {

struct DeltaInvalid {
  friend bool operator==(const DeltaInvalid&, const DeltaInvalid&) = default;
};

class DeltaDecoder {
 public:
  // Reads and checks the header; `max_values` bounds its total count.
  static std::expected<DeltaDecoder, DeltaInvalid> open(std::string_view bytes,
                                                        unsigned value_width,
                                                        std::uint64_t max_values);
  // The next value, or none at the end.
  std::expected<std::optional<std::int64_t>, DeltaInvalid> next();

  std::uint64_t total_count() const { return total_; }
  // Bytes consumed so far.
  std::size_t position() const { return position_; }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t remaining_ = 0;
  std::uint64_t miniblocks_ = 0;
  std::uint64_t per_miniblock_ = 0;
  std::int64_t first_ = 0;
  std::int64_t last_ = 0;
  std::int64_t min_delta_ = 0;
  std::size_t widths_at_ = 0;
  std::uint64_t widths_left_ = 0;
  std::string_view miniblock_;
  std::uint64_t left_in_miniblock_ = 0;
  std::uint64_t taken_in_miniblock_ = 0;
  unsigned bit_width_ = 0;
  unsigned value_width_ = 64;
  bool first_pending_ = false;
};

enum class PageVerdict : std::uint8_t { Valid, Invalid, OffsetLimit };

// The validation pass's check of a delta-encoded value section holding
// `count` values.
PageVerdict check_delta_page(std::string_view section, Encoding encoding, unsigned value_width,
                             std::uint64_t count);

struct DeltaLengths {
  std::vector<std::int64_t> lengths;
  std::size_t consumed = 0;
  std::uint64_t total_count = 0;
};
std::expected<DeltaLengths, DeltaInvalid> decode_delta_lengths(std::string_view bytes,
                                                               std::uint64_t count);

struct DeltaTaken {
  std::size_t consumed = 0;
  std::uint64_t total_count = 0;
};
// Appends each value's low `byte_width` bytes, little-endian.
std::expected<DeltaTaken, DeltaInvalid> decode_delta_fixed(std::string_view bytes,
                                                           unsigned value_width,
                                                           std::uint64_t count, std::string& out,
                                                           unsigned byte_width);

}  // namespace quelt::parquet
