// Walks a TAR archive entry by entry: skips what is left of the previous
// entry, absorbs the extension headers that describe the next one (PAX
// extended and global headers, GNU long names and long link names), consumes
// GNU sparse extension blocks, and yields the entry's name, size and kind.
// Entry data is never read here. Member names are bytes for comparison and
// messages; they never reach the file system.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/odm_xml/xml/archive_stream.h"

namespace quelt {

inline constexpr std::uint64_t kTarMetadataLimit = 1048576;

struct TarEntry {
  std::string name;  // bytes, UTF-8 or not
  std::uint64_t size = 0;
  bool regular = false;
  bool sparse = false;
};

// What the PAX records before one entry said.
struct PaxState {
  std::optional<std::uint64_t> size;
  std::optional<std::string> path;
  bool sparse = false;
};

class TarReader {
 public:
  explicit TarReader(ArchiveStream stream);
  TarReader(TarReader&&) noexcept;
  TarReader& operator=(TarReader&&) noexcept;
  ~TarReader();

  // The next entry; none at the end of the archive.
  std::expected<std::optional<TarEntry>, ByteReadError> next_entry();
  // The stream, positioned at the first data byte of the last entry read;
  // the pending skip is dropped.
  ArchiveStream release_stream() &&;

 private:
  ArchiveStream stream_;
  std::uint64_t pending_ = 0;
  bool finished_ = false;
};

inline std::expected<std::optional<TarEntry>, ByteReadError> read_tar_header(TarReader& reader) {
  return reader.next_entry();
}

// Reads a metadata header's `size` bytes and skips its padding.
std::expected<std::string, ByteReadError> read_tar_metadata_header(ArchiveStream& stream,
                                                                   std::uint64_t size);
// Fails with "invalid PAX extended header".
std::expected<void, ByteReadError> parse_pax_records(std::string_view bytes, PaxState& state);

}  // namespace quelt
