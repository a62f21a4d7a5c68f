// The text forms of a double. Each writer picks its form by name:
//
//   form            2.0    1e16                 1e-5       1e-7       writer
//   ValueJson       2.0    1e16                 0.00001    1e-7       cell values as JSON
//   SerializedJson  2.0    1e+16                0.00001    1e-7       documents' records
//   Positional      2      10000000000000000    0.00001    0.0000001  CSV cells
//   Canonical       2.0    1e+16                1e-05      1e-07      record lines
//   HexBits         the 16 lower-case hex digits of the IEEE 754 bits  rows texts
//
// All but HexBits take the shortest decimal digits that read back as the same
// double, and refuse a non-finite value as the internal error "finite runtime
// float".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quelt {

enum class FloatTextForm : std::uint8_t {
  ValueJson,
  SerializedJson,
  Positional,
  Canonical,
  HexBits,
};

std::string float_text(double value, FloatTextForm form);

// The shortest round-trip digits of a magnitude above 0: the digit string D
// without leading or trailing zeros, and the exponent k with magnitude = D × 10^k.
struct ShortestFloatDigits {
  std::string digits;
  int exponent;
};
ShortestFloatDigits shortest_float_digits(double magnitude);

// "2.0", "12.34", "0.001234", "1e30", "1.234e33", "-0.0": positional while
// the decimal exponent t lies in -5..15, otherwise one digit before the point
// and "e" with the exponent.
std::string shortest_float_text(double value);

// As shortest_float_text, with a plus sign before a non-negative exponent
// ("1e+16", "1.5e-7").
std::string serialized_float_text(double value);

// The same digits in plain positional notation, never with an exponent and
// without a trailing ".0": "1", "0.00000015", "-0".
std::string format_float_shortest(double value);
// Appends the text of format_float_shortest to `out`; in the magnitudes
// most data holds it is written straight from the shortest digits, without
// building a text of its own.
void append_float_shortest(double value, std::string& out);
// The same text written at `out`, which has room for 64 bytes, for a value
// whose magnitude lies in [1e-5, 1e15): its length, or 0 for any other
// value.
std::size_t write_float_shortest_positional(double value, char* out);

// Positional with at least one digit after the point while the value is
// 0.d1..dn × 10^e with e in -3..16 ("0.0001", "12.5", "100.0"); otherwise
// one digit before the point and an exponent of at least two digits
// ("1e-05", "1.5e+20").
std::string canonical_float_text(double value);

// "3ff0000000000000" for 1.0; any double, NaN included.
std::string float_bits_hex(double value);
// The same digits appended to `out`, without a text of their own.
void append_float_bits_hex(double value, std::string& out);

}  // namespace quelt
