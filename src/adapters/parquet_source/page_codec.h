// Page decompression: the stored bytes of one page become its payload of
// exactly the size the page header declares, through the codecs the closed
// profile lists. The LZ4 blocks (raw, in Hadoop frames) are walked first
// without writing, so that a malformed page costs no allocation; a Snappy
// stream's leading length must equal the declared size before its buffer is
// reserved, and the library checks the rest in the pass that writes it. No
// codec is ever allowed to produce more than the header declares.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quelt::parquet {

struct PageBody {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::int64_t codec = 0;
  std::uint64_t uncompressed_size = 0;
  // Leading bytes stored as they are: a version 2 page's level sections.
  std::uint64_t level_prefix = 0;
  bool values_compressed = true;
};

namespace page_codec {
// `value` is the codec code of an unlisted codec, 0 for a refused size.
struct Invalid {
  std::optional<std::int64_t> value;
  friend bool operator==(const Invalid&, const Invalid&) = default;
};
struct Unavailable {
  std::int64_t code = 0;
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};
}  // namespace page_codec

using DecompressFailure = std::variant<page_codec::Invalid, page_codec::Unavailable>;

struct PageEntry;
// The stored bytes of a framed page: a version 2 page keeps its level
// sections uncompressed in front.
PageBody page_body(const PageEntry& page);

// A payload borrowed from the source when the page is stored as it is, owned
// otherwise.
class PagePayload {
 public:
  PagePayload() = default;
  static PagePayload borrowed(std::string_view bytes) {
    PagePayload payload;
    payload.view_ = bytes;
    return payload;
  }
  static PagePayload owned(std::string bytes) {
    PagePayload payload;
    payload.owned_ = std::move(bytes);
    payload.view_ = payload.owned_;
    return payload;
  }
  PagePayload(PagePayload&& other) noexcept { *this = std::move(other); }
  PagePayload& operator=(PagePayload&& other) noexcept {
    const bool was_owned = other.view_.data() == other.owned_.data();
    owned_ = std::move(other.owned_);
    view_ = was_owned ? std::string_view(owned_) : other.view_;
    return *this;
  }
  PagePayload(const PagePayload&) = delete;
  PagePayload& operator=(const PagePayload&) = delete;

  std::string_view bytes() const { return view_; }

 private:
  std::string owned_;
  std::string_view view_;
};

std::expected<PagePayload, DecompressFailure> decompress_page(const PageBody& page,
                                                              std::string_view source);

struct CodecInvalid {
  friend bool operator==(const CodecInvalid&, const CodecInvalid&) = default;
};
template <typename T>
using CodecResult = std::expected<T, CodecInvalid>;

// Each gives exactly `expected` bytes or CodecInvalid.
CodecResult<std::string> decompress_snappy(std::string_view part, std::uint64_t expected);
CodecResult<std::string> decompress_gzip(std::string_view part, std::uint64_t expected);
CodecResult<std::string> decompress_brotli(std::string_view part, std::uint64_t expected);
CodecResult<std::string> decompress_lz4_legacy(std::string_view part, std::uint64_t expected);
CodecResult<std::string> decompress_lz4_hadoop(std::string_view part, std::uint64_t expected);
CodecResult<std::string> decompress_lz4_frame(std::string_view part, std::uint64_t expected);
CodecResult<std::string> decompress_lz4_raw(std::string_view part, std::uint64_t expected);
// `attempts` receives each destination size tried.
CodecResult<std::string> decompress_zstd(std::string_view part, std::uint64_t expected,
                                         std::vector<std::uint64_t>* attempts = nullptr);

// Walks one raw LZ4 block without writing: true when it produces exactly
// `expected` bytes and every match points inside what it produced.
bool validate_lz4_block(std::string_view block, std::uint64_t expected);

}  // namespace quelt::parquet
