// The working vectors of one run, kept for reuse from stage to stage and
// from batch to batch.
//
// A stage or a batch of the column path takes a vector with room for the
// rows it works on and gives it back when it is done; the next one that
// asks for as many elements of the same type gets that memory again
// instead of a fresh block. The vectors are large-block vectors
// (core/large_blocks.h): one freed, or one of another type, still serves a
// later block of the run, but a vector kept here is handed out without
// being sized again.
//
// Vectors are kept by element type: row numbers, 64-bit integers, doubles,
// bytes, and the cells, numbers and truth values of the column path. A few
// are kept per type, the largest ones, so that the run holds at most a few
// frame-sized vectors it is not using; small ones are left to the
// allocator, which recycles them itself. Everything kept is dropped by
// release(), at the end of the stages that reuse them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "core/expression/truth_value.h"
#include "core/large_blocks.h"
#include "core/memory_advice.h"
#include "core/numeric/arithmetic.h"
#include "core/value/owned_cell.h"

namespace quelt {

class ColumnBuffer;
struct TruthColumn;
struct NumberColumn;

class RunBuffers {
 public:
  // Vectors under `smallest_kept_bytes` are given back to the allocator.
  explicit RunBuffers(std::size_t smallest_kept_bytes = kDefaultSmallestKept)
      : smallest_kept_bytes_(smallest_kept_bytes) {}

  // What the pool did since it was made: hand-outs, the hand-outs served
  // from kept memory, and the vectors given back and kept.
  struct Counts {
    std::uint64_t taken = 0;
    std::uint64_t reused = 0;
    std::uint64_t kept = 0;
  };

  // An empty vector with room for at least `capacity` elements: the
  // smallest kept one that has the room, else a fresh one. Throws
  // std::bad_alloc as reserving does.
  template <class T>
  LargeVector<T> take(std::size_t capacity) {
    std::vector<LargeVector<T>>& kept = kept_of<T>();
    ++counts_.taken;
    std::size_t chosen = kept.size();
    for (std::size_t index = 0; index < kept.size(); ++index) {
      if (kept[index].capacity() < capacity) continue;
      if (chosen == kept.size() || kept[index].capacity() < kept[chosen].capacity()) {
        chosen = index;
      }
    }
    LargeVector<T> values;
    if (chosen < kept.size()) {
      values = std::move(kept[chosen]);
      kept[chosen] = std::move(kept.back());
      kept.pop_back();
      ++counts_.reused;
    } else {
      reserve_offered(values, capacity);
    }
    return values;
  }

  // A vector of `size` copies of `fill`, on kept memory where it fits.
  template <class T>
  LargeVector<T> take_filled(std::size_t size, const T& fill) {
    LargeVector<T> values = take<T>(size);
    values.assign(size, fill);
    return values;
  }

  // Keeps the vector's memory for a later take; when the type already has
  // its share, the smallest of them (this one included) is freed.
  template <class T>
  void give_back(LargeVector<T>&& values) {
    if (released_ || values.capacity() == 0 || values.capacity() * sizeof(T) < smallest_kept_bytes_) {
      return;
    }
    std::vector<LargeVector<T>>& kept = kept_of<T>();
    values.clear();
    ++counts_.kept;
    if (kept.size() < kKeptPerType) {
      kept.push_back(std::move(values));
      return;
    }
    std::size_t smallest = 0;
    for (std::size_t index = 1; index < kept.size(); ++index) {
      if (kept[index].capacity() < kept[smallest].capacity()) smallest = index;
    }
    if (kept[smallest].capacity() < values.capacity()) kept[smallest] = std::move(values);
  }
  // The answers and the unsure marks of the column path.
  void give_back(TruthColumn&& column);
  void give_back(NumberColumn&& column);

  // The storage of a column the run has done with (an operand read and
  // used, a value replaced): its values and validity words are kept as
  // give_back keeps them, the rest is freed with the buffer.
  void reclaim(ColumnBuffer&& column);

  // Frees every kept vector, and every vector given back from then on:
  // the stages after the release do not take from the pool. The counts
  // stay.
  void release() {
    kept_ = {};
    released_ = true;
  }

  const Counts& counts() const { return counts_; }

  // The bytes of the kept vectors.
  std::uint64_t kept_bytes() const;

 private:
  static constexpr std::size_t kDefaultSmallestKept = std::size_t{1} << 20;
  static constexpr std::size_t kKeptPerType = 3;

  template <class T>
  std::vector<LargeVector<T>>& kept_of() {
    return std::get<std::vector<LargeVector<T>>>(kept_);
  }

  std::tuple<std::vector<LargeVector<std::uint64_t>>, std::vector<LargeVector<std::int64_t>>,
             std::vector<LargeVector<double>>, std::vector<LargeVector<std::uint8_t>>,
             std::vector<LargeVector<CellRef>>, std::vector<LargeVector<NumericValue>>,
             std::vector<LargeVector<TruthValue>>>
      kept_;
  std::size_t smallest_kept_bytes_;
  bool released_ = false;
  Counts counts_;
};

}  // namespace quelt
