/*
 * Encodes cells as tagged bytes that can be appended one after another to form a key, hashes such
 * bytes under a seed, and compares two cells directly. Each encoded cell begins with a tag byte
 * for its kind, followed by a fixed-width payload or length-prefixed text, so cell boundaries stay
 * unambiguous. With strict set, floats keep their own tag, matching the kind check in
 * cells_equal_for_grouping; otherwise integral floats share the integer encoding.
 */
#include "core/dataset/columnar/buffers/key_encoding.h"

#include <xxhash.h>

#include <bit>
#include <cmath>
#include <random>

namespace quelt {
namespace {

// Written through a small buffer: one append instead of a push per byte,
// since keys are encoded once per row in the hot loops.
template <int kBytes>
void append_big_endian(std::string& out, std::uint64_t value) {
  static_assert(kBytes > 0 && kBytes <= 8);
  char buffer[kBytes];
  for (int index = 0; index < kBytes; ++index) {
    // The highest byte goes first whatever the machine's byte order: with kBytes 2, 2024 (0x07E8)
    // gives 07 E8. Higher bits that do not fit are dropped.
    buffer[index] = static_cast<char>((value >> ((kBytes - 1 - index) * 8)) & 0xFF);
  }
  out.append(buffer, kBytes);
}

// -2^63 <= value < 2^63 and integral; NaN and the infinities never qualify.
bool float_fits_int64(double value) {
  // The upper bound is exclusive because 2^63 is a valid double but one past the largest int64.
  // NaN fails the first test, the infinities the range.
  return std::trunc(value) == value && value >= -9223372036854775808.0 &&
         value < 9223372036854775808.0;
}

// Both zeros give 0. NaN keeps its bits, so two NaNs match only when their bit patterns do.
std::uint64_t folded_float_bits(double value) {
  return value == 0.0 ? 0 : std::bit_cast<std::uint64_t>(value);
}

}  // namespace

bool float_keys_as_int(double value) { return float_fits_int64(value); }

HashSeed random_hash_seed() {
  std::random_device device;
  const std::uint64_t high = device();
  const std::uint64_t low = device();
  // Hashes can be compared only under the same seed, and each call draws a new one.
  return HashSeed{(high << 32) | low};
}

std::uint64_t hash_key_bytes(std::string_view bytes, HashSeed seed) {
  return XXH3_64bits_withSeed(bytes.data(), bytes.size(), seed.value);
}

void append_key_text(std::string& out, std::string_view text) {
  out.push_back('\x01');
  // The length keeps neighbouring texts apart: "ab", "c" and "a", "bc" would otherwise append the
  // same letters.
  append_big_endian<8>(out, text.size());
  out.append(text);
}

void append_key_int(std::string& out, std::int64_t value) {
  out.push_back('\x02');
  append_big_endian<8>(out, static_cast<std::uint64_t>(value));
}

void append_key_date(std::string& out, const CalendarDate& date) {
  out.push_back('\x05');
  append_big_endian<2>(out, date.year);
  out.push_back(static_cast<char>(date.month));
  out.push_back(static_cast<char>(date.day));
}

void append_key_scalar(std::string& out, const CellRef& cell, bool strict) {
  switch (cell_kind(cell)) {
    case CellKind::Missing:
      out.push_back('\x00');
      return;
    case CellKind::Str:
      append_key_text(out, std::get<std::string_view>(cell));
      return;
    case CellKind::Int:
      append_key_int(out, std::get<std::int64_t>(cell));
      return;
    case CellKind::Float: {
      const double value = std::get<double>(cell);
      // Non-strict, 2.0 is encoded exactly like the integer 2, while 2.5 keeps the float tag. The
      // range check also keeps the cast defined.
      if (!strict && float_fits_int64(value)) {
        append_key_int(out, static_cast<std::int64_t>(value));
      } else {
        out.push_back('\x03');
        append_big_endian<8>(out, folded_float_bits(value));
      }
      return;
    }
    case CellKind::Bool:
      out.push_back('\x04');
      out.push_back(std::get<bool>(cell) ? '\x01' : '\x00');
      return;
    case CellKind::Date:
      append_key_date(out, std::get<CalendarDate>(cell));
      return;
    case CellKind::DateTime: {
      const DateTime time = std::get<DateTime>(cell);
      out.push_back('\x06');
      append_big_endian<2>(out, time.date.year);
      out.push_back(static_cast<char>(time.date.month));
      out.push_back(static_cast<char>(time.date.day));
      out.push_back(static_cast<char>(time.hour));
      out.push_back(static_cast<char>(time.minute));
      out.push_back(static_cast<char>(time.second));
      return;
    }
  }
}

bool cells_equal_for_grouping(const CellRef& left, const CellRef& right) {
  // Besides separating kinds, this ensures the std::get calls on right cannot throw.
  if (left.index() != right.index()) return false;
  switch (cell_kind(left)) {
    case CellKind::Missing:
      return true;
    case CellKind::Str:
      return std::get<std::string_view>(left) == std::get<std::string_view>(right);
    case CellKind::Int:
      return std::get<std::int64_t>(left) == std::get<std::int64_t>(right);
    case CellKind::Float:
      // Comparing bits lets a NaN equal itself, which == on doubles would deny.
      return folded_float_bits(std::get<double>(left)) ==
             folded_float_bits(std::get<double>(right));
    case CellKind::Bool:
      return std::get<bool>(left) == std::get<bool>(right);
    case CellKind::Date:
      return std::get<CalendarDate>(left) == std::get<CalendarDate>(right);
    case CellKind::DateTime:
      return std::get<DateTime>(left) == std::get<DateTime>(right);
  }
  return false;
}

}  // namespace quelt
