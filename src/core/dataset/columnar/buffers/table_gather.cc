#include "core/dataset/columnar/buffers/table_gather.h"

#include <algorithm>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/column_table/column_table.h"
#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/buffers/run_buffers.h"
#include "core/dataset/columnar/buffers/typed_column_builder.h"
#include "core/internal_error.h"
#include "core/memory_advice.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt {
namespace {

// Whether table entry `entry` is present: a validity without words marks
// every entry present.
inline bool table_entry_present(const std::uint64_t* words, std::uint64_t entry) {
  return words == nullptr || word_bit(words, entry);
}

std::unexpected<ExecutionError> stopped_gather() {
  return std::unexpected(ExecutionError(execution_failure::Stopped{}));
}

const std::uint64_t* validity_words_of(const Validity& validity) {
  return validity.has_words() ? validity.words().data() : nullptr;
}

// The listed entries of a typed column of `size` entries, `value_at(entry)`
// pointing at an entry's value or null for a missing one.
template <class T, class ValueAt>
std::expected<ColumnBuffer, ExecutionError> gather_typed_entries(
    std::uint64_t size, std::span<const std::uint64_t> entries, const ValueAt& value_at) {
  TypedColumnBuilder<T> out(entries.size());
  StopPollCountdown stop_poll;
  for (std::size_t position = 0; position < entries.size(); ++position) {
    if (stop_poll.tick()) return stopped_gather();
    const std::uint64_t entry = entries[position];
    if (entry == kMissingTableEntry) continue;
    QUELT_CHECK_LT(entry, size, "a gathered entry lies within its column");
    if (const T* value = value_at(entry)) out.set(position, *value);
  }
  return std::move(out).finish();
}

template <class T>
std::expected<ColumnBuffer, ExecutionError> gather_table_values(
    const Values<T>& column, std::span<const std::uint64_t> entries) {
  const std::uint64_t* words = validity_words_of(column.validity);
  const T* source = column.values.data();
  return gather_typed_entries<T>(
      column.values.size(), entries, [words, source](std::uint64_t entry) -> const T* {
        return table_entry_present(words, entry) ? source + entry : nullptr;
      });
}

template <class T>
std::expected<ColumnBuffer, ExecutionError> gather_table_records(
    const std::vector<std::optional<T>>& column, std::span<const std::uint64_t> entries) {
  return gather_typed_entries<T>(column.size(), entries,
                                 [&column](std::uint64_t entry) -> const T* {
                                   const std::optional<T>& record = column[entry];
                                   return record ? &*record : nullptr;
                                 });
}

// Bits [first, first + count) of a validity as a bit list of `count` bits;
// none when the validity has no words (every entry present).
std::optional<BitList> validity_run(const std::uint64_t* words, std::uint64_t first,
                                    std::uint64_t count) {
  if (words == nullptr) return std::nullopt;
  BitList out = new_bit_list(count, false);
  std::uint64_t* target = out.mutable_words().data();
  const std::uint64_t shift = first % 64;
  const std::uint64_t* source = words + first / 64;
  const std::uint64_t whole = (count + 63) / 64;
  for (std::uint64_t word = 0; word < whole; ++word) {
    std::uint64_t bits = source[word] >> shift;
    // The next source word is read only when it holds bits of this run.
    if (shift != 0 && word * 64 + (64 - shift) < count) bits |= source[word + 1] << (64 - shift);
    target[word] = bits;
  }
  if (count % 64 != 0) target[whole - 1] &= (std::uint64_t{1} << (count % 64)) - 1;
  return out;
}

// Whether some bit of the run is set: a validity without words has every
// entry present.
bool run_has_present(const std::optional<BitList>& bits, std::uint64_t count) {
  if (!bits) return count > 0;
  for (const std::uint64_t word : bits->words()) {
    if (word != 0) return true;
  }
  return false;
}

// Calls copy(start, size) for consecutive pieces of [0, count) of the poll's
// block of rows, asking the stop poll between two pieces; false when it
// answered stop.
template <class CopyPiece>
bool copy_in_polled_pieces(std::uint64_t count, const CopyPiece& copy) {
  for (std::uint64_t start = 0; start < count; start += kStopPollRows) {
    if (start != 0 && stop_polled()) return false;
    copy(start, std::min<std::uint64_t>(kStopPollRows, count - start));
  }
  return true;
}

// Entries [first, first + count) of a typed column taken in block copies:
// the values as they lie (a missing entry's slot holds 0 in both) and the
// validity a word at a time.
template <class T>
std::expected<ColumnBuffer, ExecutionError> copy_table_values_run(const Values<T>& column,
                                                                  std::uint64_t first,
                                                                  std::uint64_t count) {
  QUELT_CHECK_LE(first + count, column.values.size(), "a copied run lies within its column");
  std::optional<BitList> bits = validity_run(validity_words_of(column.validity), first, count);
  if (!run_has_present(bits, count)) return ColumnBuffer(column_storage::AllMissing{count});
  const T* source = column.values.data() + first;
  LargeVector<T> values;
  reserve_offered(values, count);
  const bool copied = copy_in_polled_pieces(count, [&](std::uint64_t start, std::uint64_t size) {
    values.insert(values.end(), source + start, source + start + size);
  });
  if (!copied) return stopped_gather();
  return ColumnBuffer(column_storage::Values<T>{
      std::move(values), bits ? std::move(*bits) : new_bit_list(count, true)});
}

// Entries [first, first + count) of a text column: their bytes in block
// copies and their offsets moved to start at 0. A missing entry's range is
// empty at the end of the bytes so far, as in the table.
std::expected<ColumnBuffer, ExecutionError> copy_table_texts_run(const Text& text, std::uint64_t first,
                                                                 std::uint64_t count) {
  QUELT_CHECK_LE(first + count, text.size(), "a copied run lies within its column");
  std::optional<BitList> bits = validity_run(validity_words_of(text.validity), first, count);
  if (!run_has_present(bits, count)) return ColumnBuffer(column_storage::AllMissing{count});
  const std::uint64_t* offsets = text.offsets.data() + first;
  const std::uint64_t base = offsets[0];
  const std::uint64_t bytes = offsets[count] - base;
  QUELT_CHECK_LE(offsets[count], text.bytes.size(), "a text's offsets lie within its bytes");
  column_storage::Text out;
  reserve_offered(out.bytes, bytes);
  out.offsets.reserve(count);
  // The ranges of each piece are sized by the whole run's bytes, so that
  // their width is settled once.
  const bool copied = copy_in_polled_pieces(count, [&](std::uint64_t start, std::uint64_t size) {
    out.bytes.append(text.bytes.data() + offsets[start], offsets[start + size] - offsets[start]);
    out.offsets.append_ranges(size, bytes, [&](std::uint64_t position) {
      const std::uint64_t entry = start + position;
      return column_storage::TextRange{offsets[entry] - base, offsets[entry + 1] - base};
    });
  });
  if (!copied) return stopped_gather();
  out.validity = bits ? std::move(*bits) : new_bit_list(count, true);
  return ColumnBuffer(std::move(out));
}

// A missing row's range is empty at the end of the bytes so far, as a push
// of a missing cell leaves it.
std::expected<ColumnBuffer, ExecutionError> gather_table_texts(
    const Text& text, std::span<const std::uint64_t> entries) {
  const std::uint64_t* words = validity_words_of(text.validity);
  const std::uint64_t* offsets = text.offsets.data();
  const std::uint64_t size = text.size();
  std::uint64_t bytes = 0;
  bool any = false;
  StopPollCountdown stop_poll;
  for (const std::uint64_t entry : entries) {
    if (stop_poll.tick()) return stopped_gather();
    if (entry == kMissingTableEntry) continue;
    QUELT_CHECK_LT(entry, size, "a gathered entry lies within its column");
    if (!table_entry_present(words, entry)) continue;
    any = true;
    bytes += offsets[entry + 1] - offsets[entry];
  }
  if (!any) return ColumnBuffer(column_storage::AllMissing{entries.size()});
  QUELT_CHECK_LE(offsets[size], text.bytes.size(), "a text's offsets lie within its bytes");
  column_storage::Text out;
  reserve_offered(out.bytes, bytes);
  out.bytes.resize(bytes);
  out.validity = new_bit_list(entries.size(), false);
  std::uint64_t* bits = out.validity.mutable_words().data();
  char* target = out.bytes.data();
  const char* source = text.bytes.data();
  std::uint64_t end = 0;
  out.offsets.append_ranges(entries.size(), bytes, [&](std::uint64_t position) {
    const std::uint64_t entry = entries[position];
    const std::uint64_t start = end;
    if (entry != kMissingTableEntry && table_entry_present(words, entry)) {
      const std::uint64_t length = offsets[entry + 1] - offsets[entry];
      std::memcpy(target + start, source + offsets[entry], length);
      end += length;
      bits[position / 64] |= std::uint64_t{1} << (position % 64);
    }
    return column_storage::TextRange{start, end};
  });
  return ColumnBuffer(std::move(out));
}

// A validity's presence as a buffer's bit list of `count` bits, its words
// moved when they are laid out alike; none when no entry is present.
std::optional<BitList> moved_validity(Validity validity, std::uint64_t count) {
  if (!validity.has_words()) {
    if (count == 0) return std::nullopt;
    return new_bit_list(count, true);
  }
  bool any = false;
  for (const std::uint64_t word : validity.words()) any = any || word != 0;
  if (!any) return std::nullopt;
  if (validity.words().size() != (count + 63) / 64) {
    QUELT_CHECK_LE((count + 63) / 64, validity.words().size(),
                   "a validity's words cover its entries");
    return validity_run(validity.words().data(), 0, count);
  }
  BitList bits;
  bits.mutable_words() = std::move(validity).take_words();
  bits.set_size_unchecked(count);
  return bits;
}

template <class T>
ColumnBuffer moved_values(Values<T>& column, RunBuffers& buffers) {
  const std::uint64_t count = column.values.size();
  std::optional<BitList> bits = moved_validity(std::move(column.validity), count);
  if (!bits) {
    buffers.give_back(std::move(column.values));
    return ColumnBuffer(column_storage::AllMissing{count});
  }
  return ColumnBuffer(column_storage::Values<T>{std::move(column.values), std::move(*bits)});
}

ColumnBuffer moved_texts(Text& text, RunBuffers& buffers) {
  const std::uint64_t count = text.size();
  std::optional<BitList> bits = moved_validity(std::move(text.validity), count);
  if (!bits) {
    buffers.give_back(std::move(text.offsets));
    return ColumnBuffer(column_storage::AllMissing{count});
  }
  const std::uint64_t* offsets = text.offsets.data();
  const std::uint64_t bytes = offsets[count];
  QUELT_CHECK(offsets[0] == 0 && bytes <= text.bytes.size(),
              "a text's offsets lie within its bytes");
  column_storage::Text out;
  out.offsets.append_ranges(count, bytes, [offsets](std::uint64_t position) {
    return column_storage::TextRange{offsets[position], offsets[position + 1]};
  });
  out.bytes = std::move(text.bytes);
  out.bytes.resize(bytes);
  out.validity = std::move(*bits);
  return ColumnBuffer(std::move(out));
}

}  // namespace

bool entries_run_in_order(std::span<const std::uint64_t> entries) {
  if (entries.empty() || entries.front() == kMissingTableEntry) return false;
  const std::uint64_t first = entries.front();
  for (std::size_t position = 0; position < entries.size(); ++position) {
    if (entries[position] != first + position) return false;
  }
  return true;
}

ColumnBuffer table_column_buffer(TableColumn column, RunBuffers& buffers) {
  switch (column.kind()) {
    case ColumnKind::Str:
      return moved_texts(column.text(), buffers);
    case ColumnKind::Int:
      return moved_values(column.ints(), buffers);
    case ColumnKind::Float:
      return moved_values(column.floats(), buffers);
    default:
      internal_error("a column made a buffer whole holds texts, integers or floats");
  }
}

const TableColumn* decoded_table_column(const RowSource* source, std::uint64_t column) {
  return source == nullptr ? nullptr : source->table_column(column);
}

std::expected<ColumnBuffer, ExecutionError> gather_table_entries(
    const TableColumn& column, std::span<const std::uint64_t> entries) {
  if (entries_run_in_order(entries)) {
    const std::uint64_t first = entries.front();
    QUELT_CHECK_LT(entries.back(), column.size(), "a gathered entry lies within its column");
    switch (column.kind()) {
      case ColumnKind::Str:
        return copy_table_texts_run(column.text(), first, entries.size());
      case ColumnKind::Int:
        return copy_table_values_run(column.ints(), first, entries.size());
      case ColumnKind::Float:
        return copy_table_values_run(column.floats(), first, entries.size());
      default:
        break;  // calendar entries are records, gathered one by one
    }
  }
  switch (column.kind()) {
    case ColumnKind::Str:
      return gather_table_texts(column.text(), entries);
    case ColumnKind::Int:
      return gather_table_values(column.ints(), entries);
    case ColumnKind::Float:
      return gather_table_values(column.floats(), entries);
    case ColumnKind::Date:
      return gather_table_records(column.dates(), entries);
    case ColumnKind::DateTime:
      return gather_table_records(column.datetimes(), entries);
  }
  internal_error("a column kind is one of five");
}

}  // namespace quelt
