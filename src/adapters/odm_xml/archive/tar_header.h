// One 512-byte TAR header block: the POSIX ustar layout, the older layout
// without magic and the GNU layout, with numbers in octal text or base-256.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quelt {

inline constexpr std::size_t kTarBlockBytes = 512;

// Borrows from the block it was parsed from.
struct TarHeaderBlock {
  std::string_view name;
  std::string_view prefix;  // only with the POSIX magic "ustar\0"
  std::uint64_t size = 0;
  char type_flag = 0;
  // GNU sparse extension blocks follow (type flag 'S' only).
  bool sparse_extension = false;
};

// A numeric field, sign-extended to 128 bits when negative base-256.
__extension__ typedef unsigned __int128 TarNumber;
std::optional<TarNumber> parse_tar_number(std::string_view field);

// None when the checksum or a numeric field is invalid.
std::optional<TarHeaderBlock> parse_tar_header_block(std::string_view block);
// A valid header block, or 512 zero bytes (an archive may start with its end).
bool is_tar_header_block(std::string_view block);

}  // namespace quelt
