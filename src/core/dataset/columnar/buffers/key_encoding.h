// The byte form of a key (a sequence of cells) under which rows are hashed,
// and the seeded hash every keyed map of a run uses.
//
// Keyed maps hash data the run reads, so their hash is seeded at random once
// per run: no input can be built to collide on purpose. No result depends on
// the seed; only the speed of a lookup does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/value/owned_cell.h"

namespace quelt {

struct HashSeed {
  std::uint64_t value = 0;
};

// A seed drawn from the system's random source.
HashSeed random_hash_seed();

// The 64-bit hash of a byte string under a seed.
std::uint64_t hash_key_bytes(std::string_view bytes, HashSeed seed);

// The hash of one key word: the seed's xor and the 64-bit finaliser, both
// invertible, so distinct words under one seed never collide. Enough to
// spread packed dates and small ints over a table without hashing bytes.
inline std::uint64_t hash_key_word(std::uint64_t word, HashSeed seed) {
  std::uint64_t x = word ^ seed.value;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// Appends the cell's self-delimiting encoding: a kind byte, then the value
// big-endian (a text with its 64-bit length first). With `strict` clear an
// integral float in the int64 range is written as that int, so 3 and 3.0
// give the same bytes; with it set a float always keeps its own form. Both
// zeros of a float are written as +0.0. Dates and date-times carry only
// their calendar and clock fields.
void append_key_scalar(std::string& out, const CellRef& cell, bool strict);

// The encodings of a present text, int and date, as append_key_scalar
// writes their cells, for callers that read typed columns without cells.
void append_key_text(std::string& out, std::string_view text);
void append_key_int(std::string& out, std::int64_t value);
void append_key_date(std::string& out, const CalendarDate& date);

// Whether a float is written as an int under the non-strict encoding:
// integral and within the int64 range.
bool float_keys_as_int(double value);

// The equality under which rows group: same kind and same value, a float by
// its bits with -0.0 folded into 0.0, Missing equal to Missing. An int never
// equals a float and a date never equals a date-time.
bool cells_equal_for_grouping(const CellRef& left, const CellRef& right);

}  // namespace quelt
