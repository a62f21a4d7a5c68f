// The options of reading an ODM source, as the routine's caller gives them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quelt {

struct OdmReadOptions {
  // The exact name of the TAR member to read; absent: the only XML member.
  std::optional<std::string> archive_member;
  std::uint64_t max_archive_members = 0;  // at least 1
  // Budget for XML bytes, for one member's size and for the bytes a gzip
  // stream expands to; at least 1.
  std::uint64_t max_expanded_bytes = 0;
  std::uint64_t max_xml_depth = 0;  // at least 8; the reader clamps it to 256
};

}  // namespace quelt
