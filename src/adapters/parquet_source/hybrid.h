// The RLE/bit-packed hybrid encoding and the deprecated BIT_PACKED layout,
// which hold every level and dictionary index of a page. The strict
// decoders hand each value, or each repeated run as one value with its
// count, to a sink that may refuse it; the run reader walks a stream run by
// run for the readers that only need to count what it holds.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <string_view>

namespace quelt::parquet {

struct HybridInvalid {
  friend bool operator==(const HybridInvalid&, const HybridInvalid&) = default;
};

// Value `index` of a run of `width`-bit values packed from the least
// significant bit of each byte; the run holds every byte it needs.
inline std::uint32_t unpack_lsb(std::string_view run, std::uint64_t index, unsigned width) {
  if (width == 0) return 0;
  const std::uint64_t bit = index * width;
  const std::size_t byte = static_cast<std::size_t>(bit / 8);
  std::uint64_t word = 0;
  const std::size_t available = run.size() - byte;
  // Eight bytes hold any value at any bit offset; only a run's last bytes
  // are read a byte count at a time.
  if (available >= 8) {
    std::memcpy(&word, run.data() + byte, 8);
  } else {
    std::memcpy(&word, run.data() + byte, available);
  }
  const std::uint64_t mask = width == 32 ? 0xFFFF'FFFFull : ((std::uint64_t{1} << width) - 1);
  return static_cast<std::uint32_t>((word >> (bit % 8)) & mask);
}

// Sink: `bool take(std::uint32_t value, std::uint64_t repeat)`; false refuses.
// Gives the position just after the last run used.
template <typename Sink>
std::expected<std::size_t, HybridInvalid> decode_hybrid(std::string_view bytes, unsigned width,
                                                        std::uint64_t count, Sink& sink) {
  if (width > 32) return std::unexpected(HybridInvalid{});
  if (count == 0) return 0;
  std::size_t position = 0;
  std::uint64_t taken = 0;
  while (position < bytes.size()) {
    std::uint64_t header = 0;
    bool ended = false;
    for (unsigned index = 0; index < 5; ++index) {
      if (position >= bytes.size()) return std::unexpected(HybridInvalid{});
      const unsigned byte = static_cast<unsigned char>(bytes[position++]);
      if (index == 4 && byte > 15) return std::unexpected(HybridInvalid{});
      header |= std::uint64_t{byte & 0x7F} << (7 * index);
      if (!(byte & 0x80)) {
        ended = true;
        break;
      }
    }
    if (!ended || header < 2) return std::unexpected(HybridInvalid{});
    const std::uint64_t left = count - taken;
    if (header & 1) {
      const std::uint64_t groups = header >> 1;
      const std::uint64_t run_bytes = groups * width;
      if (run_bytes > bytes.size() - position) return std::unexpected(HybridInvalid{});
      const std::string_view run = bytes.substr(position, static_cast<std::size_t>(run_bytes));
      const std::uint64_t use = left < groups * 8 ? left : groups * 8;
      for (std::uint64_t index = 0; index < use; ++index) {
        if (!sink.take(unpack_lsb(run, index, width), 1)) return std::unexpected(HybridInvalid{});
      }
      position += static_cast<std::size_t>(run_bytes);
      taken += use;
    } else {
      const std::uint64_t repeat = header >> 1;
      const unsigned value_bytes = (width + 7) / 8;
      if (value_bytes > bytes.size() - position) return std::unexpected(HybridInvalid{});
      std::uint64_t value = 0;
      for (unsigned index = 0; index < value_bytes; ++index) {
        value |= std::uint64_t{static_cast<unsigned char>(bytes[position + index])} << (8 * index);
      }
      position += value_bytes;
      if (width < 32 && (value >> width) != 0) return std::unexpected(HybridInvalid{});
      const std::uint64_t use = left < repeat ? left : repeat;
      if (!sink.take(static_cast<std::uint32_t>(value), use)) {
        return std::unexpected(HybridInvalid{});
      }
      taken += use;
    }
    if (taken == count) return position;
  }
  return std::unexpected(HybridInvalid{});
}

// `count` values packed from the most significant bit of each byte down.
template <typename Sink>
std::expected<void, HybridInvalid> decode_bit_packed(std::string_view bytes, unsigned width,
                                                     std::uint64_t count, Sink& sink) {
  if (width > 32) return std::unexpected(HybridInvalid{});
  if (width != 0 && count > UINT64_MAX / width) return std::unexpected(HybridInvalid{});
  const std::uint64_t bits = count * width;
  if ((bits + 7) / 8 > bytes.size()) return std::unexpected(HybridInvalid{});
  for (std::uint64_t index = 0; index < count; ++index) {
    std::uint32_t value = 0;
    const std::uint64_t first = index * width;
    for (unsigned bit = 0; bit < width; ++bit) {
      const std::uint64_t at = first + bit;
      const unsigned byte = static_cast<unsigned char>(bytes[static_cast<std::size_t>(at / 8)]);
      value = (value << 1) | ((byte >> (7 - at % 8)) & 1);
    }
    if (!sink.take(value, 1)) return std::unexpected(HybridInvalid{});
  }
  return {};
}

// The run reader of a hybrid stream: headers of up to ten bytes, a stream
// that ends (or ends inside a header) gives no further run.
class HybridRunReader {
 public:
  HybridRunReader(std::string_view stream, unsigned width) : stream_(stream), width_(width) {}

  struct Run {
    bool packed = false;
    // Values the run yields: a bit-packed run only as many as its bytes hold.
    std::uint64_t values = 0;
  };
  // Skips the unread rest of the current run and reads the next header.
  std::expected<std::optional<Run>, HybridInvalid> next_run();
  // Reads past `count` values, opening runs as needed; false when the
  // stream holds fewer.
  std::expected<bool, HybridInvalid> skip(std::uint64_t count);

 private:
  std::string_view stream_;
  unsigned width_;
  std::size_t position_ = 0;
  std::uint64_t left_in_run_ = 0;
  // Bytes the current bit-packed run occupies beyond position_ once read.
  std::size_t packed_end_ = 0;
  bool in_packed_ = false;
};

}  // namespace quelt::parquet
