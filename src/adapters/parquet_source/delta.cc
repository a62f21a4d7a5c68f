/*
 * Decodes Parquet's delta-packed integers and checks or unpacks the page sections built on them.
 * DeltaDecoder::open validates a stream's header, after which next yields one value per call,
 * loading blocks and miniblocks as they are reached. The decoder keeps a view, so the bytes must
 * outlive it, and its position marks the end of the stream only once next has returned nothing.
 * The page check and both decode functions therefore drain a stream before using that position to
 * find what follows it.
 */
#include "adapters/parquet_source/delta.h"

#include "adapters/parquet_source/hybrid.h"

namespace quelt::parquet {

namespace {

std::unexpected<DeltaInvalid> delta_invalid() { return std::unexpected(DeltaInvalid{}); }

// Reads seven bits per byte, lowest group first, until a byte without the high bit: 0x80 0x01
// gives 128. On success `position` stands just past the last byte read.
std::expected<std::uint64_t, DeltaInvalid> read_delta_uleb(std::string_view bytes,
                                                           std::size_t& position) {
  std::uint64_t value = 0;
  for (unsigned index = 0; index < 10; ++index) {
    if (position >= bytes.size()) return delta_invalid();
    const unsigned byte = static_cast<unsigned char>(bytes[position++]);
    // Nine bytes supply 63 bits, so the tenth may add only bit 63; anything larger would overflow
    // or run on.
    if (index == 9 && byte > 1) return delta_invalid();
    value |= std::uint64_t{byte & 0x7F} << (7 * index);
    if (!(byte & 0x80)) return value;
  }
  return delta_invalid();
}

std::expected<std::int64_t, DeltaInvalid> read_delta_zigzag(std::string_view bytes,
                                                            std::size_t& position) {
  auto raw = read_delta_uleb(bytes, position);
  if (!raw) return delta_invalid();
  // The low bit is the sign: raw 3 gives 1 xor all ones, which is -2, and raw 4 gives 2.
  return static_cast<std::int64_t>((*raw >> 1) ^ (~(*raw & 1) + 1));
}

bool fits_i32(std::int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

}  // namespace

// `max_values` caps the total the header may claim, so callers can size buffers by it. A smaller
// total is accepted here and left for the caller to compare.
std::expected<DeltaDecoder, DeltaInvalid> DeltaDecoder::open(std::string_view bytes,
                                                             unsigned value_width,
                                                             std::uint64_t max_values) {
  if (value_width != 32 && value_width != 64) return delta_invalid();
  DeltaDecoder decoder;
  decoder.bytes_ = bytes;
  decoder.value_width_ = value_width;
  std::size_t& position = decoder.position_;
  auto block_size = read_delta_uleb(bytes, position);
  if (!block_size) return delta_invalid();
  auto miniblocks = read_delta_uleb(bytes, position);
  if (!miniblocks) return delta_invalid();
  auto total = read_delta_uleb(bytes, position);
  if (!total) return delta_invalid();
  if (*total > max_values) return delta_invalid();
  if (*block_size == 0 || *block_size % 128 != 0) return delta_invalid();
  if (*miniblocks == 0 || *miniblocks > *block_size || *block_size % *miniblocks != 0) {
    return delta_invalid();
  }
  const std::uint64_t per_miniblock = *block_size / *miniblocks;
  // Miniblocks of a multiple of 32 values fill whole bytes at any bit width: 32 values of 5 bits
  // take 20 bytes. A block of 128 in 8 miniblocks would hold 16 each and is refused.
  if (per_miniblock % 32 != 0) return delta_invalid();
  auto first = read_delta_zigzag(bytes, position);
  if (!first) return delta_invalid();
  if (value_width == 32 && !fits_i32(*first)) return delta_invalid();
  decoder.total_ = *total;
  decoder.miniblocks_ = *miniblocks;
  decoder.per_miniblock_ = per_miniblock;
  decoder.first_ = *first;
  decoder.last_ = *first;
  decoder.first_pending_ = *total > 0;
  // The first value sits in the header, so the blocks hold one fewer; a total of 0 or 1 needs no
  // block at all.
  decoder.remaining_ = *total > 0 ? *total - 1 : 0;
  return decoder;
}

// An empty optional means the stream has ended, an error that it is malformed. Each value depends
// on the one before it, so values can only be taken in order.
std::expected<std::optional<std::int64_t>, DeltaInvalid> DeltaDecoder::next() {
  if (first_pending_) {
    first_pending_ = false;
    return first_;
  }
  if (remaining_ == 0) return std::nullopt;
  if (left_in_miniblock_ == 0) {
    if (widths_left_ == 0) {
      auto min_delta = read_delta_zigzag(bytes_, position_);
      if (!min_delta) return delta_invalid();
      if (value_width_ == 32 && !fits_i32(*min_delta)) return delta_invalid();
      min_delta_ = *min_delta;
      // One width byte per miniblock precedes the packed data, and all must be present even when
      // the last block uses only some of them.
      if (miniblocks_ > bytes_.size() - position_) return delta_invalid();
      widths_at_ = position_;
      widths_left_ = miniblocks_;
      position_ += static_cast<std::size_t>(miniblocks_);
    }
    bit_width_ = static_cast<unsigned char>(bytes_[widths_at_++]);
    --widths_left_;
    if (bit_width_ > value_width_) return delta_invalid();
    const std::uint64_t length = bit_width_ * per_miniblock_ / 8;
    if (length > bytes_.size() - position_) return delta_invalid();
    miniblock_ = bytes_.substr(position_, static_cast<std::size_t>(length));
    position_ += static_cast<std::size_t>(length);
    // The last miniblock is stored at full length, but only the remaining values are taken from
    // it. With 10 values in total and 32 per miniblock at width 4, 16 bytes are passed over and 9
    // deltas read.
    left_in_miniblock_ = std::min(per_miniblock_, remaining_);
    taken_in_miniblock_ = 0;
  }
  std::uint64_t packed = 0;
  // Width 0 stores no bytes: every delta in the miniblock equals the block's minimum.
  if (bit_width_ > 0) {
    // Widths above 32 span more than one 32-bit read.
    const std::uint64_t bit = taken_in_miniblock_ * bit_width_;
    // Gathers the value from its lowest bits up, at most one byte at a time. At width 5 the second
    // value starts at bit 5, taking 3 bits from byte 0 and then 2 from byte 1.
    for (unsigned done = 0; done < bit_width_;) {
      const std::uint64_t at = bit + done;
      const unsigned byte =
          static_cast<unsigned char>(miniblock_[static_cast<std::size_t>(at / 8)]);
      const unsigned offset = static_cast<unsigned>(at % 8);
      const unsigned take = std::min(8 - offset, bit_width_ - done);
      packed |= std::uint64_t{(byte >> offset) & ((1u << take) - 1)} << done;
      done += take;
    }
  }
  // Unsigned addition lets the sum wrap without undefined behaviour. For 32-bit values the cut to
  // 32 bits wraps too: 2147483647 plus a delta of 1 gives -2147483648.
  std::uint64_t sum =
      static_cast<std::uint64_t>(last_) + static_cast<std::uint64_t>(min_delta_) + packed;
  std::int64_t value = 0;
  if (value_width_ == 32) {
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum));
  } else {
    value = static_cast<std::int64_t>(sum);
  }
  last_ = value;
  ++taken_in_miniblock_;
  --left_in_miniblock_;
  --remaining_;
  return value;
}

// `value_width` matters only to the binary packed case; lengths are read as 32-bit values.
PageVerdict check_delta_page(std::string_view section, Encoding encoding, unsigned value_width,
                             std::uint64_t count) {
  switch (encoding) {
    case Encoding::DeltaBinaryPacked: {
      auto decoder = DeltaDecoder::open(section, value_width, count);
      if (!decoder) return PageVerdict::Invalid;
      while (true) {
        auto value = decoder->next();
        if (!value) return PageVerdict::Invalid;
        if (!*value) break;
      }
      // open has already refused a total above `count`, so this catches a page holding too few.
      return decoder->total_count() == count ? PageVerdict::Valid : PageVerdict::Invalid;
    }
    case Encoding::DeltaLengthByteArray: {
      auto decoder = DeltaDecoder::open(section, 32, count);
      if (!decoder) return PageVerdict::Invalid;
      std::uint64_t sum = 0;
      while (true) {
        auto value = decoder->next();
        if (!value) return PageVerdict::Invalid;
        if (!*value) break;
        if (**value < 0) return PageVerdict::Invalid;
        if (__builtin_add_overflow(sum, static_cast<std::uint64_t>(**value), &sum)) {
          return PageVerdict::Invalid;
        }
      }
      if (decoder->total_count() != count) return PageVerdict::Invalid;
      // The texts follow the lengths, so the bytes left must cover their sum; surplus bytes are
      // accepted.
      if (section.size() - decoder->position() < sum) return PageVerdict::Invalid;
      return PageVerdict::Valid;
    }
    case Encoding::DeltaByteArray: {
      // The suffix lengths start where the prefix lengths end, which is known only after a full
      // pass; a second decoder then walks the prefixes in step with the suffixes.
      auto prefixes = DeltaDecoder::open(section, 32, count);
      if (!prefixes) return PageVerdict::Invalid;
      while (true) {
        auto value = prefixes->next();
        if (!value) return PageVerdict::Invalid;
        if (!*value) break;
        if (**value < 0) return PageVerdict::Invalid;
      }
      const std::size_t suffix_start = prefixes->position();
      auto prefix_walk = DeltaDecoder::open(section, 32, count);
      auto suffixes = DeltaDecoder::open(section.substr(suffix_start), 32, count);
      if (!prefix_walk || !suffixes) return PageVerdict::Invalid;
      std::uint64_t suffix_total = 0;
      std::uint64_t value_total = 0;
      bool value_overflow = false;
      std::int64_t previous = 0;
      while (true) {
        auto suffix = suffixes->next();
        if (!suffix) return PageVerdict::Invalid;
        if (!*suffix) break;
        auto prefix = prefix_walk->next();
        if (!prefix || !*prefix) return PageVerdict::Invalid;
        // A prefix is borrowed from the previous value and cannot be longer than it. `previous`
        // starts at 0, so the first prefix must be 0.
        if (**suffix < 0 || **prefix < 0 || **prefix > previous) return PageVerdict::Invalid;
        if (__builtin_add_overflow(suffix_total, static_cast<std::uint64_t>(**suffix),
                                   &suffix_total)) {
          return PageVerdict::Invalid;
        }
        // Lengths 0+5 and then 3+2 give values of 5 bytes each: 7 suffix bytes are stored, but the
        // values expand to 10.
        previous = **prefix + **suffix;
        if (__builtin_add_overflow(value_total, static_cast<std::uint64_t>(previous),
                                   &value_total)) {
          // Only noted here, so that a malformed remainder still makes the page Invalid rather
          // than OffsetLimit.
          value_overflow = true;
        }
      }
      // The suffix decoder's position counts from `suffix_start`, so both are subtracted to find
      // the bytes left for suffix texts.
      if (section.size() - suffix_start - suffixes->position() < suffix_total) {
        return PageVerdict::Invalid;
      }
      if (prefixes->total_count() != count || suffixes->total_count() != count) {
        return PageVerdict::Invalid;
      }
      if (value_overflow || value_total >= (std::uint64_t{1} << 31))
        return PageVerdict::OffsetLimit;
      return PageVerdict::Valid;
    }
    default:
      return PageVerdict::Invalid;
  }
}

// `consumed` is the offset just past the lengths. Whether the texts are present, and whether
// `total_count` reaches `count`, is not checked here.
std::expected<DeltaLengths, DeltaInvalid> decode_delta_lengths(std::string_view bytes,
                                                               std::uint64_t count) {
  auto decoder = DeltaDecoder::open(bytes, 32, count);
  if (!decoder) return delta_invalid();
  DeltaLengths result;
  result.lengths.reserve(static_cast<std::size_t>(decoder->total_count()));
  while (true) {
    auto value = decoder->next();
    if (!value) return delta_invalid();
    if (!*value) break;
    if (**value < 0) return delta_invalid();
    result.lengths.push_back(**value);
  }
  result.consumed = decoder->position();
  result.total_count = decoder->total_count();
  return result;
}

// Appends to `out`, and values written before a failure stay there. `byte_width` must be at most
// 8, the size of the scratch buffer.
std::expected<DeltaTaken, DeltaInvalid> decode_delta_fixed(std::string_view bytes,
                                                           unsigned value_width,
                                                           std::uint64_t count, std::string& out,
                                                           unsigned byte_width) {
  auto decoder = DeltaDecoder::open(bytes, value_width, count);
  if (!decoder) return delta_invalid();
  out.reserve(out.size() + static_cast<std::size_t>(decoder->total_count() * byte_width));
  while (true) {
    auto value = decoder->next();
    if (!value) return delta_invalid();
    if (!*value) break;
    const std::uint64_t bits = static_cast<std::uint64_t>(**value);
    char little[8];
    // Lowest byte first, so cutting to `byte_width` keeps the low bytes: -2 at 4 bytes is FE FF FF
    // FF.
    for (unsigned index = 0; index < 8; ++index)
      little[index] = static_cast<char>(bits >> (8 * index));
    out.append(little, byte_width);
  }
  return DeltaTaken{decoder->position(), decoder->total_count()};
}

}  // namespace quelt::parquet
