// The gzip stream decoder over arbitrary bytes and over gzip streams of
// arbitrary bytes. The first byte picks the size of each read and where the
// rest is cut into two members. Decoding ends the same whatever the read
// size; the archive stream over it fails exactly when the decoded bytes pass
// its budget; the page codec agrees where both decode; and two members
// written from the rest decode to the rest.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/odm_xml/xml/archive_stream.h"
#include "adapters/parquet_source/page_codec.h"

namespace {

std::string gzip_of(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The decoded bytes, or nothing when the decoder fails.
std::optional<std::string> decode(std::string_view bytes, std::size_t read_size) {
  quelt::GzipDecoder decoder(quelt::StoredBytes::in_memory(bytes));
  std::string out;
  std::string chunk(read_size, '\0');
  for (;;) {
    auto got = decoder.read(std::span<char>(chunk.data(), chunk.size()));
    if (!got) return std::nullopt;
    if (*got == 0) return out;
    if (*got > read_size) std::abort();
    out.append(chunk.data(), *got);
  }
}

// Whether the archive stream reads to its end under the budget.
bool reads_within(std::string_view bytes, std::uint64_t budget) {
  auto stream = quelt::ArchiveStream::gzip(quelt::StoredBytes::in_memory(bytes), budget);
  std::string chunk(4096, '\0');
  for (;;) {
    auto got = stream.read(std::span<char>(chunk.data(), chunk.size()));
    if (!got) return false;
    if (*got == 0) return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t read_size = 1 + (data[0] & 0x0f) * (data[0] & 0x0f) * 37;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto small = decode(rest, read_size);
  const auto large = decode(rest, 1 << 16);
  if (small != large) std::abort();
  if (small) {
    if (!reads_within(rest, small->size())) std::abort();
    if (!small->empty() && reads_within(rest, small->size() - 1)) std::abort();
    const auto page = quelt::parquet::decompress_gzip(rest, small->size());
    if (page && *page != *small) std::abort();
  }

  const std::size_t cut = rest.empty() ? 0 : (data[0] >> 4) * rest.size() / 15;
  const std::string members = gzip_of(rest.substr(0, cut)) + gzip_of(rest.substr(cut));
  const auto both = decode(members, read_size);
  if (!both || *both != rest) std::abort();
  return 0;
}
