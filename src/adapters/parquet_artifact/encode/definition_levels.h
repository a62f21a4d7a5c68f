// Definition levels of a flat optional column (1 present, 0 missing) in the
// RLE/bit-packed hybrid encoding at bit width 1.
//
// The run splitting is fixed so that equal levels always give equal bytes:
// eight or more equal levels in a row become an RLE run (varint of count × 2,
// then the value byte); other levels are packed eight to a byte (level k of a
// group in bit k) into bit-packed runs of at most 63 groups, each preceded by
// its indicator byte (groups × 2 + 1). A last partial group is padded with
// zeros.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quelt {

class DefinitionLevelEncoder {
 public:
  // Appends to `out`, which must outlive the encoder.
  explicit DefinitionLevelEncoder(std::string& out) : out_(out) {}

  void put(std::uint8_t level);
  // Writes whatever is pending; the encoder is then ready for a new column.
  void finish();

 private:
  void flush_buffered();
  void write_rle_run();
  void write_buffered_group();
  void close_bit_packed_run();

  std::string& out_;
  std::uint8_t current_ = 0;
  std::uint64_t repeat_count_ = 0;
  std::array<std::uint8_t, 8> buffered_{};
  std::uint32_t buffered_count_ = 0;
  std::uint32_t bit_packed_count_ = 0;  // levels in the open bit-packed run
  std::optional<std::size_t> indicator_position_;
};

// Encodes `levels` (each 0 or 1) and appends the bytes to `out`.
void encode_definition_levels(const std::string& levels, std::string& out);

}  // namespace quelt
