/*
 * Turns the stored bytes of one page into its uncompressed payload. decompress_page checks ranges
 * and sizes, chooses a route from the codec code, and either passes on the stored bytes or
 * decompresses what follows the level prefix and joins the two. Every decompressor must produce
 * exactly the expected length, and reports a shortfall, a surplus or a corrupt stream alike as
 * CodecInvalid. Gzip, Brotli and LZ4 frames grow their output through StreamOutput, LZ4 blocks are
 * walked before output is allocated, and Zstandard may retry with larger buffers.
 */
#include "adapters/parquet_source/page_codec.h"

#include <brotli/decode.h>
#include <lz4.h>
#include <lz4frame.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "adapters/parquet_source/closed_profile.h"
#include "adapters/parquet_source/framing.h"

namespace quelt::parquet {

namespace {

// This is also the largest 32-bit int, so sizes admitted by decompress_page survive the casts to
// int that the LZ4 calls need.
constexpr std::uint64_t kMaxPageSize = 2'147'483'647;
constexpr std::size_t kStreamRead = 8'192;
// Brotli's own state and ring buffer beside the output it is asked for.
constexpr std::uint64_t kBrotliWorkingBytes = 32ull << 20;

std::unexpected<CodecInvalid> codec_invalid() { return std::unexpected(CodecInvalid{}); }

// The output of a streaming codec: grows by doubling, never past one byte
// more than expected, so that surplus output is seen without holding it.
class StreamOutput {
 public:
  explicit StreamOutput(std::uint64_t expected) : expected_(expected) {}

  // Room for the next read, at most 8,192 bytes and at most one byte more
  // than is still expected.
  std::span<char> next_read() {
    // The extra byte keeps the room nonempty after the last expected byte, so a codec can still
    // reach its end or reveal a surplus. With 10,000 expected and full reads, the rooms are 8,192
    // and then 1,809 bytes. The subtraction relies on callers stopping once produced returns
    // false.
    const std::uint64_t want = std::min<std::uint64_t>(kStreamRead, expected_ - produced_ + 1);
    if (buffer_.size() < produced_ + want) {
      const std::uint64_t cap = expected_ + 1;
      // For 10,000 expected bytes the buffer grows from 8,192 to 10,001: doubling asks for 16,384
      // and the cap cuts it. Growth may move the buffer, so a span from an earlier call must not
      // be used again.
      std::uint64_t size = std::max<std::uint64_t>({8, buffer_.size() * 2, produced_ + want});
      buffer_.resize(static_cast<std::size_t>(std::min(size, cap)));
    }
    return {buffer_.data() + produced_, static_cast<std::size_t>(want)};
  }
  // False when the output passed the expected size.
  bool produced(std::size_t count) {
    produced_ += count;
    return produced_ <= expected_;
  }
  bool complete() const { return produced_ == expected_; }
  std::string take() {
    // The buffer usually has slack past the produced bytes, which must go before the string is
    // handed over.
    buffer_.resize(static_cast<std::size_t>(produced_));
    return std::move(buffer_);
  }

 private:
  std::uint64_t expected_;
  std::uint64_t produced_ = 0;
  std::string buffer_;
};

struct InflateEnd {
  void operator()(z_stream* stream) const {
    // inflateEnd frees zlib's internal state through the stream, so it has to run before the
    // stream itself is deleted.
    inflateEnd(stream);
    delete stream;
  }
};

// Reads a little-endian value of `count` bytes at `position`.
std::uint64_t read_le(std::string_view bytes, std::size_t position, unsigned count) {
  std::uint64_t value = 0;
  for (unsigned index = 0; index < count; ++index) {
    value |= std::uint64_t{static_cast<unsigned char>(bytes[position + index])} << (8 * index);
  }
  return value;
}

// The counts in front of Hadoop LZ4 blocks are big-endian, unlike the offsets inside a block. As
// with read_le, the caller must first make sure that the bytes are there.
std::uint32_t read_be32(std::string_view bytes, std::size_t position) {
  std::uint32_t value = 0;
  for (unsigned index = 0; index < 4; ++index) {
    value = (value << 8) | static_cast<unsigned char>(bytes[position + index]);
  }
  return value;
}

// Brotli's allocations are counted so that a stream cannot make the decoder
// hold more than its output plus a fixed working set.
struct BrotliBudget {
  std::uint64_t used = 0;
  std::uint64_t limit = 0;
};

void* brotli_alloc(void* opaque, std::size_t size) {
  auto* budget = static_cast<BrotliBudget*>(opaque);
  // Every block is preceded by its own total, which brotli_free reads to give the budget back. The
  // header takes a whole max_align_t so that the address returned stays aligned for any type.
  // Where that is 16 bytes, a request for 100 counts as 116.
  const std::uint64_t total = std::uint64_t{size} + sizeof(std::max_align_t);
  // A null result makes the decoder fail, so a stream that wants too much memory ends as an
  // invalid page.
  if (budget->used + total > budget->limit) return nullptr;
  void* block = std::malloc(static_cast<std::size_t>(total));
  if (!block) return nullptr;
  budget->used += total;
  std::memcpy(block, &total, sizeof(total));
  return static_cast<char*>(block) + sizeof(std::max_align_t);
}

void brotli_free(void* opaque, void* address) {
  if (!address) return;
  auto* budget = static_cast<BrotliBudget*>(opaque);
  void* block = static_cast<char*>(address) - sizeof(std::max_align_t);
  std::uint64_t total = 0;
  std::memcpy(&total, block, sizeof(total));
  budget->used -= total;
  std::free(block);
}

struct BrotliDestroy {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

struct Lz4FrameFree {
  void operator()(LZ4F_dctx* context) const { LZ4F_freeDecompressionContext(context); }
};

struct ZstdFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// Reads one varint-extended length of an LZ4 sequence: `base` is the
// token's nibble; when it is 15, following bytes are added while each is 255.
bool lz4_length(std::string_view block, std::size_t& position, std::uint64_t base,
                std::uint64_t& length) {
  // A nibble of 15 followed by the bytes 255 and 10 gives 15 + 255 + 10 = 280. The byte below 255
  // ends the length, so a block that stops before one is refused. position is left just after the
  // last byte read.
  length = base;
  if (base != 15) return true;
  while (true) {
    if (position >= block.size()) return false;
    const unsigned byte = static_cast<unsigned char>(block[position++]);
    if (length > UINT64_MAX - byte) return false;
    length += byte;
    if (byte != 255) return true;
  }
}

CodecResult<std::string> raw_lz4_into(std::string_view block, std::uint64_t expected) {
  // The walk comes first so that a block which cannot yield the expected size never causes the
  // allocation below.
  if (!validate_lz4_block(block, expected)) return codec_invalid();
  if (block.size() > INT_MAX) return codec_invalid();
  std::string out(static_cast<std::size_t>(expected), '\0');
  if (expected == 0) return out;
  const int written = LZ4_decompress_safe(block.data(), out.data(), static_cast<int>(block.size()),
                                          static_cast<int>(expected));
  if (written < 0 || static_cast<std::uint64_t>(written) != expected) return codec_invalid();
  return out;
}

}  // namespace

// Replays the block's sequences by their lengths alone, writing nothing. The bytes 0x14 'a' 0x01
// 0x00 0x10 'b' give one literal, a match of 4 + 4 = 8 and one more literal, 10 in all. produced
// never passes expected, so the subtractions cannot wrap. An empty block passes only when nothing
// is expected.
bool validate_lz4_block(std::string_view block, std::uint64_t expected) {
  std::size_t position = 0;
  std::uint64_t produced = 0;
  while (position < block.size()) {
    const unsigned token = static_cast<unsigned char>(block[position++]);
    std::uint64_t literals = 0;
    if (!lz4_length(block, position, token >> 4, literals)) return false;
    if (literals > block.size() - position) return false;
    if (literals > expected - produced) return false;
    position += static_cast<std::size_t>(literals);
    produced += literals;
    // The last sequence may end after its literals, with no offset or match.
    if (position == block.size()) break;
    if (block.size() - position < 2) return false;
    const std::uint64_t offset = read_le(block, position, 2);
    position += 2;
    // A match copies from output already made, this sequence's literals included, so it cannot
    // reach back before the first byte.
    if (offset == 0 || offset > produced) return false;
    std::uint64_t match = 0;
    if (!lz4_length(block, position, token & 15, match)) return false;
    if (match > UINT64_MAX - 4) return false;
    // The format stores match lengths less their minimum of 4.
    match += 4;
    if (match > expected - produced) return false;
    produced += match;
  }
  return produced == expected;
}

CodecResult<std::string> decompress_snappy(std::string_view part, std::uint64_t expected) {
  // The leading length is read before anything is allocated. The library
  // checks the rest as it writes, in the one pass: every literal inside the
  // stream, every copy inside what it produced, never more than the leading
  // length, and exactly that length at the end. A success wrote every byte,
  // so they are not cleared first.
  std::size_t declared = 0;
  if (!snappy::GetUncompressedLength(part.data(), part.size(), &declared) ||
      declared != expected) {
    return codec_invalid();
  }
  std::string out;
  const auto size = static_cast<std::size_t>(expected);
  out.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
  if (!snappy::RawUncompress(part.data(), part.size(), out.data())) return codec_invalid();
  return out;
}

CodecResult<std::string> decompress_gzip(std::string_view part, std::uint64_t expected) {
  std::unique_ptr<z_stream, InflateEnd> stream(new z_stream{});
  // Window bits of 15 plus 16 make zlib accept only the gzip wrapper; a bare deflate or zlib
  // stream fails at its header.
  if (inflateInit2(stream.get(), 15 + 16) != Z_OK) {
    // Nothing to end when the initialisation failed.
    delete stream.release();
    return codec_invalid();
  }
  StreamOutput output(expected);
  stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
  // zlib counts input in a uInt, so a longer part is fed in pieces and left_beyond holds what has
  // not been offered yet.
  stream->avail_in = static_cast<uInt>(std::min<std::size_t>(part.size(), UINT_MAX));
  std::size_t left_beyond = part.size() - stream->avail_in;
  while (true) {
    std::span<char> room = output.next_read();
    stream->next_out = reinterpret_cast<Bytef*>(room.data());
    stream->avail_out = static_cast<uInt>(room.size());
    const int status = inflate(stream.get(), Z_NO_FLUSH);
    if (!output.produced(room.size() - stream->avail_out)) return codec_invalid();
    // The refill comes before the status is examined, so that avail_in == 0 below really means the
    // end of the part. next_in needs no change, since zlib has already moved it to the next piece.
    if (stream->avail_in == 0 && left_beyond > 0) {
      const std::size_t more = std::min<std::size_t>(left_beyond, UINT_MAX);
      stream->avail_in = static_cast<uInt>(more);
      left_beyond -= more;
    }
    if (status == Z_STREAM_END) {
      // Another member follows; a surplus byte fails as its header.
      if (stream->avail_in == 0) break;
      // The reset keeps the input position, and output keeps counting, so members of 60 and 40
      // bytes together satisfy an expected 100.
      if (inflateReset(stream.get()) != Z_OK) return codec_invalid();
      continue;
    }
    // There is always output room, so no progress without input means a truncated stream; going on
    // would loop forever.
    if (status == Z_BUF_ERROR && stream->avail_in == 0) return codec_invalid();
    if (status != Z_OK && status != Z_BUF_ERROR) return codec_invalid();
  }
  if (!output.complete()) return codec_invalid();
  return output.take();
}

CodecResult<std::string> decompress_brotli(std::string_view part, std::uint64_t expected) {
  if (part.empty()) return codec_invalid();
  const unsigned first = static_cast<unsigned char>(part[0]);
  // This first byte announces the large-window form of the header, whose second byte holds the
  // window bits in its low six. For example, 0x11 0x18 asks for 24 bits and goes on, while a value
  // outside 10 to 30 is refused before a decoder is created.
  if ((first & 0x7F) == 0x11) {
    if ((first & 0x80) || part.size() < 2) return codec_invalid();
    const unsigned bits = static_cast<unsigned char>(part[1]) & 0x3F;
    if (bits < 10 || bits > 30) return codec_invalid();
  }
  // The budget is declared before the state so that it outlives it: destroying the decoder calls
  // brotli_free, which still updates the budget.
  BrotliBudget budget{0, expected + kBrotliWorkingBytes};
  std::unique_ptr<BrotliDecoderState, BrotliDestroy> state(
      BrotliDecoderCreateInstance(brotli_alloc, brotli_free, &budget));
  if (!state) return codec_invalid();
  if (!BrotliDecoderSetParameter(state.get(), BROTLI_DECODER_PARAM_LARGE_WINDOW, 1)) {
    return codec_invalid();
  }
  StreamOutput output(expected);
  std::size_t available_in = part.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(part.data());
  while (true) {
    std::span<char> room = output.next_read();
    std::size_t available_out = room.size();
    auto* next_out = reinterpret_cast<std::uint8_t*>(room.data());
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    if (!output.produced(room.size() - available_out)) return codec_invalid();
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream are refused; unlike gzip, no second stream may follow.
      if (available_in != 0) return codec_invalid();
      break;
    }
    // Each round offers fresh room, and the first byte past the expected size fails in produced,
    // so this cannot go on without end.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // More input needed with none left, or a corrupt stream.
    return codec_invalid();
  }
  if (!output.complete()) return codec_invalid();
  return output.take();
}

// The part is a series of frames, each with an uncompressed size, a stored size and then one LZ4
// block. A header of 00 00 00 0A 00 00 00 07 announces 10 bytes held in 7.
CodecResult<std::string> decompress_lz4_hadoop(std::string_view part, std::uint64_t expected) {
  // The walk proves every frame before anything is allocated.
  std::uint64_t total = 0;
  std::size_t position = 0;
  while (position < part.size()) {
    if (part.size() - position < 8) return codec_invalid();
    const std::uint64_t length = read_be32(part, position);
    const std::uint64_t stored = read_be32(part, position + 4);
    position += 8;
    if (stored > part.size() - position) return codec_invalid();
    // Comparing with what remains keeps total at or below expected, so the second pass cannot
    // write past the end of out.
    if (length > expected - total) return codec_invalid();
    if (!validate_lz4_block(part.substr(position, static_cast<std::size_t>(stored)), length)) {
      return codec_invalid();
    }
    position += static_cast<std::size_t>(stored);
    total += length;
  }
  if (total != expected) return codec_invalid();
  std::string out(static_cast<std::size_t>(expected), '\0');
  position = 0;
  std::uint64_t placed = 0;
  // The second pass repeats the same steps without bounds checks, because the first has proved
  // every header and block to lie inside the part.
  while (position < part.size()) {
    const std::uint64_t length = read_be32(part, position);
    const std::uint64_t stored = read_be32(part, position + 4);
    position += 8;
    // A frame of no output has nothing to write, but its stored bytes must still be stepped over.
    if (length > 0) {
      if (stored > INT_MAX) return codec_invalid();
      const int written = LZ4_decompress_safe(part.data() + position, out.data() + placed,
                                              static_cast<int>(stored), static_cast<int>(length));
      if (written < 0 || static_cast<std::uint64_t>(written) != length) return codec_invalid();
    }
    position += static_cast<std::size_t>(stored);
    placed += length;
  }
  return out;
}

CodecResult<std::string> decompress_lz4_frame(std::string_view part, std::uint64_t expected) {
  LZ4F_dctx* raw = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION))) return codec_invalid();
  std::unique_ptr<LZ4F_dctx, Lz4FrameFree> context(raw);
  StreamOutput output(expected);
  std::size_t position = 0;
  // LZ4F returns 0 once a frame is complete. Starting at 1 sends an empty part into the second
  // loop, where it fails for want of progress.
  std::size_t hint = 1;
  while (position < part.size()) {
    std::span<char> room = output.next_read();
    std::size_t out_size = room.size();
    std::size_t in_size = part.size() - position;
    // Both sizes go in as what is available and come back as what was used, so they are set anew
    // for every call.
    hint = LZ4F_decompress(context.get(), room.data(), &out_size, part.data() + position, &in_size,
                           nullptr);
    if (LZ4F_isError(hint)) return codec_invalid();
    position += in_size;
    if (!output.produced(out_size)) return codec_invalid();
    // Neither reading nor writing anything would repeat the same call forever.
    if (in_size == 0 && out_size == 0) return codec_invalid();
  }
  // Output the frame still holds after its last input byte.
  while (hint != 0) {
    std::span<char> room = output.next_read();
    std::size_t out_size = room.size();
    std::size_t in_size = 0;
    hint = LZ4F_decompress(context.get(), room.data(), &out_size, nullptr, &in_size, nullptr);
    if (LZ4F_isError(hint)) return codec_invalid();
    if (!output.produced(out_size)) return codec_invalid();
    // With no input left, a call that gives no output and still wants more means that the frame
    // was cut short.
    if (out_size == 0 && hint != 0) return codec_invalid();
  }
  if (!output.complete()) return codec_invalid();
  return output.take();
}

CodecResult<std::string> decompress_lz4_raw(std::string_view part, std::uint64_t expected) {
  return raw_lz4_into(part, expected);
}

// Tries three layouts for the one codec code. Each attempt starts again from the whole part and
// must match the expected size exactly, so a wrong layout normally fails and the next gets its
// turn. Only the failure of the last is returned.
CodecResult<std::string> decompress_lz4_legacy(std::string_view part, std::uint64_t expected) {
  if (CodecResult<std::string> hadoop = decompress_lz4_hadoop(part, expected)) return hadoop;
  if (CodecResult<std::string> frame = decompress_lz4_frame(part, expected)) return frame;
  return decompress_lz4_raw(part, expected);
}

CodecResult<std::string> decompress_zstd(std::string_view part, std::uint64_t expected,
                                         std::vector<std::uint64_t>* attempts) {
  // One context per thread serves every page: each call decodes its frame
  // from the start, and the context's own buffers are made once.
  thread_local const std::unique_ptr<ZSTD_DCtx, ZstdFree> context(ZSTD_createDCtx());
  if (!context) return codec_invalid();
  std::uint64_t size = std::min<std::uint64_t>(expected, kStreamRead);
  // A frame that states its content size as expected is decoded at full
  // size at once: the stream has shown its size.
  const unsigned long long declared = ZSTD_getFrameContentSize(part.data(), part.size());
  // The library reports an unknown size or an unreadable header as values near the top of the
  // 64-bit range. These match no size decompress_page admits, so the small first try stays.
  if (declared == expected) size = expected;
  std::string out;
  while (true) {
    // With 100,000 expected and no size stated, the attempts are 8,192, 16,384, 32,768, 65,536 and
    // 100,000. A frame that merely claims little input but a large page is thus not given the full
    // buffer at once.
    if (attempts) attempts->push_back(size);
    // A result of the expected size wrote every byte; any other is refused.
    // The operation may be handed the grown capacity: the size is given back
    // as asked.
    const auto length = static_cast<std::size_t>(size);
    out.resize_and_overwrite(length, [length](char*, std::size_t) { return length; });
    const std::size_t result =
        ZSTD_decompressDCtx(context.get(), out.data(), out.size(), part.data(), part.size());
    if (!ZSTD_isError(result)) {
      if (result != expected) return codec_invalid();
      return out;
    }
    // Only a buffer that was too small is worth another try. At the full expected size the same
    // error means surplus output, and the page is refused.
    if (ZSTD_getErrorCode(result) != ZSTD_error_dstSize_tooSmall || size >= expected) {
      return codec_invalid();
    }
    size = std::min<std::uint64_t>(std::max<std::uint64_t>(size * 2, 1), expected);
  }
}

PageBody page_body(const PageEntry& page) {
  // Only version 2 pages keep their levels outside the compressed bytes. Other kinds get a prefix
  // of 0, so the codec receives the whole payload.
  return PageBody{page.payload_start,
                  page.payload_end,
                  page.codec,
                  page.uncompressed_page_size,
                  page.kind == PageKind::DataV2 ? page.level_bytes : 0,
                  page.compressed};
}

std::expected<PagePayload, DecompressFailure> decompress_page(const PageBody& page,
                                                              std::string_view source) {
  const auto invalid = [](std::optional<std::int64_t> value = std::nullopt) {
    return std::unexpected(DecompressFailure{page_codec::Invalid{value}});
  };
  // The order of begin and end is settled first, so that the subtraction below cannot wrap.
  if (page.begin > page.end || page.end > source.size()) return invalid();
  if (page.uncompressed_size > kMaxPageSize) return invalid(0);
  const std::uint64_t stored = page.end - page.begin;
  // The prefix is later taken off both the stored and the uncompressed size, so it has to fit in
  // each.
  if (page.level_prefix > page.uncompressed_size || page.level_prefix > stored) return invalid();
  const std::string_view body =
      source.substr(static_cast<std::size_t>(page.begin), static_cast<std::size_t>(stored));

  const std::optional<CodecAnswer> row = codec_for_code(page.codec);
  bool as_stored = !page.values_compressed;
  // An unknown codec code matters only if the values are compressed. A known codec that cannot be
  // run is reported as Unavailable rather than Invalid. Past these branches, as_stored being false
  // implies that row holds a value, which the switch below relies on.
  if (!row) {
    if (page.values_compressed) return invalid(page.codec);
  } else if (row->codec == Codec::Uncompressed) {
    as_stored = true;
  } else if (!as_stored && (!row->available || row->codec == Codec::Lzo)) {
    return std::unexpected(DecompressFailure{page_codec::Unavailable{page.codec}});
  }
  if (as_stored) {
    // Nothing is expanded on this route, so the two sizes must agree, level prefix included.
    if (stored != page.uncompressed_size) return invalid();
    return PagePayload::borrowed(body);
  }

  // With an uncompressed size of 100, a prefix of 20 and 60 stored bytes, the codec gets 40 bytes
  // and must produce 80.
  const std::uint64_t expected = page.uncompressed_size - page.level_prefix;
  const std::string_view part = body.substr(static_cast<std::size_t>(page.level_prefix));
  CodecResult<std::string> decompressed = codec_invalid();
  // A version 2 page whose values are all null may store nothing after its levels. It is accepted
  // here because codecs such as gzip refuse empty input.
  if (part.empty() && expected == 0) {
    decompressed = std::string();
  } else {
    switch (row->codec) {
      case Codec::Snappy:
        decompressed = decompress_snappy(part, expected);
        break;
      case Codec::Gzip:
        decompressed = decompress_gzip(part, expected);
        break;
      case Codec::Brotli:
        decompressed = decompress_brotli(part, expected);
        break;
      case Codec::Lz4:
        decompressed = decompress_lz4_legacy(part, expected);
        break;
      case Codec::Zstd:
        decompressed = decompress_zstd(part, expected);
        break;
      case Codec::Lz4Raw:
        decompressed = decompress_lz4_raw(part, expected);
        break;
      // Both were dealt with before the switch; decompressed would otherwise keep its initial
      // failure.
      case Codec::Uncompressed:
      case Codec::Lzo:
        break;
    }
  }
  if (!decompressed) return invalid();
  if (page.level_prefix == 0) return PagePayload::owned(std::move(*decompressed));
  std::string payload;
  try {
    // The prefix and the decompressed bytes add up to exactly this size, so neither append needs
    // to allocate and the catch covers the only allocation of the join.
    payload.reserve(static_cast<std::size_t>(page.uncompressed_size));
  } catch (const std::bad_alloc&) {
    return invalid();
  }
  payload.append(body.substr(0, static_cast<std::size_t>(page.level_prefix)));
  payload.append(*decompressed);
  return PagePayload::owned(std::move(payload));
}

}  // namespace quelt::parquet
