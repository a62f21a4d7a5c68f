// The buffered input under the XML tokenizer. Besides buffering it enforces
// what holds for the input as a whole: the optional XML byte limit, UTF-8
// rather than UTF-16 or UTF-32, the recording of a UTF-8 byte-order mark, and
// the absence of bytes that are no XML characters.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "adapters/odm_xml/xml/source_read_error.h"

namespace quelt {

class ArchiveMemberReader;

inline constexpr std::size_t kXmlSourceBufferBytes = 65536;

class XmlByteSource {
 public:
  XmlByteSource(std::string_view bytes, std::optional<std::uint64_t> byte_limit);
  XmlByteSource(ArchiveMemberReader member, std::optional<std::uint64_t> byte_limit);
  XmlByteSource(XmlByteSource&&) noexcept;
  XmlByteSource& operator=(XmlByteSource&&) noexcept;
  ~XmlByteSource();

  // The buffered bytes not yet consumed, refilled when none are left; empty
  // at the end of the input. A bad character is delivered after the bytes
  // before it, at the next fill.
  std::expected<std::string_view, ByteReadError> fill();
  void consume(std::size_t count);
  // The input begins with EF BB BF; known after the first fill.
  bool byte_order_mark() const { return byte_order_mark_; }
  // The bytes consumed so far.
  std::uint64_t consumed() const { return base_offset_; }
  // The input's size in bytes, when it is known before the input is read.
  std::optional<std::uint64_t> input_size() const;

 private:
  std::expected<std::size_t, ByteReadError> read_input(std::size_t from);

  std::string_view memory_;
  std::unique_ptr<ArchiveMemberReader> member_;
  std::optional<std::uint64_t> byte_limit_;
  std::optional<SourceReadError> pending_;
  std::vector<char> buffer_;
  std::size_t read_position_ = 0;
  std::size_t data_end_ = 0;
  std::size_t held_back_ = 0;
  std::uint64_t base_offset_ = 0;
  std::uint64_t bytes_read_ = 0;
  bool first_chunk_pending_ = true;
  bool byte_order_mark_ = false;
  bool input_ended_ = false;
};

// "UTF-32" or "UTF-16" when the first bytes show a byte-order mark or a '<'
// of that width.
std::optional<std::string_view> detect_wide_encoding(std::string_view first_bytes);

}  // namespace quelt
