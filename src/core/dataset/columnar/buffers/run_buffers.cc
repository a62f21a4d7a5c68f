/*
 * Measures what the pool holds and takes apart finished columns so that their vectors can be
 * reused. The column overloads pass each inner vector to the templated give_back, which picks the
 * list by element type and decides whether to keep or free it. Each vector is judged by its own
 * capacity, so one part of a column may be kept while another is freed.
 */
#include "core/dataset/columnar/buffers/run_buffers.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "core/dataset/columnar/buffers/answer_columns.h"
#include "core/dataset/columnar/buffers/column_buffer.h"

namespace quelt {

std::uint64_t RunBuffers::kept_bytes() const {
  std::uint64_t bytes = 0;
  // Capacity is summed rather than size, because give_back clears a vector before keeping it and
  // its size is therefore zero.
  std::apply(
      [&](const auto&... lists) {
        const auto add = [&](const auto& list) {
          for (const auto& values : list) {
            bytes += values.capacity() * sizeof(typename std::decay_t<decltype(values)>::value_type);
          }
        };
        (add(lists), ...);
      },
      kept_);
  return bytes;
}

void RunBuffers::give_back(TruthColumn&& column) {
  give_back(std::move(column.values));
  give_back(std::move(column.unsure));
}

void RunBuffers::give_back(NumberColumn&& column) {
  give_back(std::move(column.values));
  give_back(std::move(column.unsure));
}

void RunBuffers::reclaim(ColumnBuffer&& column) {
  // Moved into a local so that whatever is not given back below is freed on return.
  ColumnBuffer dying = std::move(column);
  ColumnBuffer::Storage& storage = dying.storage();
  if (auto* ints = std::get_if<column_storage::IntValues>(&storage)) {
    give_back(std::move(ints->values));
    give_back(std::move(ints->validity.mutable_words()));
  } else if (auto* floats = std::get_if<column_storage::FloatValues>(&storage)) {
    give_back(std::move(floats->values));
    give_back(std::move(floats->validity.mutable_words()));
  } else if (auto* bools = std::get_if<column_storage::BoolValues>(&storage)) {
    give_back(std::move(bools->values));
    give_back(std::move(bools->validity.mutable_words()));
  } else if (auto* texts = std::get_if<column_storage::Text>(&storage)) {
    // For text, dates and date-times only the validity words go back to the pool; their other
    // storage goes with the buffer.
    give_back(std::move(texts->validity.mutable_words()));
  } else if (auto* dates = std::get_if<column_storage::DateValues>(&storage)) {
    give_back(std::move(dates->validity.mutable_words()));
  } else if (auto* times = std::get_if<column_storage::DateTimeValues>(&storage)) {
    give_back(std::move(times->validity.mutable_words()));
  }
}

}  // namespace quelt
