/*
 * Turns a TAR byte stream into a sequence of members, with extension headers folded into the
 * member they precede. Each call to next_entry first skips the data left from the member before,
 * then reads 512-byte blocks until one describes a member or ends the archive. PAX and GNU
 * long-name blocks go through read_tar_metadata_header, and the PAX text on through
 * parse_pax_records into a state that lives for one call. The size and padding of the member
 * returned are kept as the skip for the next call, so the caller gets the stream at the member's
 * first data byte.
 */
#include "adapters/odm_xml/archive/tar_reader.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "adapters/odm_xml/archive/tar_header.h"

namespace quelt {
namespace {

constexpr std::string_view kInvalidPax = "invalid PAX extended header";

std::expected<void, ByteReadError> pax_fault() { return std::unexpected(archive_fault(kInvalidPax)); }

std::optional<std::uint64_t> parse_decimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value * 10 + digit cannot wrap: the largest 64-bit number
    // passes and one more is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

void strip_trailing_slashes(std::string& name) {
  while (!name.empty() && name.back() == '/') name.pop_back();
}

}  // namespace

// Records before a faulty one have already been stored in the state when the fault is returned. A
// keyword given twice keeps its last value.
std::expected<void, ByteReadError> parse_pax_records(std::string_view bytes, PaxState& state) {
  while (!bytes.empty()) {
    // A NUL where a record should start is taken as padding and ends the list without a fault.
    if (bytes[0] == '\0') return {};
    if (bytes[0] == ' ') return pax_fault();
    const std::size_t space = bytes.find(' ');
    // At most 18 digits are accepted for the length, which keeps it well inside 64 bits.
    if (space == std::string_view::npos || space > 18) return pax_fault();
    const auto length = parse_decimal(bytes.substr(0, space));
    if (!length) return pax_fault();
    const std::uint64_t record_length = *length;
    // The length counts its own digits, the space and the newline, so the shortest record is "5
    // a=" and a newline. The tests against the space keep the subtraction below from wrapping and
    // the body from being empty.
    if (record_length < 5 || record_length > bytes.size() || record_length <= space + 1 ||
        record_length == space + 2 || bytes[record_length - 1] != '\n') {
      return pax_fault();
    }
    // For "12 path=abc" and its newline the space is at 2, so the body is the 8 bytes from offset
    // 3, "path=abc".
    const std::string_view body =
        bytes.substr(space + 1, static_cast<std::size_t>(record_length) - space - 2);
    // Only the first equals sign separates, so a value may contain more of them.
    const std::size_t equals = body.find('=');
    if (equals == std::string_view::npos || equals == 0) return pax_fault();
    const std::string_view keyword = body.substr(0, equals);
    const std::string_view value = body.substr(equals + 1);
    if (keyword == "path") {
      state.path = std::string(value);
    } else if (keyword == "size") {
      const auto size = parse_decimal(value);
      if (!size) return pax_fault();
      state.size = *size;
    } else if (keyword == "GNU.sparse.name") {
      state.path = std::string(value);
      state.sparse = true;
    } else if (keyword.size() >= 11 && keyword.substr(0, 11) == "GNU.sparse.") {
      state.sparse = true;
    }
    bytes.remove_prefix(static_cast<std::size_t>(record_length));
  }
  return {};
}

std::expected<std::string, ByteReadError> read_tar_metadata_header(ArchiveStream& stream,
                                                                   std::uint64_t size) {
  // The size comes from the archive, so it is bounded before that many bytes are allocated.
  if (size > kTarMetadataLimit) {
    return std::unexpected(archive_fault("TAR metadata header is too large"));
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  auto filled = fill_from_archive(stream, std::span<char>(bytes.data(), bytes.size()));
  if (!filled) return std::unexpected(std::move(filled).error());
  if (*filled < bytes.size()) return std::unexpected(archive_fault("truncated TAR metadata header"));
  // A size of 1000 leaves 24 bytes of padding; for 1024 the outer remainder turns 512 into 0.
  const std::uint64_t padding = (kTarBlockBytes - size % kTarBlockBytes) % kTarBlockBytes;
  if (auto skipped = stream.skip(padding); !skipped) return std::unexpected(std::move(skipped).error());
  return bytes;
}

TarReader::TarReader(ArchiveStream stream) : stream_(std::move(stream)) {}
TarReader::TarReader(TarReader&&) noexcept = default;
TarReader& TarReader::operator=(TarReader&&) noexcept = default;
TarReader::~TarReader() = default;

ArchiveStream TarReader::release_stream() && { return std::move(stream_); }

std::expected<std::optional<TarEntry>, ByteReadError> TarReader::next_entry() {
  if (finished_) return std::nullopt;
  if (pending_ > 0) {
    const std::uint64_t skip = std::exchange(pending_, 0);
    if (auto skipped = stream_.skip(skip); !skipped) return std::unexpected(std::move(skipped).error());
  }
  // These live for one call, so extension headers describe the next member and none after it.
  PaxState pax;
  std::optional<std::string> long_name;
  bool extension = false;
  std::array<char, kTarBlockBytes> block{};
  for (;;) {
    block.fill('\0');
    auto filled = fill_from_archive(stream_, block);
    if (!filled) return std::unexpected(std::move(filled).error());
    const std::string_view bytes(block.data(), block.size());
    const bool zero_block = *filled == kTarBlockBytes &&
                            std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; });
    // One zero block is enough to end the archive, as is a stream that stops exactly at a block
    // boundary.
    if (*filled == 0 || zero_block) {
      if (extension) return std::unexpected(archive_fault("TAR extension header has no member"));
      finished_ = true;
      return std::nullopt;
    }
    if (*filled < kTarBlockBytes) return std::unexpected(archive_fault("truncated TAR header"));
    const auto header = parse_tar_header_block(bytes);
    if (!header) return std::unexpected(archive_fault("invalid TAR header"));
    const char flag = header->type_flag;
    if (flag == 'x' || flag == 'X' || flag == 'g') {
      auto metadata = read_tar_metadata_header(stream_, header->size);
      if (!metadata) return std::unexpected(std::move(metadata).error());
      PaxState global;
      // Global records are checked for form but land in a state that is dropped, so they change no
      // member.
      if (auto parsed = parse_pax_records(*metadata, flag == 'g' ? global : pax); !parsed) {
        return std::unexpected(std::move(parsed).error());
      }
      if (flag != 'g') extension = true;
      continue;
    }
    if (flag == 'L' || flag == 'K') {
      auto metadata = read_tar_metadata_header(stream_, header->size);
      if (!metadata) return std::unexpected(std::move(metadata).error());
      // Without a NUL, find gives npos and the minimum keeps the whole text. A long link name is
      // read and dropped.
      if (flag == 'L') long_name = metadata->substr(0, std::min(metadata->size(), metadata->find('\0')));
      extension = true;
      continue;
    }
    const bool old_directory = flag == '\0' && !header->name.empty() && header->name.back() == '/';
    TarEntry entry;
    if (!header->prefix.empty() && flag != 'S') {
      entry.name.assign(header->prefix);
      entry.name.push_back('/');
      entry.name.append(header->name);
    } else {
      entry.name.assign(header->name);
    }
    // The later assignment wins: a PAX path replaces a GNU long name, which replaces the header's
    // own name.
    if (long_name) entry.name = *long_name;
    if (pax.path) {
      entry.name = *pax.path;
      strip_trailing_slashes(entry.name);
    }
    if (flag == '5' || old_directory) {
      strip_trailing_slashes(entry.name);
      entry.regular = false;
    } else {
      entry.regular = flag == '0' || flag == '7' || flag == 'S' || flag == '\0';
    }
    entry.sparse = flag == 'S' || pax.sparse;
    if (header->sparse_extension) {
      for (;;) {
        block.fill('\0');
        auto extension_block = fill_from_archive(stream_, block);
        if (!extension_block) return std::unexpected(std::move(extension_block).error());
        if (*extension_block < kTarBlockBytes) {
          return std::unexpected(archive_fault("truncated TAR sparse header"));
        }
        // The byte after the block's sparse entries tells whether another extension block follows.
        if (block[504] == '\0') break;
      }
    }
    entry.size = pax.size.value_or(header->size);
    // Links, devices, directories and pipes have no data blocks here whatever size they state; an
    // unknown type has its data skipped.
    const bool no_data = !entry.regular && ((flag >= '1' && flag <= '6') || old_directory);
    if (!no_data) {
      const std::uint64_t remainder = entry.size % kTarBlockBytes;
      const std::uint64_t padding = remainder == 0 ? 0 : kTarBlockBytes - remainder;
      if (entry.size > std::numeric_limits<std::uint64_t>::max() - padding) {
        return std::unexpected(archive_fault("invalid TAR member size"));
      }
      // A member of 1000 bytes leaves 1024 to skip.
      pending_ = entry.size + padding;
    }
    return entry;
  }
}

}  // namespace quelt
