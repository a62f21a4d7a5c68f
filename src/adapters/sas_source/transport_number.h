// One numeric field of a transport observation: an IBM 370 hexadecimal
// float of 3 to 8 bytes, big-endian, the bytes left off a short field
// counted as zeros.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

namespace quelt {

struct TransportNumber {
  double value = 0;
  // Whether the IBM fraction holds at most 53 significant bits, so that the
  // double is the file's number and not a truncation of it.
  bool exact = true;
};

// The field's 8 bytes as one big-endian word; a field of fewer bytes fills
// the high ones and leaves the rest zero.
inline std::uint64_t transport_number_word(const char* field, std::uint64_t width) {
  std::uint64_t word = 0;
  if (width == 8) {
    std::memcpy(&word, field, 8);
    return std::byteswap(word);
  }
  for (std::uint64_t i = 0; i < width; ++i) {
    word |= std::uint64_t{static_cast<unsigned char>(field[i])} << (56 - 8 * i);
  }
  return word;
}

// The double of a field's word (always finite), or nothing when the field
// is missing: a
// first byte other than zero followed by zeros (the '.', '_' and 'A' to 'Z'
// missing values among them) and the all-ones magnitude read as infinite.
// The fraction is truncated to the double's 52 bits, never rounded; an
// unnormalised fraction keeps its bits as they fall, with no further
// shifting.
inline std::optional<TransportNumber> transport_number_from_word(std::uint64_t word) {
  if ((word << 8) == 0) {
    if (word == 0) return TransportNumber{};
    return std::nullopt;
  }
  const auto high = static_cast<std::uint32_t>(word >> 32);
  const auto low = static_cast<std::uint32_t>(word);
  if ((high & 0x7FFF'FFFFu) == 0x7FFF'FFFFu && low == 0xFFFF'FFFFu) return std::nullopt;
  // The leading hexadecimal digit holds the implicit bit at one of its four
  // positions: the fraction moves down by 3, 2, 1 or 0 places.
  const int shift = (high & 0x0080'0000u)   ? 3
                    : (high & 0x0040'0000u) ? 2
                    : (high & 0x0020'0000u) ? 1
                                            : 0;
  std::uint32_t upper = high & 0x00FF'FFFFu;
  std::uint32_t lower = low;
  if (shift != 0) {
    upper >>= shift;
    lower = (low >> shift) | ((high & 7u) << (32 - shift));
  }
  upper &= 0xFFEF'FFFFu;
  const int exponent = (static_cast<int>((high >> 24) & 0x7F) - 65) * 4 + shift + 1023;
  upper |= (static_cast<std::uint32_t>(exponent) << 20) | (high & 0x8000'0000u);
  TransportNumber number;
  number.value = std::bit_cast<double>((std::uint64_t{upper} << 32) | lower);
  std::uint64_t fraction = word & 0x00FF'FFFF'FFFF'FFFFull;
  fraction >>= std::countr_zero(fraction);
  number.exact = fraction < (std::uint64_t{1} << 53);
  return number;
}

}  // namespace quelt
