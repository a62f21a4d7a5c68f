/*
 * Steps through a hybrid stream run by run without unpacking a value. next_run consumes one header
 * and leaves the run's value count in left_in_run_; skip spends that count and opens another run
 * when it reaches zero. The bytes of a bit-packed run are stepped over only when the next header
 * is wanted.
 */
#include "adapters/parquet_source/hybrid.h"

#include <algorithm>

namespace quelt::parquet {

std::expected<std::optional<HybridRunReader::Run>, HybridInvalid> HybridRunReader::next_run() {
  if (in_packed_) {
    position_ = packed_end_;
    in_packed_ = false;
  }
  left_in_run_ = 0;
  std::uint64_t header = 0;
  for (unsigned index = 0;; ++index) {
    if (position_ >= stream_.size()) return std::nullopt;
    const unsigned byte = static_cast<unsigned char>(stream_[position_++]);
    // Nine bytes of seven bits fill bits 0 to 62, so a tenth byte can add only bit 63.
    if (index == 9) {
      header |= std::uint64_t{byte & 1} << 63;
      if (byte & 0x80) {
        if (position_ < stream_.size()) return std::unexpected(HybridInvalid{});
        return std::nullopt;
      }
      break;
    }
    header |= std::uint64_t{byte & 0x7F} << (7 * index);
    if (!(byte & 0x80)) break;
  }
  if (header == 0) return std::nullopt;
  Run run;
  if (header & 1) {
    const std::uint64_t groups = header >> 1;
    const std::uint64_t declared = groups > (UINT64_MAX >> 3) ? UINT64_MAX : groups * 8;
    const std::uint64_t left_bytes = stream_.size() - position_;
    std::uint64_t held = declared;
    if (width_ != 0) {
      const std::uint64_t by_bits = left_bytes > UINT64_MAX / 8 ? UINT64_MAX : left_bytes * 8;
      held = std::min(declared, by_bits / width_);
      // Testing groups first keeps groups * width_ from wrapping. With width 3, 10 bytes left and
      // 4 groups, 12 bytes are cut to 10 and held is min(32, 80 / 3) = 26.
      const std::uint64_t run_bytes =
          groups > left_bytes / width_ + 1 ? left_bytes : std::min(left_bytes, groups * width_);
      packed_end_ = position_ + static_cast<std::size_t>(run_bytes);
    } else {
      packed_end_ = position_;
    }
    in_packed_ = true;
    run.packed = true;
    run.values = held;
  } else {
    const unsigned value_bytes = (width_ + 7) / 8;
    if (value_bytes > stream_.size() - position_) return std::unexpected(HybridInvalid{});
    position_ += value_bytes;
    run.values = header >> 1;
  }
  left_in_run_ = run.values;
  return run;
}

std::expected<bool, HybridInvalid> HybridRunReader::skip(std::uint64_t count) {
  while (count > 0) {
    if (left_in_run_ == 0) {
      auto run = next_run();
      if (!run) return std::unexpected(run.error());
      if (!*run) return false;
      // A run may hold no values, so the count is tested again before any is spent.
      continue;
    }
    const std::uint64_t step = std::min(count, left_in_run_);
    left_in_run_ -= step;
    count -= step;
  }
  return true;
}

}  // namespace quelt::parquet
