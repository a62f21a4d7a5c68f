#include "adapters/parquet_artifact/encode/definition_levels.h"

namespace quelt {
namespace {

// A bit-packed run is closed once it holds this many groups of eight.
constexpr std::uint32_t kMaxBitPackedGroups = 63;

}  // namespace

void DefinitionLevelEncoder::put(std::uint8_t level) {
  if (level == current_) {
    ++repeat_count_;
    // Beyond eight, a repeated level only lengthens the RLE run to come.
    if (repeat_count_ > 8) return;
  } else {
    if (repeat_count_ >= 8) write_rle_run();
    repeat_count_ = 1;
    current_ = level;
  }
  buffered_[buffered_count_++] = level;
  if (buffered_count_ == 8) flush_buffered();
}

void DefinitionLevelEncoder::flush_buffered() {
  if (repeat_count_ >= 8) {
    // The buffered levels belong to the RLE run that is forming.
    buffered_count_ = 0;
    if (bit_packed_count_ > 0) close_bit_packed_run();
    return;
  }
  write_buffered_group();
  if (bit_packed_count_ / 8 >= kMaxBitPackedGroups) close_bit_packed_run();
  repeat_count_ = 0;
}

void DefinitionLevelEncoder::write_rle_run() {
  std::uint64_t header = repeat_count_ * 2;
  while (header >= 0x80) {
    out_.push_back(static_cast<char>((header & 0x7F) | 0x80));
    header >>= 7;
  }
  out_.push_back(static_cast<char>(header));
  out_.push_back(static_cast<char>(current_));
  buffered_count_ = 0;
  repeat_count_ = 0;
}

void DefinitionLevelEncoder::write_buffered_group() {
  if (!indicator_position_) {
    indicator_position_ = out_.size();
    out_.push_back(0);
  }
  std::uint8_t packed = 0;
  for (std::uint32_t level_idx = 0; level_idx < buffered_count_; ++level_idx) {
    packed = static_cast<std::uint8_t>(packed | ((buffered_[level_idx] & 1u) << level_idx));
  }
  out_.push_back(static_cast<char>(packed));
  bit_packed_count_ += 8;
  buffered_count_ = 0;
}

void DefinitionLevelEncoder::close_bit_packed_run() {
  if (!indicator_position_) return;
  const std::uint32_t groups = bit_packed_count_ / 8;
  out_[*indicator_position_] = static_cast<char>(groups * 2 + 1);
  indicator_position_.reset();
  bit_packed_count_ = 0;
}

void DefinitionLevelEncoder::finish() {
  if (bit_packed_count_ == 0 && repeat_count_ == 0 && buffered_count_ == 0) return;
  const bool all_repeated =
      bit_packed_count_ == 0 && (repeat_count_ == buffered_count_ || buffered_count_ == 0);
  if (repeat_count_ > 0 && all_repeated) {
    write_rle_run();
  } else {
    // The padding zeros never count as levels: the page header gives the
    // number of values.
    for (std::uint32_t level_idx = buffered_count_; level_idx < 8; ++level_idx) {
      buffered_[level_idx] = 0;
    }
    if (buffered_count_ > 0) {
      buffered_count_ = 8;
      write_buffered_group();
    }
    close_bit_packed_run();
    repeat_count_ = 0;
  }
  current_ = 0;
}

void encode_definition_levels(const std::string& levels, std::string& out) {
  // A page without a missing cell, or with nothing else, is one RLE run:
  // the bytes the encoder gives for it, without visiting every level.
  if (!levels.empty() && levels.find_first_not_of(levels.front()) == std::string::npos) {
    std::uint64_t header = static_cast<std::uint64_t>(levels.size()) * 2;
    while (header >= 0x80) {
      out.push_back(static_cast<char>((header & 0x7F) | 0x80));
      header >>= 7;
    }
    out.push_back(static_cast<char>(header));
    out.push_back(levels.front());
    return;
  }
  DefinitionLevelEncoder encoder(out);
  for (const char level : levels) encoder.put(static_cast<std::uint8_t>(level));
  encoder.finish();
}

}  // namespace quelt
