// Page decompression: the checks before any codec runs, the choice of codec,
// each codec's edges, and the sizes a codec may not pass.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4frame.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "adapters/parquet_source/page_codec.h"

namespace quelt::parquet {
namespace {

// The text depends on the index alone, so runs are repeatable and a shorter sample is a prefix of
// a longer one. Index 1 gives 7, an 'h'; index 13 gives (91 + 1) % 26 = 14, an 'o', since the
// pattern shifts by one letter every 13 bytes.
std::string sample(std::size_t size) {
  std::string out;
  for (std::size_t index = 0; index < size; ++index) {
    out += static_cast<char>('a' + (index * 7 + index / 13) % 26);
  }
  return out;
}

std::string snappy_of(const std::string& data) {
  std::string out;
  snappy::Compress(data.data(), data.size(), &out);
  return out;
}

std::string gzip_of(const std::string& data) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper.
  deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The output has to hold the whole member, because deflate is called just once, with Z_FINISH.
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // total_out has to be read before deflateEnd releases the stream's state.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string brotli_of(const std::string& data, bool large_window) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  if (large_window) {
    // Without the large window parameter Brotli limits the window to 24 bits, so it has to be set
    // for the 26 asked for on the next line. Both must be set before compression starts.
    BrotliEncoderSetParameter(state, BROTLI_PARAM_LARGE_WINDOW, 1);
    BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, 26);
  }
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
  std::size_t in_left = data.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t out_left = out.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  BrotliEncoderCompressStream(state, BROTLI_OPERATION_FINISH, &in_left, &next_in, &out_left,
                              &next_out, nullptr);
  // The encoder counts out_left down as it writes, so the difference is the length of the stream.
  out.resize(out.size() - out_left);
  BrotliEncoderDestroyInstance(state);
  return out;
}

std::string lz4_block_of(const std::string& data) {
  // A raw block records neither its own length nor the decompressed one, so whoever decodes it
  // must be told the size.
  std::string out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(data.size()))), '\0');
  const int size = LZ4_compress_default(data.data(), out.data(), static_cast<int>(data.size()),
                                        static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(size));
  return out;
}

std::string lz4_frame_of(const std::string& data) {
  std::string out(LZ4F_compressFrameBound(data.size(), nullptr), '\0');
  out.resize(LZ4F_compressFrame(out.data(), out.size(), data.data(), data.size(), nullptr));
  return out;
}

std::string lz4_hadoop_of(const std::string& data) {
  const std::string block = lz4_block_of(data);
  std::string out;
  // Two big-endian 32-bit sizes go before the block, the decompressed one first. For 5,000 bytes
  // of data the first is 00 00 13 88.
  for (const std::uint32_t value :
       {static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(block.size())}) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
  }
  return out + block;
}

std::string zstd_without_size(const std::string& data) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  // With this flag off the frame header does not say how long the content is, so a decoder cannot
  // size its destination from it.
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress2(context, out.data(), out.size(), data.data(), data.size()));
  ZSTD_freeCCtx(context);
  return out;
}

// A page over the whole source.
PageBody page_of(const std::string& source, std::int64_t codec, std::uint64_t size,
                 std::uint64_t level_prefix = 0, bool compressed = true) {
  // The page is described by numbers alone, an offset of 0 and the length of the source, so the
  // cases may pass a temporary string here. The size is that of the whole payload, level prefix
  // included.
  return PageBody{0, source.size(), codec, size, level_prefix, compressed};
}

// Turns a result into one string so that a table can compare payloads and failures alike: the
// payload bytes themselves, or the kind of failure followed by the value it carries, if any.
std::string payload_or_failure(const std::string& source, const PageBody& page) {
  const auto payload = decompress_page(page, source);
  if (payload) return std::string(payload->bytes());
  if (const auto* unavailable = std::get_if<page_codec::Unavailable>(&payload.error())) {
    return "unavailable " + std::to_string(unavailable->code);
  }
  const auto& invalid = std::get<page_codec::Invalid>(payload.error());
  return invalid.value ? "invalid " + std::to_string(*invalid.value) : "invalid";
}

TEST(PageCodec, ChecksAndCodecChoice) {
  const std::string data = sample(3'000);
  const std::string snappy = snappy_of(data);
  const std::string levels = "0123456789";
  struct Case {
    const char* what;
    std::string source;
    PageBody page;
    std::string expected;
  };
  // The first case has both a size of 2^31 and the unlisted codec 99. It expects "invalid 0" and
  // not "invalid 99", which proves that the size is checked first. In the level prefix case the
  // size is data.size() + 10, as the 10 level bytes count toward it but are not compressed. The
  // literals before "abc" are split because a hex escape takes as many hex digits as follow it,
  // and a, b and c are hex digits.
  const Case cases[] = {
      {"a size above the signed 32-bit range is refused before the codec", "x",
       page_of("x", 99, 2'147'483'648ull), "invalid 0"},
      {"the largest size passes the size check", "x", page_of("x", 0, 2'147'483'647ull), "invalid"},
      {"a range beyond the source", "x", PageBody{0, 2, 0, 2, 0, true}, "invalid"},
      {"a level prefix beyond the stored bytes", "x", page_of("x", 0, 20, 2), "invalid"},
      {"stored as is", data, page_of(data, 0, data.size()), data},
      {"stored as is needs the exact size", data, page_of(data, 0, data.size() + 1), "invalid"},
      {"a version 2 page not compressed ignores an unlisted codec", data,
       page_of(data, 99, data.size(), 0, false), data},
      {"an unlisted codec carries its code", snappy, page_of(snappy, 99, data.size()),
       "invalid 99"},
      {"LZO is unavailable", snappy, page_of(snappy, 3, data.size()), "unavailable 3"},
      {"snappy", snappy, page_of(snappy, 1, data.size()), data},
      {"snappy whose leading length is not the page's size", snappy,
       page_of(snappy, 1, data.size() - 1), "invalid"},
      {"snappy cut short", snappy.substr(0, snappy.size() - 1),
       page_of(snappy.substr(0, snappy.size() - 1), 1, data.size()), "invalid"},
      {"snappy with an element past its leading length", snappy + std::string("\x00a", 2),
       page_of(snappy + std::string("\x00a", 2), 1, data.size()), "invalid"},
      // Length 10, then a literal of 3 bytes.
      {"snappy that ends short of its leading length", "\x0a\x08" "abc",
       page_of("\x0a\x08" "abc", 1, 10), "invalid"},
      // Length 5, then a copy of 5 bytes at offset 1 with nothing produced.
      {"a snappy copy from before the start", "\x05\x05\x01", page_of("\x05\x05\x01", 1, 5),
       "invalid"},
      {"empty snappy", "", page_of("", 1, 1), "invalid"},
      {"a short snappy page is exactly its size", snappy_of(data.substr(0, 20)),
       page_of(snappy_of(data.substr(0, 20)), 1, 20), data.substr(0, 20)},
      {"the level prefix stays as stored", levels + snappy,
       page_of(levels + snappy, 1, data.size() + 10, 10), levels + data},
      {"an empty part of expected size 0 is the empty payload", levels, page_of(levels, 6, 10, 10),
       levels},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(payload_or_failure(c.source, c.page), c.expected) << c.what;
  }
}

TEST(PageCodec, StreamingCodecsStopAtTheExpectedSize) {
  const std::string first = sample(10'000);
  const std::string second = sample(777);
  // Two gzip members back to back must decode as one text of 10,777 bytes, so the decoder has to
  // go on after the first member ends.
  const std::string members = gzip_of(first) + gzip_of(second);
  EXPECT_EQ(decompress_gzip(members, first.size() + second.size()).value(), first + second);
  // The expected size is exact: one byte too few or too many is refused, and so is a stray byte
  // after the last member.
  EXPECT_FALSE(decompress_gzip(members, first.size() + second.size() - 1).has_value());
  EXPECT_FALSE(decompress_gzip(members, first.size() + second.size() + 1).has_value());
  EXPECT_FALSE(decompress_gzip(members + "x", first.size() + second.size()).has_value());

  const std::string brotli = brotli_of(first, false);
  EXPECT_EQ(decompress_brotli(brotli, first.size()).value(), first);
  EXPECT_FALSE(decompress_brotli(brotli, first.size() - 1).has_value());
  const std::string large = brotli_of(first, true);
  // The edit below relies on this layout: a large window stream opens with this marker, and the
  // low six bits of the next byte hold its window bits. The assertion stops the test if the
  // encoder wrote an ordinary stream.
  ASSERT_EQ(static_cast<unsigned char>(large[0]) & 0x7F, 0x11);
  EXPECT_EQ(decompress_brotli(large, first.size()).value(), first);
  std::string nine = large;
  // The top two bits already belong to the data after the window field, so they are kept. Nine is
  // below the smallest window Brotli allows, which is 10 bits.
  nine[1] = static_cast<char>((nine[1] & 0xC0) | 9);
  EXPECT_FALSE(decompress_brotli(nine, first.size()).has_value());
  // Even an empty text takes at least one byte of Brotli, so no input at all is a failure although
  // the expected size is 0.
  EXPECT_FALSE(decompress_brotli("", 0).has_value());
}

TEST(PageCodec, LegacyLz4TriesHadoopThenFrameThenBlock) {
  const std::string data = sample(5'000);
  // The three layouts share one codec entry point, which must recognize each without being told
  // which it is.
  for (const std::string& part : {lz4_hadoop_of(data), lz4_frame_of(data), lz4_block_of(data)}) {
    EXPECT_EQ(decompress_lz4_legacy(part, data.size()).value(), data);
  }
  // Three bytes fit none of the layouts, so the last fallback has to fail as well.
  EXPECT_FALSE(decompress_lz4_legacy("\x01\x02\x03", data.size()).has_value());
  EXPECT_EQ(decompress_lz4_raw(lz4_block_of(data), data.size()).value(), data);
  // The block yields exactly 5,000 bytes, so a page that claims 5,001 is refused and not padded.
  EXPECT_FALSE(decompress_lz4_raw(lz4_block_of(data), data.size() + 1).has_value());
}

// The high half of a token counts literals and the low half is the match length minus 4, so 0x10
// gives 1 + 4 = 5 bytes. Offsets are two bytes, low byte first. The strings state their length
// because the offset holds a zero byte, and they are split so that the letter is not read into the
// hex escape.
TEST(PageCodec, Lz4BlockWalk) {
  // Token 0x10: one literal, then a match of 4 at offset 1.
  EXPECT_TRUE(validate_lz4_block(std::string("\x10"
                                             "a"
                                             "\x01\x00",
                                             4),
                                 5));
  // An offset of 0 points at no earlier byte and is invalid in LZ4.
  EXPECT_FALSE(validate_lz4_block(std::string("\x10"
                                              "a"
                                              "\x00\x00",
                                              4),
                                  5));
  // Offset 2 reaches back before the start, as just one byte has been produced.
  EXPECT_FALSE(validate_lz4_block(std::string("\x10"
                                              "a"
                                              "\x02\x00",
                                              4),
                                  5));
  // The block is the valid one from above, but it makes 5 bytes and 6 are expected.
  EXPECT_FALSE(validate_lz4_block(std::string("\x10"
                                              "a"
                                              "\x01\x00",
                                              4),
                                  6));
  // Two literals and then the end of the input: the final sequence needs no match.
  EXPECT_TRUE(validate_lz4_block(std::string("\x20"
                                             "ab",
                                             3),
                                 2));
}

TEST(PageCodec, ZstdDoublesItsDestinationUpToTheExpectedSize) {
  const std::string data = sample(100'000);
  std::vector<std::uint64_t> attempts;
  EXPECT_EQ(decompress_zstd(zstd_without_size(data), data.size(), &attempts).value(), data);
  // The frame does not state its size, so each failed attempt doubles the destination. Twice
  // 65,536 would be 131,072, so the last attempt is cut to the expected 100,000.
  EXPECT_EQ(attempts, (std::vector<std::uint64_t>{8'192, 16'384, 32'768, 65'536, 100'000}));
  // The cap also works as a limit: a frame that holds one byte more than expected fails instead of
  // growing the destination again.
  EXPECT_FALSE(decompress_zstd(zstd_without_size(data), data.size() - 1).has_value());
}

}  // namespace
}  // namespace quelt::parquet
