/*
 * Packs booleans 64 to a word, bit i at position i % 64 of word i / 64, and appends, cuts, scans
 * and gathers them a word at a time where it can. The operations share one invariant: bits of the
 * last word at or past the length stay zero. Appending ORs into that space and counting reads it
 * unmasked, so whatever shortens the list or writes its words directly must leave it clear.
 */
#include "core/dataset/columnar/buffers/bit_list.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "core/internal_error.h"

namespace quelt {
namespace {

// The mask of the bits below `bits` mod 64 of a last word; all ones when the
// count is a whole number of words.
constexpr std::uint64_t tail_mask(std::uint64_t bits) {
  const std::uint64_t used = bits % 64;
  // A full last word is answered apart because its remainder is 0, which would otherwise give an
  // empty mask. For 70 bits the remainder is 6 and the mask is 0x3F.
  return used == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << used) - 1;
}

}  // namespace

void BitList::fail_bit_index(std::uint64_t i, std::uint64_t len) {
  QUELT_CHECK_LT(i, len, "a bit below the length");
  internal_error("a bit below the length");
}

void BitList::set(std::uint64_t i, bool value) {
  QUELT_CHECK_LT(i, len_, "a bit below the length");
  const std::uint64_t mask = std::uint64_t{1} << (i % 64);
  if (value) {
    words_[i / 64] |= mask;
  } else {
    words_[i / 64] &= ~mask;
  }
}

void BitList::push_run(std::uint64_t count, bool value) {
  if (count == 0) return;
  // Clear bits need no writing: the open word is already zero past the length, and new words are
  // filled with 0.
  if (!value) {
    len_ += count;
    words_.resize(bit_list_words(len_), 0);
    return;
  }
  // Fill the open last word, then whole words, then the tail.
  while (count > 0 && len_ % 64 != 0) {
    push(true);
    --count;
  }
  const std::uint64_t whole = count / 64;
  // The length is now a multiple of 64, so new words of ones line up with it.
  words_.resize(words_.size() + whole, ~std::uint64_t{0});
  len_ += whole * 64;
  for (std::uint64_t i = 0; i < count % 64; ++i) push(true);
}

void BitList::append_range(const BitList& source, std::uint64_t start, std::uint64_t end) {
  if (end <= start) return;
  QUELT_CHECK_LE(end, source.len_, "a bit range within the list");
  // Appending a list to itself is refused, since the resize below may move the words being read.
  QUELT_CHECK(&source != this, "a bit range of another list");
  const std::uint64_t count = end - start;
  const std::uint64_t new_len = len_ + count;
  // New words start at zero because the loop only ORs bits in.
  words_.resize(bit_list_words(new_len), 0);
  const std::uint64_t shift_out = len_ % 64;
  std::uint64_t out_word = len_ / 64;
  std::uint64_t taken = 0;
  while (taken < count) {
    // Read up to 64 bits of the source from start + taken.
    const std::uint64_t position = start + taken;
    const std::uint64_t word = position / 64;
    const std::uint64_t offset = position % 64;
    std::uint64_t bits = source.words_[word] >> offset;
    // The offset test also avoids a shift by 64, which is undefined.
    if (offset != 0 && word + 1 < source.words_.size()) bits |= source.words_[word + 1] << (64 - offset);
    const std::uint64_t chunk = std::min<std::uint64_t>(64, count - taken);
    // Source bits past the range are dropped here, or they would land beyond the new length.
    if (chunk < 64) bits &= (std::uint64_t{1} << chunk) - 1;
    words_[out_word] |= bits << shift_out;
    // The upper part spills into the next word. Appending [60, 130) to a list of 10 writes 64 bits
    // shifted by 10, spilling 10 into word 1, then the last 6 at bit 10 of word 1, for a length of
    // 80.
    if (shift_out != 0 && out_word + 1 < words_.size()) words_[out_word + 1] |= bits >> (64 - shift_out);
    ++out_word;
    taken += chunk;
  }
  len_ = new_len;
}

void BitList::truncate(std::uint64_t n) {
  if (n >= len_) return;
  words_.resize(bit_list_words(n));
  // Clears the cut bits so later appends can OR over them.
  if (!words_.empty()) words_.back() &= tail_mask(n);
  len_ = n;
}

void BitList::reserve_more(std::uint64_t more) {
  std::uint64_t total = 0;
  // A wrapped sum would reserve too little, so overflow throws instead.
  if (__builtin_add_overflow(len_, more, &total)) throw std::length_error("bit list size");
  words_.reserve(bit_list_words(total));
}

bool BitList::any_in(std::uint64_t start, std::uint64_t end) const {
  if (end <= start) return false;
  QUELT_CHECK_LE(end, len_, "a bit range within the list");
  const std::uint64_t first_word = start / 64;
  const std::uint64_t last_word = (end - 1) / 64;
  for (std::uint64_t w = first_word; w <= last_word; ++w) {
    std::uint64_t word = words_[w];
    if (w == first_word) word &= ~std::uint64_t{0} << (start % 64);
    // Both masks apply when the range lies in one word. For [60, 128) word 0 keeps its top 4 bits
    // and word 1 is kept whole.
    if (w == last_word) word &= tail_mask(end);
    if (word != 0) return true;
  }
  return false;
}

std::uint64_t BitList::count() const {
  std::uint64_t total = 0;
  for (std::uint64_t word : words_) total += static_cast<std::uint64_t>(std::popcount(word));
  return total;
}

BitList new_bit_list(std::uint64_t n, bool value) {
  BitList bits;
  bits.push_run(n, value);
  return bits;
}

bool bit_at(const BitList& bits, std::uint64_t i) { return bits.get(i); }

void set_bit(BitList& bits, std::uint64_t i, bool value) { bits.set(i, value); }

void push_bit(BitList& bits, bool value) { bits.push(value); }

// Bit k of the result is the bit at positions[k], so positions may repeat and come in any order.
BitList gather_bits(const BitList& bits, std::span<const std::uint64_t> positions) {
  BitList out;
  LargeVector<std::uint64_t>& words = out.mutable_words();
  words.assign(bit_list_words(positions.size()), 0);
  const std::span<const std::uint64_t> source = bits.words();
  for (std::uint64_t k = 0; k < positions.size(); ++k) {
    const std::uint64_t position = positions[k];
    QUELT_CHECK_LT(position, bits.size(), "a gathered bit below the length");
    words[k / 64] |= std::uint64_t{word_bit(source, position)} << (k % 64);
  }
  // The words were filled directly, so the length is set last to match them.
  out.set_size_unchecked(positions.size());
  return out;
}

// Appends the positions below `count` whose bit is 0, in ascending order, after what `positions`
// already holds.
void append_clear_positions(const BitList& bits, std::uint64_t count,
                            LargeVector<std::uint64_t>& positions) {
  QUELT_CHECK_LE(count, bits.size(), "clear positions are read below the list's length");
  const std::span<const std::uint64_t> words = bits.words();
  const std::uint64_t word_count = bit_list_words(count);
  const auto clear_bits = [&](std::uint64_t word) {
    const std::uint64_t clear = ~words[word];
    const std::uint64_t below = count - word * 64;
    // The complement turns unused tail bits into ones, so the last word is cut at `count`: for 70,
    // word 1 keeps 6 bits.
    return below < 64 ? clear & ((std::uint64_t{1} << below) - 1) : clear;
  };
  std::uint64_t found = 0;
  for (std::uint64_t word = 0; word < word_count; ++word) {
    found += static_cast<std::uint64_t>(std::popcount(clear_bits(word)));
  }
  // Reserved and appended rather than resized: the list is often a reused
  // frame-sized one, which filling first would write twice.
  positions.reserve(positions.size() + found);
  for (std::uint64_t word = 0; word < word_count; ++word) {
    // Each step takes the lowest set bit and then removes it, so the cost follows the clear bits
    // found.
    for (std::uint64_t clear = clear_bits(word); clear != 0; clear &= clear - 1) {
      positions.push_back(word * 64 + static_cast<std::uint64_t>(std::countr_zero(clear)));
    }
  }
}

}  // namespace quelt
