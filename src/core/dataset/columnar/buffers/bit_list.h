// A growable list of bits: the validity bitmap of a column buffer and the
// completion bitmap of a frame column.
//
// Bit i is bit (i mod 64), least significant first, of word (i div 64). There
// are always exactly ceil(len / 64) words and the bits of the last word at
// positions len and above are 0, which is the validity layout Arrow expects,
// so the words can be exported without conversion.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/large_blocks.h"

namespace quelt {

// The number of 64-bit words that hold `bits` bits.
constexpr std::uint64_t bit_list_words(std::uint64_t bits) { return (bits + 63) / 64; }

class BitList {
 public:
  BitList() = default;

  std::uint64_t size() const { return len_; }
  std::span<const std::uint64_t> words() const { return words_; }

  // Inline: the per-cell reads and pushes of column buffers call these for
  // every row.
  bool get(std::uint64_t i) const {
    if (i >= len_) [[unlikely]] fail_bit_index(i, len_);
    return ((words_[i >> 6] >> (i & 63)) & 1) != 0;
  }
  void set(std::uint64_t i, bool value);
  void push(bool value) {
    if (len_ % 64 == 0) words_.push_back(0);
    if (value) words_.back() |= std::uint64_t{1} << (len_ % 64);
    ++len_;
  }
  // Appends `count` bits, all set or all clear.
  void push_run(std::uint64_t count, bool value);
  // Appends bits [start, end) of `source`, word at a time where it can.
  void append_range(const BitList& source, std::uint64_t start, std::uint64_t end);
  // Keeps the first n bits (nothing when n is not below the length).
  void truncate(std::uint64_t n);
  // Room for `more` bits beyond the current length; throws std::bad_alloc or
  // std::length_error as the vector does.
  void reserve_more(std::uint64_t more);
  // Whether any bit of [start, end) is set.
  bool any_in(std::uint64_t start, std::uint64_t end) const;
  // The number of set bits.
  std::uint64_t count() const;

  // Direct word access for kernels that build whole words; the caller keeps
  // the tail of the last word clear.
  LargeVector<std::uint64_t>& mutable_words() { return words_; }
  void set_size_unchecked(std::uint64_t len) { len_ = len; }

  friend bool operator==(const BitList&, const BitList&) = default;

 private:
  [[noreturn]] static void fail_bit_index(std::uint64_t i, std::uint64_t len);

  LargeVector<std::uint64_t> words_;
  std::uint64_t len_ = 0;
};

// n bits, all set or all clear.
BitList new_bit_list(std::uint64_t n, bool value);
bool bit_at(const BitList& bits, std::uint64_t i);
// Bit `i` of raw bit-list words, inline for loops over whole columns.
inline bool word_bit(const std::uint64_t* words, std::uint64_t i) {
  return ((words[i >> 6] >> (i & 63)) & 1) != 0;
}
inline bool word_bit(std::span<const std::uint64_t> words, std::uint64_t i) {
  return word_bit(words.data(), i);
}
void set_bit(BitList& bits, std::uint64_t i, bool value);
void push_bit(BitList& bits, bool value);
// Appends to `positions` every position below `count` whose bit is clear,
// in ascending order, a word at a time and sized first (clear bits are
// usually sparse: missing cells, unfinished rows). `count` is at most the
// list's length.
void append_clear_positions(const BitList& bits, std::uint64_t count,
                            LargeVector<std::uint64_t>& positions);
// Bit k of the result is bit positions[k] of the source.
BitList gather_bits(const BitList& bits, std::span<const std::uint64_t> positions);

}  // namespace quelt
