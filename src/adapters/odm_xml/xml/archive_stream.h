// The counted byte stream the TAR reader and the XML byte source of an
// archive member read through: stored bytes (in memory or an open file) read
// plain, or a multi-member gzip stream decoded under an expansion budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "adapters/odm_xml/xml/source_read_error.h"

namespace quelt {

// Bytes held in memory, or an open file read from its current offset through
// a buffer of 8,192 bytes. The file descriptor is not owned.
class StoredBytes {
 public:
  static StoredBytes in_memory(std::string_view bytes);
  static StoredBytes open_file(int file_descriptor);

  // One read: 0 means the end. A request at least as large as the buffer
  // while the buffer is empty reads the file directly.
  std::expected<std::size_t, ByteReadError> read(std::span<char> out);
  bool in_memory() const { return file_descriptor_ < 0; }
  // Bytes in memory not yet read.
  std::size_t memory_remaining() const { return memory_.size(); }
  // Moves forward: in memory by at most memory_remaining(), in a file by a
  // relative seek that keeps buffered bytes when it can.
  std::expected<void, ByteReadError> skip(std::uint64_t count);

 private:
  StoredBytes() = default;
  std::string_view memory_;
  int file_descriptor_ = -1;
  std::vector<char> buffer_;
  std::size_t buffer_start_ = 0;
  std::size_t buffer_end_ = 0;
};

// A gzip decoder (RFC 1952) that reads concatenated members as one stream.
// Bad data, a truncated member and a failure of the input beneath all fail
// the read; a data fault is "invalid gzip data".
class GzipDecoder {
 public:
  explicit GzipDecoder(StoredBytes input);
  GzipDecoder(GzipDecoder&&) noexcept;
  GzipDecoder& operator=(GzipDecoder&&) noexcept;
  ~GzipDecoder();

  std::expected<std::size_t, ByteReadError> read(std::span<char> out);

 private:
  struct InflateState;
  std::unique_ptr<InflateState> state_;
};

class ArchiveStream {
 public:
  // Stored bytes read as they are; total is their size (a file's from its
  // metadata).
  static ArchiveStream plain(StoredBytes source, std::uint64_t total);
  // Stored bytes decoded as gzip; more than `budget` decoded bytes fail the
  // read that delivers them.
  static ArchiveStream gzip(StoredBytes source, std::uint64_t budget);

  ArchiveStream(ArchiveStream&&) noexcept;
  ArchiveStream& operator=(ArchiveStream&&) noexcept;
  ~ArchiveStream();

  // One read; 0 means the end of the stream.
  std::expected<std::size_t, ByteReadError> read(std::span<char> out);
  // Skips `count` bytes; fewer left is "truncated TAR member data".
  std::expected<void, ByteReadError> skip(std::uint64_t count);

 private:
  ArchiveStream() = default;
  bool gzip_ = false;
  std::uint64_t delivered_ = 0;  // plain: consumed; gzip: expanded (saturating)
  std::uint64_t total_or_budget_ = 0;
  std::unique_ptr<StoredBytes> plain_source_;
  std::unique_ptr<GzipDecoder> decoder_;
};

// Each reads until `out` is full or a read delivers 0 bytes, and answers the
// count placed; a count below out.size() means the stream ended.
std::expected<std::size_t, ByteReadError> fill_from_archive(ArchiveStream& stream,
                                                            std::span<char> out);
std::expected<std::size_t, ByteReadError> fill_from_gzip(GzipDecoder& decoder,
                                                         std::span<char> out);
std::expected<std::size_t, ByteReadError> fill_from_source(StoredBytes& source,
                                                           std::span<char> out);

// The data of one archive member: the stream positioned at the member's first
// byte, and the member bytes still to come.
class ArchiveMemberReader {
 public:
  ArchiveMemberReader(ArchiveStream stream, std::uint64_t size);
  // Every byte of the stream to its end, as the data of a gzip-compressed
  // document that is no archive.
  static ArchiveMemberReader whole_stream(ArchiveStream stream);
  // The first `size` bytes of the stream, as the data of a document that is
  // no archive and whose size is known before it is read (a file's from its
  // metadata): bytes past them are not read, and a stream that ends first
  // ends the data there.
  static ArchiveMemberReader leading_bytes(ArchiveStream stream, std::uint64_t size);
  // At most min(remaining, out.size()) bytes; 0 once the member is read. A
  // stream that ends first is "truncated TAR member data", unless the reader
  // reads the whole stream.
  std::expected<std::size_t, ByteReadError> read(std::span<char> out);
  std::uint64_t remaining() const { return remaining_; }
  // Whether remaining() counts the member's bytes to come: not for a whole
  // stream, whose end is found by reading it.
  bool size_known() const { return size_known_; }

 private:
  ArchiveStream stream_;
  std::uint64_t remaining_;
  // A stream that ends first ends the data rather than failing the read.
  bool until_end_ = false;
  bool size_known_ = true;
};

inline constexpr std::string_view kTruncatedMemberData = "truncated TAR member data";
inline constexpr std::string_view kInvalidGzipData = "invalid gzip data";

}  // namespace quelt
