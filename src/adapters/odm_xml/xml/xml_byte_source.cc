/*
 * Hands out the input in buffered chunks, taken from memory or from an archive member, and checks
 * them on the way. A caller alternates fill, which returns a view of the unconsumed bytes, with
 * consume, which moves past them; only when none are left does fill read again. A refill counts
 * the bytes against the limit, looks at the encoding once, then scans for forbidden characters. A
 * possible start of U+FFFE or U+FFFF at the chunk's end is held back and moved to the front of the
 * next one.
 */
#include "adapters/odm_xml/xml/xml_byte_source.h"

#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "adapters/odm_xml/xml/archive_stream.h"

namespace quelt {
namespace {

bool starts_with_bytes(std::string_view text, std::initializer_list<unsigned char> bytes) {
  if (text.size() < bytes.size()) return false;
  std::size_t index = 0;
  for (unsigned char byte : bytes) {
    if (static_cast<unsigned char>(text[index++]) != byte) return false;
  }
  return true;
}

// Whether any of eight bytes is below 0x20 or equal to 0xEF.
bool may_hold_non_character(const char* bytes) {
  // The subtraction handles all eight bytes at once and leaves a high bit set where one matches.
  // Tab, line feed and carriage return count too, so true means only that the caller must look
  // closer.
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, 8);
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  const std::uint64_t ef = word ^ (kOnes * 0xEF);
  const std::uint64_t is_ef = (ef - kOnes) & ~ef & kHighs;
  return (below_space | is_ef) != 0;
}

// Where the scan of `count` bytes from `index` on must look at single bytes:
// at the first control byte other than tab, line feed and carriage return,
// or the first EF, found sixteen bytes at a time; then eight at a time.
std::size_t skip_plain_bytes(const char* bytes, std::size_t index, std::size_t count) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i tab = _mm_set1_epi8(0x09);
  const __m128i line_feed = _mm_set1_epi8(0x0A);
  const __m128i carriage_return = _mm_set1_epi8(0x0D);
  const __m128i ef = _mm_set1_epi8(static_cast<char>(0xEF));
  while (index + 16 <= count) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + index));
    // Unsigned below 0x20: the saturating 0x20 - byte is not zero.
    const __m128i control = _mm_andnot_si128(
        _mm_cmpeq_epi8(_mm_subs_epu8(space, block), _mm_setzero_si128()), _mm_set1_epi8(-1));
    const __m128i white = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, tab), _mm_cmpeq_epi8(block, line_feed)),
        _mm_cmpeq_epi8(block, carriage_return));
    const __m128i suspect = _mm_or_si128(_mm_andnot_si128(white, control), _mm_cmpeq_epi8(block, ef));
    const int mask = _mm_movemask_epi8(suspect);
    if (mask != 0) return index + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    index += 16;
  }
#endif
  while (index + 8 <= count && !may_hold_non_character(bytes + index)) index += 8;
  // The eight-byte step stops at the start of its group, and a tail under eight bytes is not
  // searched, so the byte at this index may be plain; fill tests it and goes on.
  return index;
}

}  // namespace

std::optional<std::string_view> detect_wide_encoding(std::string_view first_bytes) {
  // UTF-32 goes first: FF FE 00 00 and 3C 00 00 00 also begin with the UTF-16 patterns FF FE and
  // 3C 00.
  if (first_bytes.size() >= 4 &&
      (starts_with_bytes(first_bytes, {0x00, 0x00, 0xFE, 0xFF}) ||
       starts_with_bytes(first_bytes, {0xFF, 0xFE, 0x00, 0x00}) ||
       starts_with_bytes(first_bytes, {0x00, 0x00, 0x00, 0x3C}) ||
       starts_with_bytes(first_bytes, {0x3C, 0x00, 0x00, 0x00}))) {
    return "UTF-32";
  }
  if (first_bytes.size() >= 2 &&
      (starts_with_bytes(first_bytes, {0xFE, 0xFF}) || starts_with_bytes(first_bytes, {0xFF, 0xFE}) ||
       starts_with_bytes(first_bytes, {0x00, 0x3C}) || starts_with_bytes(first_bytes, {0x3C, 0x00}))) {
    return "UTF-16";
  }
  return std::nullopt;
}

// The bytes are only viewed here and copied into the buffer piece by piece, so they must stay
// alive until the reading is done.
XmlByteSource::XmlByteSource(std::string_view bytes, std::optional<std::uint64_t> byte_limit)
    : memory_(bytes), byte_limit_(byte_limit), buffer_(kXmlSourceBufferBytes, '\0') {}

XmlByteSource::XmlByteSource(ArchiveMemberReader member, std::optional<std::uint64_t> byte_limit)
    : member_(std::make_unique<ArchiveMemberReader>(std::move(member))),
      byte_limit_(byte_limit),
      buffer_(kXmlSourceBufferBytes, '\0') {}

XmlByteSource::XmlByteSource(XmlByteSource&&) noexcept = default;
XmlByteSource& XmlByteSource::operator=(XmlByteSource&&) noexcept = default;
XmlByteSource::~XmlByteSource() = default;

std::optional<std::uint64_t> XmlByteSource::input_size() const {
  // read_input takes from memory_ what fill adds to bytes_read_, so the sum stays the same
  // throughout the read.
  if (!member_) return saturating_add(bytes_read_, memory_.size());
  if (!member_->size_known()) return std::nullopt;
  return saturating_add(bytes_read_, member_->remaining());
}

void XmlByteSource::consume(std::size_t count) {
  read_position_ += count;
  base_offset_ += count;
}

// Reads into the buffer from `from` on; 0 at the end of the input.
std::expected<std::size_t, ByteReadError> XmlByteSource::read_input(std::size_t from) {
  std::span<char> free(buffer_.data() + from, buffer_.size() - from);
  if (!member_) {
    const std::size_t count = std::min(free.size(), memory_.size());
    std::memcpy(free.data(), memory_.data(), count);
    memory_.remove_prefix(count);
    return count;
  }
  return member_->read(free);
}

std::expected<std::string_view, ByteReadError> XmlByteSource::fill() {
  if (read_position_ < data_end_) {
    return std::string_view(buffer_.data() + read_position_, data_end_ - read_position_);
  }
  // The fault stays set, so a further fill fails with it again.
  if (pending_) return std::unexpected(ByteReadError{*pending_});
  // The bytes between the data end and the held-back bytes were consumed;
  // the buffer's first byte is now the first held-back byte.
  if (held_back_ > 0) {
    // The ranges can overlap, for instance with one byte delivered and two held back, hence
    // memmove.
    std::memmove(buffer_.data(), buffer_.data() + data_end_, held_back_);
  }
  std::size_t buffered = held_back_;
  held_back_ = 0;
  read_position_ = data_end_ = 0;
  for (;;) {
    std::size_t count = 0;
    if (!input_ended_) {
      auto got = read_input(buffered);
      if (!got) return std::unexpected(std::move(got).error());
      count = *got;
      if (count == 0) input_ended_ = true;
    }
    buffered += count;
    bytes_read_ = saturating_add(bytes_read_, count);
    // An input of exactly the limit passes; one byte more fails before anything of this chunk is
    // delivered.
    if (byte_limit_ && bytes_read_ > *byte_limit_) {
      return std::unexpected(SourceReadError{source_read_error::Limit{
          OdmReadLimit{OdmLimitResource::XmlBytes, *byte_limit_, {}}}});
    }
    if (first_chunk_pending_) {
      // Four bytes are needed to tell UTF-32 from UTF-16; an input that ends sooner is judged by
      // what it has.
      if (buffered < 4 && !input_ended_) continue;
      first_chunk_pending_ = false;
      const std::string_view first(buffer_.data(), buffered);
      byte_order_mark_ = starts_with_bytes(first, {0xEF, 0xBB, 0xBF});
      if (auto wide = detect_wide_encoding(first)) {
        return std::unexpected(SourceReadError{source_read_error::Encoding{*wide}});
      }
    }
    // A final EF or EF BF may begin U+FFFE or U+FFFF in the next chunk.
    std::size_t hold = 0;
    // After the end no next chunk can complete the sequence, so a final EF is delivered as it is.
    if (!input_ended_ && buffered > 0) {
      const auto last = static_cast<unsigned char>(buffer_[buffered - 1]);
      if (last == 0xEF) {
        hold = 1;
      } else if (last == 0xBF && buffered >= 2 &&
                 static_cast<unsigned char>(buffer_[buffered - 2]) == 0xEF) {
        hold = 2;
      }
    }
    const std::size_t scanned = buffered - hold;
    for (std::size_t index = 0; index < scanned; ++index) {
      index = skip_plain_bytes(buffer_.data(), index, scanned);
      if (index >= scanned) break;
      const auto byte = static_cast<unsigned char>(buffer_[index]);
      std::uint32_t value = 0;
      if (byte < 0x20 && byte != 0x09 && byte != 0x0A && byte != 0x0D) {
        value = byte;
      } else if (byte == 0xEF && index + 2 < buffered &&
                 static_cast<unsigned char>(buffer_[index + 1]) == 0xBF &&
                 (static_cast<unsigned char>(buffer_[index + 2]) & 0xFE) == 0xBE) {
        value = static_cast<unsigned char>(buffer_[index + 2]) == 0xBE ? 0xFFFE : 0xFFFF;
      } else {
        continue;
      }
      // Everything before the buffer's start has been consumed, so base_offset_ is the input
      // offset of index 0: 65536 and index 10 give position 65546.
      SourceReadError fault = source_read_error::Character{base_offset_ + index, value};
      // An empty view would mean the end of the input, so a fault with no bytes before it is
      // returned at once.
      if (index == 0) return std::unexpected(ByteReadError{fault});
      pending_ = fault;
      data_end_ = index;
      return std::string_view(buffer_.data(), data_end_);
    }
    // Only held-back bytes are there, say after a read of a single EF; an empty view would look
    // like the end, so more is read.
    if (scanned == 0 && !input_ended_) continue;
    held_back_ = hold;
    data_end_ = scanned;
    return std::string_view(buffer_.data(), data_end_);
  }
}

}  // namespace quelt
