// Counts declared in documents (widths, positions, lengths, pieces, groups),
// read from their canonical integer texts without ever refusing a large one:
// a value beyond 64 bits is kept as "does not fit".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quelt {

// A declared count as a 64-bit unsigned value; `fits` is false when the
// declared integer exceeds 18446744073709551615.
struct DeclaredCount {
  std::uint64_t value = 0;
  bool fits = false;
  friend bool operator==(const DeclaredCount&, const DeclaredCount&) = default;
};

// Reads a run of one or more ASCII digits (nothing else) as a count.
std::optional<DeclaredCount> read_decimal_digits(std::string_view digits);

// The class of a canonical integer text: "0", or an optional "-" followed by
// a digit 1-9 and any further digits.
enum class IntegerSign : std::uint8_t { Zero, Negative, Positive };
struct CanonicalInteger {
  IntegerSign sign = IntegerSign::Zero;
  // The magnitude (for Negative, the digits after the "-").
  DeclaredCount magnitude;
};

// Nothing when the text is not canonical ("-0", "007", "+1", "", "1a").
std::optional<CanonicalInteger> read_canonical_integer(std::string_view text);

}  // namespace quelt
