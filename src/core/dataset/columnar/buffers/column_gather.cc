// The whole-column forms of repeated pushes. Each gives the buffer that the
// per-cell pushes would give, variant included, but decides the variant once
// from the kinds present among the source rows and then copies typed values
// and validity words directly.
#include "core/dataset/columnar/buffers/column_gather.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/column_buffer_internal.h"
#include "core/internal_error.h"
#include "core/memory_advice.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt {
namespace {

// Rows [start, start + count) of a source.
struct GatherRange {
  std::uint64_t start = 0;
  std::uint64_t count = 0;
  std::uint64_t size() const { return count; }
  std::uint64_t operator[](std::uint64_t k) const { return start + k; }
};

// Listed rows of a source, repeats allowed.
struct GatherList {
  std::span<const std::uint64_t> rows;
  std::uint64_t size() const { return rows.size(); }
  std::uint64_t operator[](std::uint64_t k) const { return rows[k]; }
};

template <class Rows>
void check_gather_rows(const ColumnBuffer& source, const Rows& rows) {
  if (source.variant() == BufferVariant::AllMissing) return;  // reads of any row are Missing
  const std::uint64_t limit = source.rows();
  if constexpr (std::is_same_v<Rows, GatherRange>) {
    QUELT_CHECK_LE(rows.start + rows.count, limit, "gathered rows below the row count");
  } else {
    for (std::uint64_t row : rows.rows) QUELT_CHECK_LT(row, limit, "a gathered row below the row count");
  }
}

// The kinds of the present cells among the rows.
struct GatherKinds {
  bool any = false;
  bool mixed = false;
  CellKind kind = CellKind::Missing;
};

CellKind kind_of_variant(BufferVariant variant) {
  const CellKind kind = typed_variant_cell_kind(variant);
  if (kind == CellKind::Missing) internal_error("a typed buffer variant has one cell kind");
  return kind;
}

template <class Rows>
bool any_valid(const BitList& validity, const Rows& rows) {
  if constexpr (std::is_same_v<Rows, GatherRange>) {
    return validity.any_in(rows.start, rows.start + rows.count);
  } else {
    const std::span<const std::uint64_t> words = validity.words();
    for (std::uint64_t row : rows.rows) {
      if (word_bit(words, row)) return true;
    }
    return false;
  }
}

template <class Rows>
GatherKinds gather_kinds(const ColumnBuffer& source, const Rows& rows) {
  GatherKinds kinds;
  std::visit(
      [&](const auto& data) {
        using S = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<S, column_storage::AllMissing>) {
          return;
        } else if constexpr (std::is_same_v<S, column_storage::Owned>) {
          for (std::uint64_t k = 0; k < rows.size(); ++k) {
            const CellKind kind = cell_kind(data.cells[rows[k]]);
            if (kind == CellKind::Missing) continue;
            if (!kinds.any) {
              kinds.any = true;
              kinds.kind = kind;
            } else if (kind != kinds.kind) {
              kinds.mixed = true;
              return;
            }
          }
        } else {
          if (any_valid(data.validity, rows)) {
            kinds.any = true;
            kinds.kind = kind_of_variant(source.variant());
          }
        }
      },
      source.storage());
  return kinds;
}

template <class Rows>
void append_bits_of_rows(BitList& target, const BitList& source, const Rows& rows) {
  if constexpr (std::is_same_v<Rows, GatherRange>) {
    target.append_range(source, rows.start, rows.start + rows.count);
  } else {
    const std::uint64_t len = target.size();
    const std::uint64_t n = rows.size();
    // A source with every bit set gives a run of set bits, whatever the
    // rows; counting its bits pays when the rows are many beside its size.
    if (n >= 64 && n >= source.size() / 4 && source.count() == source.size()) {
      target.push_run(n, true);
      return;
    }
    LargeVector<std::uint64_t>& words = target.mutable_words();
    words.resize(bit_list_words(len + n), 0);
    const std::span<const std::uint64_t> from = source.words();
    for (std::uint64_t k = 0; k < n; ++k) {
      const std::uint64_t row = rows.rows[k];
      const std::uint64_t bit = word_bit(from, row);
      const std::uint64_t at = len + k;
      words[at / 64] |= bit << (at % 64);
    }
    target.set_size_unchecked(len + n);
  }
}

template <class T, class Rows>
void append_values_of_rows(column_storage::Values<T>& target,
                           const column_storage::Values<T>& source, const Rows& rows) {
  if constexpr (std::is_same_v<Rows, GatherRange>) {
    const auto first = source.values.begin() + static_cast<std::ptrdiff_t>(rows.start);
    target.values.insert(target.values.end(), first,
                         first + static_cast<std::ptrdiff_t>(rows.count));
  } else {
    const std::size_t old = target.values.size();
    target.values.resize(old + rows.size());
    T* out = target.values.data() + old;
    const T* in = source.values.data();
    for (std::uint64_t k = 0; k < rows.size(); ++k) out[k] = in[rows.rows[k]];
  }
  append_bits_of_rows(target.validity, source.validity, rows);
}

template <class Rows>
void append_texts_of_rows(column_storage::Text& target, const column_storage::Text& source,
                          const Rows& rows);

// Values of one kind taken from owned cells (the kind already checked).
template <class T, class Rows>
void append_values_of_owned(column_storage::Values<T>& target, const column_storage::Owned& source,
                            const Rows& rows) {
  using Held = std::conditional_t<std::is_same_v<T, std::uint8_t>, bool, T>;
  for (std::uint64_t k = 0; k < rows.size(); ++k) {
    const OwnedCell& cell = source.cells[rows[k]];
    if (const Held* value = std::get_if<Held>(&cell)) {
      target.values.push_back(static_cast<T>(*value));
      target.validity.push(true);
    } else {
      target.values.push_back(target.values.empty() ? T{} : target.values.back());
      target.validity.push(false);
    }
  }
}

template <class Rows>
void append_texts_of_owned(column_storage::Text& target, const column_storage::Owned& source,
                           const Rows& rows) {
  for (std::uint64_t k = 0; k < rows.size(); ++k) {
    const std::uint64_t start = target.bytes.size();
    const std::string* text = std::get_if<std::string>(&source.cells[rows[k]]);
    if (text != nullptr) target.bytes.append(*text);
    target.offsets.push_back({start, target.bytes.size()});
    target.validity.push(text != nullptr);
  }
}

template <class Rows>
void append_owned_copies(ColumnBuffer& target, const ColumnBuffer& source, const Rows& rows) {
  auto& cells = target.get_if<column_storage::Owned>()->cells;
  cells.reserve(cells.size() + rows.size());
  if (const auto* owned = source.get_if<column_storage::Owned>()) {
    for (std::uint64_t k = 0; k < rows.size(); ++k) cells.push_back(owned->cells[rows[k]]);
  } else {
    for (std::uint64_t k = 0; k < rows.size(); ++k) {
      cells.push_back(own_cell(read_column_cell(source, rows[k])));
    }
  }
}

// Appends the rows' cells when the target's typed variant is the one kind of
// the source's present cells.
template <class Rows>
void append_same_kind(ColumnBuffer& target, const ColumnBuffer& source, const Rows& rows) {
  std::visit(
      [&](auto& into) {
        using S = std::decay_t<decltype(into)>;
        if constexpr (std::is_same_v<S, column_storage::AllMissing> ||
                      std::is_same_v<S, column_storage::Owned>) {
          internal_error("a typed target of a same-kind gather");
        } else {
          if (const auto* owned = source.get_if<column_storage::Owned>()) {
            if constexpr (std::is_same_v<S, column_storage::Text>) {
              append_texts_of_owned(into, *owned, rows);
            } else {
              append_values_of_owned(into, *owned, rows);
            }
          } else {
            const S* from = source.get_if<S>();
            QUELT_CHECK(from != nullptr, "a same-kind gather reads the target's variant");
            if constexpr (std::is_same_v<S, column_storage::Text>) {
              append_texts_of_rows(into, *from, rows);
            } else {
              append_values_of_rows(into, *from, rows);
            }
          }
        }
      },
      target.storage());
}

template <class Rows>
void append_cells(ColumnBuffer& target, const ColumnBuffer& source, const Rows& rows) {
  if (rows.size() == 0) return;
  QUELT_CHECK(&target != &source, "a gather reads another buffer than it fills");
  check_gather_rows(source, rows);
  // A missing cell pushed into an empty Date or DateTime buffer leaves it
  // AllMissing.
  const BufferVariant start = target.variant();
  if ((start == BufferVariant::Date || start == BufferVariant::DateTime) && target.rows() == 0 &&
      std::holds_alternative<Missing>(read_column_cell(source, rows[0]))) {
    target.storage() = column_storage::AllMissing{0};
  }
  if (target.variant() == BufferVariant::Owned) {
    append_owned_copies(target, source, rows);
    return;
  }
  const GatherKinds kinds = gather_kinds(source, rows);
  if (!kinds.any) {
    append_missing_rows(target, rows.size());
    return;
  }
  if (!kinds.mixed) {
    const BufferVariant wanted = column_internal::variant_for_kind(kinds.kind);
    if (target.variant() == BufferVariant::AllMissing) {
      target.storage() = column_internal::missing_storage(wanted, target.rows());
    }
    if (target.variant() == wanted) {
      append_same_kind(target, source, rows);
      return;
    }
  }
  column_internal::convert_to_owned(target);
  append_owned_copies(target, source, rows);
}

// Moves bit kept[k] to bit first + k for every k, in place, and cuts the list
// after the last one. Safe because first + k never exceeds kept[k].
void retain_bits(BitList& bits, std::uint64_t first, std::span<const std::uint64_t> kept) {
  LargeVector<std::uint64_t>& words = bits.mutable_words();
  for (std::uint64_t k = 0; k < kept.size(); ++k) {
    const std::uint64_t from = kept[k];
    const std::uint64_t to = first + k;
    if (from == to) continue;
    const std::uint64_t bit = word_bit(words, from);
    std::uint64_t& word = words[to / 64];
    word = (word & ~(std::uint64_t{1} << (to % 64))) | (bit << (to % 64));
  }
  bits.truncate(first + kept.size());
}

template <class Vector>
void retain_values(Vector& values, std::uint64_t first,
                   std::span<const std::uint64_t> kept) {
  for (std::uint64_t k = 0; k < kept.size(); ++k) {
    if (kept[k] != first + k) values[first + k] = std::move(values[kept[k]]);
  }
  values.erase(values.begin() + static_cast<std::ptrdiff_t>(first + kept.size()), values.end());
}

// Rebuilds the byte store from the reachable texts only: the rows before
// `first` and the kept rows.
void retain_texts(column_storage::Text& text, std::uint64_t first,
                  std::span<const std::uint64_t> kept) {
  auto present = [&text](std::uint64_t row) { return text.validity.get(row); };
  auto length = [&text](std::uint64_t row) {
    const column_storage::TextRange range = std::as_const(text.offsets)[row];
    return range.end - range.start;
  };
  // The rows before `first` lie at the front of the store, in row order and
  // without a gap, when each present text starts where the last one ended:
  // their bytes are then copied in one block. A missing row's range is
  // written as the rebuild writes it, empty where the next text starts.
  std::uint64_t total = 0;
  bool tight = true;
  for (std::uint64_t row = 0; row < first; ++row) {
    if (present(row)) {
      const column_storage::TextRange range = std::as_const(text.offsets)[row];
      tight = tight && range.start == total;
      total += range.end - range.start;
    } else if (tight && std::as_const(text.offsets)[row] != column_storage::TextRange{total, total}) {
      text.offsets[row] = column_storage::TextRange{total, total};
    }
  }
  const std::uint64_t before = total;
  for (std::uint64_t row : kept) {
    if (present(row)) total += length(row);
  }
  std::string bytes;
  bytes.reserve(total);
  auto copy_row = [&](std::uint64_t from, std::uint64_t to) {
    const std::uint64_t start = bytes.size();
    if (present(from)) {
      const column_storage::TextRange range = text.offsets[from];
      bytes.append(text.bytes, range.start, range.end - range.start);
    }
    text.offsets[to] = {start, bytes.size()};
  };
  if (tight) {
    bytes.append(text.bytes, 0, before);
  } else {
    for (std::uint64_t row = 0; row < first; ++row) copy_row(row, row);
  }
  for (std::uint64_t k = 0; k < kept.size(); ++k) copy_row(kept[k], first + k);
  text.offsets.resize(first + kept.size());
  text.bytes = std::move(bytes);
  retain_bits(text.validity, first, kept);
}

// Storage that reordered columns gave up, kept for the next column of the
// same kind.
struct SpareColumnStorage {
  LargeVector<std::int64_t> ints;
  LargeVector<double> floats;
  LargeVector<std::uint8_t> bools;
  LargeVector<CalendarDate> dates;
  LargeVector<DateTime> datetimes;
  column_storage::TextOffsets offsets;
  LargeBytes bytes;
  LargeVector<std::uint64_t> words;

  template <class T>
  LargeVector<T>& values() {
    if constexpr (std::is_same_v<T, std::int64_t>) {
      return ints;
    } else if constexpr (std::is_same_v<T, double>) {
      return floats;
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
      return bools;
    } else if constexpr (std::is_same_v<T, CalendarDate>) {
      return dates;
    } else {
      static_assert(std::is_same_v<T, DateTime>);
      return datetimes;
    }
  }

  // Lets go of the storage of one kind once no column of it is left.
  void release(BufferVariant kind) {
    switch (kind) {
      case BufferVariant::Int:
        ints = {};
        break;
      case BufferVariant::Float:
        floats = {};
        break;
      case BufferVariant::Bool:
        bools = {};
        break;
      case BufferVariant::Date:
        dates = {};
        break;
      case BufferVariant::DateTime:
        datetimes = {};
        break;
      case BufferVariant::Text:
        offsets = {};
        bytes = {};
        break;
      case BufferVariant::AllMissing:
      case BufferVariant::Owned:
        break;
    }
  }
};

// Fills `out` with value_at(k) for k in [0, n). The entries `out` already
// holds are overwritten in place and only the rest appended, so that no
// entry is cleared before it is written.
template <class T, class ValueAt>
void overwrite_entries(LargeVector<T>& out, std::uint64_t n, const ValueAt& value_at) {
  if (out.size() > n) out.resize(n);
  const std::uint64_t ready = out.size();
  reserve_offered(out, n);
  T* data = out.data();
  for (std::uint64_t k = 0; k < ready; ++k) data[k] = value_at(k);
  for (std::uint64_t k = ready; k < n; ++k) out.push_back(value_at(k));
}

// Bit k of the list becomes its bit rows[k]; the new words are built in
// `spare`, which is handed the old ones.
void gather_bits_in_place(BitList& bits, std::span<const std::uint64_t> rows,
                          LargeVector<std::uint64_t>& spare) {
  const std::uint64_t n = rows.size();
  const std::uint64_t words = bit_list_words(n);
  if (bits.count() == bits.size()) {
    const std::uint64_t tail = n % 64;
    overwrite_entries(spare, words, [&](std::uint64_t w) {
      return w + 1 == words && tail != 0 ? (std::uint64_t{1} << tail) - 1 : ~std::uint64_t{0};
    });
  } else {
    const std::uint64_t* from = bits.words().data();
    overwrite_entries(spare, words, [&](std::uint64_t w) {
      const std::uint64_t first = w * 64;
      const std::uint64_t end = std::min(n, first + 64);
      std::uint64_t word = 0;
      for (std::uint64_t k = first; k < end; ++k) {
        word |= std::uint64_t{word_bit(from, rows[k])} << (k - first);
      }
      return word;
    });
  }
  std::swap(spare, bits.mutable_words());
  bits.set_size_unchecked(n);
}

template <class T>
void gather_values_in_place(column_storage::Values<T>& data, std::span<const std::uint64_t> rows,
                            SpareColumnStorage& spare) {
  LargeVector<T>& out = spare.values<T>();
  const T* in = data.values.data();
  overwrite_entries(out, rows.size(), [&](std::uint64_t k) { return in[rows[k]]; });
  std::swap(out, data.values);
  gather_bits_in_place(data.validity, rows, spare.words);
}

// The length up to which a text is copied as one fixed block.
constexpr std::uint64_t kShortText = 16;

// How the listed rows lie in the columns, found once for all columns: where
// runs of consecutive rows start (when runs are long enough to pay for
// copying each in one piece), and whether the list takes every row once.
struct GatherShape {
  // Positions k at which a run of rows rows[k], rows[k] + 1, ... starts,
  // ending where the next starts; empty when runs are taken row by row.
  std::vector<std::uint64_t> run_starts;
  bool every_row_once = false;
};

// Runs shorter than this on average are not worth their bookkeeping.
constexpr std::uint64_t kShortestAverageRun = 4;

GatherShape gather_shape(std::span<const std::uint64_t> rows, std::uint64_t highest) {
  GatherShape shape;
  const std::uint64_t n = rows.size();
  std::uint64_t runs = n == 0 ? 0 : 1;
  for (std::uint64_t k = 1; k < n; ++k) runs += rows[k] != rows[k - 1] + 1 ? 1 : 0;
  if (runs * kShortestAverageRun <= n) {
    shape.run_starts.reserve(runs);
    for (std::uint64_t k = 0; k < n; ++k) {
      if (k == 0 || rows[k] != rows[k - 1] + 1) shape.run_starts.push_back(k);
    }
  }
  if (n > 0 && highest + 1 == n) {
    std::vector<bool> seen(n, false);
    shape.every_row_once = true;
    for (const std::uint64_t row : rows) {
      if (seen[row]) {
        shape.every_row_once = false;
        break;
      }
      seen[row] = true;
    }
  }
  return shape;
}

// Whether the texts of rows [first, end) lie one after another in the store,
// a missing row with an empty range among them, so that they copy as one
// block whose ranges only shift.
bool texts_form_block(const column_storage::Text& data, const std::uint64_t* valid,
                      std::uint64_t first, std::uint64_t end) {
  std::uint64_t at = data.offsets[first].start;
  for (std::uint64_t row = first; row < end; ++row) {
    const column_storage::TextRange range = data.offsets[row];
    if (range.start != at || (!word_bit(valid, row) && range.end != range.start)) return false;
    at = range.end;
  }
  return true;
}

// Appends the texts of the rows to the ranges and the byte store: the texts
// are measured first, then copied once into a store grown by exactly their
// size while the ranges are appended. A run of consecutive rows (a run
// starts at each position of `run_starts`; none are given, every row is
// taken alone) whose texts lie one after another is copied as one block.
// `every_row_once` says the rows list each of the source's rows once. The
// source is not the target. With `stop_poll`, the thread's stop poll is
// asked between blocks of rows; once it answers stop, the rows left get
// empty ranges and no bytes, for a caller that drops the column.
template <class Rows>
void append_text_ranges(column_storage::TextOffsets& offsets_out, LargeBytes& bytes_out,
                        const column_storage::Text& source, const Rows& rows,
                        std::span<const std::uint64_t> run_starts, bool every_row_once,
                        StopPollCountdown* stop_poll = nullptr) {
  const std::uint64_t n = rows.size();
  const std::uint64_t* valid = source.validity.words().data();
  const column_storage::TextOffsets& offsets = source.offsets;
  std::uint64_t total = 0;
  const auto add_length = [&](std::uint64_t row) {
    if (!word_bit(valid, row)) return;
    const column_storage::TextRange range = offsets[row];
    total += range.end - range.start;
  };
  if (every_row_once && offsets.size() == n) {
    // Every row's text once, whatever the order: read in row order.
    for (std::uint64_t row = 0; row < n; ++row) add_length(row);
  } else {
    for (std::uint64_t k = 0; k < n; ++k) add_length(rows[k]);
  }
  const char* in = source.bytes.data();
  const std::uint64_t in_size = source.bytes.size();
  const std::uint64_t base = bytes_out.size();
  reserve_offered(bytes_out, base + total);
  bytes_out.resize_and_overwrite(base + total, [&](char* out, std::size_t) {
    std::uint64_t at = base;
    const std::uint64_t end_at = base + total;
    // The ranges are asked for in list order: the run that position k
    // falls in is followed along, and a run that forms a block is copied
    // when its first position is reached.
    std::size_t next_run = 0;
    bool in_block = false;
    std::uint64_t shift = 0;  // added to a block's source offsets (mod 2^64)
    bool stopped = false;
    offsets_out.append_ranges(n, end_at, [&](std::uint64_t k) {
      if (stop_poll != nullptr && (stopped || (stopped = stop_poll->tick()))) {
        return column_storage::TextRange{at, at};
      }
      const std::uint64_t row = rows[k];
      if (next_run < run_starts.size() && run_starts[next_run] == k) {
        ++next_run;
        const std::uint64_t end_k = next_run < run_starts.size() ? run_starts[next_run] : n;
        const std::uint64_t end_row = row + (end_k - k);
        in_block = end_k - k > 1 && texts_form_block(source, valid, row, end_row);
        if (in_block) {
          const std::uint64_t from = offsets[row].start;
          const std::uint64_t length = offsets[end_row - 1].end - from;
          if (length != 0) std::memcpy(out + at, in + from, length);
          shift = at - from;
        }
      }
      if (in_block) {
        const column_storage::TextRange range = offsets[row];
        at = range.end + shift;
        return column_storage::TextRange{range.start + shift, at};
      }
      const std::uint64_t start = at;
      if (word_bit(valid, row)) {
        const column_storage::TextRange range = offsets[row];
        const std::uint64_t length = range.end - range.start;
        // Short texts, the usual case, move as one fixed block; the bytes it
        // writes past the text are overwritten by the texts after it.
        if (length <= kShortText && range.start + kShortText <= in_size &&
            at + kShortText <= end_at) {
          std::memcpy(out + at, in + range.start, kShortText);
        } else if (length != 0) {
          std::memcpy(out + at, in + range.start, length);
        }
        at += length;
      }
      return column_storage::TextRange{start, at};
    });
    return base + total;
  });
}

template <class Rows>
void append_texts_of_rows(column_storage::Text& target, const column_storage::Text& source,
                          const Rows& rows) {
  // A range of rows is one run.
  const std::uint64_t first_run = 0;
  const std::span<const std::uint64_t> run_starts =
      std::is_same_v<Rows, GatherRange> ? std::span<const std::uint64_t>(&first_run, 1)
                                        : std::span<const std::uint64_t>();
  append_text_ranges(target.offsets, target.bytes, source, rows, run_starts, false);
  append_bits_of_rows(target.validity, source.validity, rows);
}

void gather_texts_in_place(column_storage::Text& data, std::span<const std::uint64_t> rows,
                           const GatherShape& shape, SpareColumnStorage& spare) {
  spare.offsets.assign(0, {});
  spare.bytes.clear();  // nothing of the old store is copied when it grows
  // A text column of a whole table is a long stretch of copying: a stop
  // asked within it leaves it cut short, as the callers drop every column.
  StopPollCountdown stop_poll;
  append_text_ranges(spare.offsets, spare.bytes, data, GatherList{rows}, shape.run_starts,
                     shape.every_row_once, &stop_poll);
  std::swap(spare.offsets, data.offsets);
  std::swap(spare.bytes, data.bytes);
  gather_bits_in_place(data.validity, rows, spare.words);
}

void gather_column_in_place(ColumnBuffer& column, std::span<const std::uint64_t> rows,
                            const GatherShape& shape, SpareColumnStorage& spare) {
  const std::uint64_t n = rows.size();
  if (n == 0) {
    column = ColumnBuffer();
    return;
  }
  if (column.variant() == BufferVariant::Owned) {
    ColumnBuffer gathered;
    append_gathered_rows(gathered, column, rows);
    column = std::move(gathered);
    return;
  }
  const BitList* validity = column_validity_bits(column);
  if (validity == nullptr || !any_valid(*validity, GatherList{rows})) {
    column.storage() = column_storage::AllMissing{n};
    return;
  }
  std::visit(
      [&](auto& data) {
        using S = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<S, column_storage::Text>) {
          gather_texts_in_place(data, rows, shape, spare);
        } else if constexpr (!std::is_same_v<S, column_storage::AllMissing> &&
                             !std::is_same_v<S, column_storage::Owned>) {
          gather_values_in_place(data, rows, spare);
        }
      },
      column.storage());
}

}  // namespace

void gather_columns_in_place(std::span<ColumnBuffer> columns, std::span<const std::uint64_t> rows) {
  std::uint64_t highest = 0;
  if (!rows.empty()) {
    highest = *std::max_element(rows.begin(), rows.end());
    for (const ColumnBuffer& column : columns) {
      if (column.variant() == BufferVariant::AllMissing) continue;
      QUELT_CHECK_LT(highest, column.rows(), "a gathered row below the row count");
    }
  }
  const bool any_text = std::any_of(columns.begin(), columns.end(), [](const ColumnBuffer& column) {
    return column.variant() == BufferVariant::Text;
  });
  const GatherShape shape = any_text ? gather_shape(rows, highest) : GatherShape{};
  // The kinds as they were: a column may leave its kind when gathered.
  std::vector<BufferVariant> kinds;
  kinds.reserve(columns.size());
  for (const ColumnBuffer& column : columns) kinds.push_back(column.variant());
  SpareColumnStorage spare;
  for (const BufferVariant kind :
       {BufferVariant::Int, BufferVariant::Float, BufferVariant::Bool, BufferVariant::Date,
        BufferVariant::DateTime, BufferVariant::Text, BufferVariant::AllMissing,
        BufferVariant::Owned}) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (kinds[c] != kind) continue;
      // Stopped: the columns left ungathered keep their rows, for a caller
      // that drops them all.
      if (stop_polled()) return;
      gather_column_in_place(columns[c], rows, shape, spare);
    }
    spare.release(kind);
  }
}

void append_column_rows(ColumnBuffer& target, const ColumnBuffer& source, std::uint64_t start,
                        std::uint64_t end) {
  if (end <= start) return;
  append_cells(target, source, GatherRange{start, end - start});
}

void append_gathered_rows(ColumnBuffer& target, const ColumnBuffer& source,
                          std::span<const std::uint64_t> rows) {
  append_cells(target, source, GatherList{rows});
}

void append_missing_rows(ColumnBuffer& target, std::uint64_t n) {
  if (n == 0) return;
  std::visit(
      [&target, n](auto& data) {
        using S = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<S, column_storage::AllMissing>) {
          data.rows += n;
        } else if constexpr (std::is_same_v<S, column_storage::Owned>) {
          data.cells.resize(data.cells.size() + n);
        } else if constexpr (std::is_same_v<S, column_storage::Text>) {
          const std::uint64_t end = data.bytes.size();
          data.offsets.resize(data.offsets.size() + n, column_storage::TextRange{end, end});
          data.validity.push_run(n, false);
        } else {
          using T = typename decltype(data.values)::value_type;
          if constexpr (std::is_same_v<T, CalendarDate> || std::is_same_v<T, DateTime>) {
            // A date placeholder copies the last row; an empty buffer has
            // none and becomes AllMissing.
            if (data.values.empty()) {
              target.storage() = column_storage::AllMissing{n};
              return;
            }
            data.values.resize(data.values.size() + n, data.values.back());
          } else {
            data.values.resize(data.values.size() + n, T{});
          }
          data.validity.push_run(n, false);
        }
      },
      target.storage());
}

void retain_column_rows(ColumnBuffer& buffer, std::uint64_t first,
                        std::span<const std::uint64_t> kept) {
  const std::uint64_t rows = buffer.rows();
  QUELT_CHECK_LE(first, rows, "the first retained row within the buffer");
  std::uint64_t previous = first;
  for (std::uint64_t k = 0; k < kept.size(); ++k) {
    QUELT_CHECK_LT(kept[k], rows, "a kept row below the row count");
    if (k > 0) QUELT_CHECK_LT(previous, kept[k], "kept rows ascend");
    QUELT_CHECK_LE(first, kept[k], "kept rows start at the first row");
    previous = kept[k];
  }
  std::visit(
      [&](auto& data) {
        using S = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<S, column_storage::AllMissing>) {
          data.rows = first + kept.size();
        } else if constexpr (std::is_same_v<S, column_storage::Owned>) {
          retain_values(data.cells, first, kept);
        } else if constexpr (std::is_same_v<S, column_storage::Text>) {
          retain_texts(data, first, kept);
        } else {
          using T = typename decltype(data.values)::value_type;
          if constexpr (std::is_same_v<T, CalendarDate> || std::is_same_v<T, DateTime>) {
            // Cut to no rows, a Date buffer that is given back only missing
            // cells is AllMissing.
            if (first == 0 && !kept.empty() && !any_valid(data.validity, GatherList{kept})) {
              buffer.storage() = column_storage::AllMissing{kept.size()};
              return;
            }
          }
          retain_values(data.values, first, kept);
          retain_bits(data.validity, first, kept);
        }
      },
      buffer.storage());
}

}  // namespace quelt
