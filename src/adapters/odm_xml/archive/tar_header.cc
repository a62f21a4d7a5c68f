/*
 * Decodes a tar header block from raw bytes, turning it down when its checksum or a numeric field
 * does not hold up. The checksum is settled before the other fields are read, and numbers pass
 * through one parser for both octal text and binary values. The yes-or-no test reuses the full
 * parse but also accepts a block of zeros.
 */
#include "adapters/odm_xml/archive/tar_header.h"

#include <algorithm>
#include <limits>

namespace quelt {
namespace {

// A field filled to its last byte has no NUL; find then gives npos and the minimum keeps the whole
// field.
std::string_view until_nul(std::string_view field) {
  return field.substr(0, std::min(field.size(), field.find('\0')));
}

bool is_tar_number_padding(unsigned char c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x20;
}

}  // namespace

// The first byte picks the form. As octal text "0000644" gives 420, and a field of only padding
// gives 0.
std::optional<TarNumber> parse_tar_number(std::string_view field) {
  if (field.empty()) return TarNumber{0};
  const auto first = static_cast<unsigned char>(field[0]);
  if (first == 0x80 || first == 0xFF) {
    TarNumber value = 0;
    // The marker byte is left out, and the rest is read with the most significant byte first.
    for (char c : field.substr(1)) value = (value << 8) | static_cast<unsigned char>(c);
    if (first == 0xFF) {
      // The value minus 2^(8 * count), in two's complement over 128 bits.
      const std::size_t bits = 8 * (field.size() - 1);
      // A shift by 128 or more would be undefined. For the bytes FF FF FF, 65535 minus 65536 gives
      // -1.
      if (bits < 128) value -= TarNumber{1} << bits;
    }
    return value;
  }
  // A leading NUL means zero, whatever bytes follow.
  if (first == 0x00) return TarNumber{0};
  std::string_view text = until_nul(field);
  while (!text.empty() && is_tar_number_padding(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_tar_number_padding(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  TarNumber value = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    value = (value << 3) | static_cast<unsigned>(c - '0');
  }
  return value;
}

std::optional<TarHeaderBlock> parse_tar_header_block(std::string_view block) {
  if (block.size() != kTarBlockBytes) return std::nullopt;
  const auto checksum = parse_tar_number(block.substr(148, 8));
  if (!checksum) return std::nullopt;
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t index = 0; index < kTarBlockBytes; ++index) {
    // The checksum's own eight bytes count as spaces, as the tar format defines the sum.
    const char c = index >= 148 && index < 156 ? ' ' : block[index];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  // Some tar writers sum signed bytes, so either total is accepted: a byte 0xE9 adds 233 to one
  // and -23 to the other.
  const bool matches_unsigned = *checksum == TarNumber{unsigned_sum};
  const bool matches_signed = *checksum == static_cast<TarNumber>(static_cast<__int128>(signed_sum));
  if (!matches_unsigned && !matches_signed) return std::nullopt;
  static constexpr std::pair<std::size_t, std::size_t> kNumericFields[] = {
      {100, 8}, {108, 8}, {116, 8}, {136, 12}, {329, 8}, {337, 8}};
  // These values are only checked for being readable and then dropped.
  for (const auto& [offset, length] : kNumericFields) {
    if (!parse_tar_number(block.substr(offset, length))) return std::nullopt;
  }
  const auto size = parse_tar_number(block.substr(124, 12));
  // The bound comes before the cast to 64 bits, which would otherwise cut off high bits.
  if (!size || *size > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  TarHeaderBlock header;
  header.size = static_cast<std::uint64_t>(*size);
  header.type_flag = block[156];
  header.name = until_nul(block.substr(0, 100));
  // The explicit length makes the NUL part of the comparison, so "ustar" followed by a space does
  // not match and the prefix is not read.
  if (block.substr(257, 6) == std::string_view("ustar\0", 6)) {
    header.prefix = until_nul(block.substr(345, 155));
  }
  header.sparse_extension = header.type_flag == 'S' && block[482] != '\0';
  return header;
}

bool is_tar_header_block(std::string_view block) {
  if (block.size() != kTarBlockBytes) return false;
  // A block of zeros, as found at the end of an archive, would fail the parse: its checksum reads
  // 0, but the eight counted spaces sum to 256.
  if (std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; })) return true;
  return parse_tar_header_block(block).has_value();
}

}  // namespace quelt
