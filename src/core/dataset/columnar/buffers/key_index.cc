/*
 * Maps the key cells of a view's rows to row numbers, and matches rows against key terms and a
 * range one cell at a time. build_key_index first tries the word form, where each key column is an
 * int or a packed date in 64 bits; if a cell has no such word it starts over in the byte form,
 * keyed by append_key_scalar's non-strict bytes. Both forms are open-addressed with linear probing
 * and keep a key's first row apart from its other rows. Probes must use the same seed and encoding
 * as the fill, so find_key_cells and find_rows first look at which form the index has.
 */
#include "core/dataset/columnar/buffers/key_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <new>

#include "core/column_table/column_table.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/internal_error.h"
#include "core/large_blocks.h"
#include "core/memory_advice.h"
#include "core/result.h"
#include "core/stop_poll/stop_poll.h"
#include "core/value/scalar_order.h"

namespace quelt {

// The cells in `bound` and `terms` are borrowed from `keys`, so `keys` must outlive the returned
// lookup.
LookupKeyTerms lookup_key_terms(const FrameView& view,
                                std::span<const std::pair<std::uint64_t, OwnedCell>> keys) {
  LookupKeyTerms lookup;
  for (const auto& [column, value] : keys) {
    lookup.columns.push_back(column);
    lookup.bound.emplace_back(column, borrow_cell(value));
    lookup.terms.push_back(SelectionTerm{column, borrow_cell(value)});
  }
  // Needs the whole column list, so it runs after the loop; type i then belongs to key i.
  lookup.types = column_logical_types(view, lookup.columns);
  return lookup;
}
namespace {

// Reads listed columns of a view at ascending rows. Where the view's source
// holds its rows in pieces of decoded tables, each cell comes straight from
// the typed column of the piece that holds it, as the source's own read
// would answer it: a read through the source would look for the piece again
// at every cell. Any other cell is read through the view. The piece is held
// only while this reader alone reads the source.
class PieceCellReader {
 public:
  // Keeps a reference to the view and a span of the columns, so both must outlive the reader.
  PieceCellReader(const FrameView& view, std::span<const std::uint64_t> columns)
      : view_(view), columns_(columns), tables_(columns.size(), nullptr) {
    // For a view of another kind `source_` stays null, which sends each read through the view.
    if (const auto* source = std::get_if<frame_view::Source>(&view)) source_ = source->source;
  }

  // The typed column of the piece holding the row, for the `position`th
  // listed column, with the row's entry in it and the end of the rows it
  // holds from there on; null where the row is read cell by cell.
  const TableColumn* piece_column(std::uint64_t row, std::size_t position, std::uint64_t& entry,
                                  std::uint64_t& end) {
    // The source is asked for a piece only when the row falls outside the held one, so ascending
    // rows cost one lookup per piece.
    if (source_ == nullptr || !((held_ && row >= start_ && row < end_) || enter(row))) return nullptr;
    const TableColumn* table = tables_[position];
    // With rows 100 to 200 held and 5 entries skipped, row 130 is entry 35. If the column has 80
    // entries, 45 remain from there, so `end` becomes 175 rather than 200.
    entry = row - start_ + skip_;
    // The piece may have no typed column here, or one that ends before the piece does; both leave
    // the row to cell reads.
    if (table == nullptr || entry >= table->size()) return nullptr;
    end = std::min(end_, row + (table->size() - entry));
    return table;
  }

  // The cell of the `position`th listed column at the row.
  std::expected<CellRef, OutOfBounds> read(std::uint64_t row, std::size_t position) {
    if (source_ != nullptr && ((held_ && row >= start_ && row < end_) || enter(row))) {
      const TableColumn* table = tables_[position];
      const std::uint64_t local = row - start_ + skip_;
      // Falls through to the view when the typed column is absent or too short, so the caller gets
      // an answer either way.
      if (table != nullptr && local < table->size()) return read_column_entry(*table, local);
    }
    // A read through the view may decode another piece of the source.
    held_ = false;
    return read_frame_cell(view_, row, columns_[position]);
  }

 private:
  // Makes the piece around the row the held one. The flag is cleared first and set last, so a
  // refused piece leaves no old range that a later row could match.
  bool enter(std::uint64_t row) {
    held_ = false;
    const std::optional<PartitionPiece> piece = source_->partition_at(row);
    // The piece must really contain the row, since the entry is computed as an unsigned difference
    // from its start.
    if (!piece || piece->rows == nullptr || row < piece->start || row >= piece->end) return false;
    start_ = piece->start;
    end_ = piece->end;
    skip_ = piece->skip;
    for (std::size_t position = 0; position < columns_.size(); ++position) {
      tables_[position] = piece->rows->table_column(columns_[position]);
    }
    held_ = true;
    return true;
  }

  const FrameView& view_;
  const RowSource* source_ = nullptr;
  std::span<const std::uint64_t> columns_;
  // One pointer per listed column, null where the piece has no typed column for it; to be used
  // only while `held_` is set.
  std::vector<const TableColumn*> tables_;
  bool held_ = false;
  // The held piece covers view rows from `start_` up to but not including `end_`, and row `start_`
  // is entry `skip_` of its tables.
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
  std::uint64_t skip_ = 0;
};

// Reads through the view by column number, and turns an out-of-bounds read into a FieldRead error
// carrying the given name and row.
std::expected<CellRef, ExecutionError> read_index_cell(const FrameView& view,
                                                       std::string_view name, std::uint64_t row,
                                                       std::uint64_t column) {
  auto cell = read_frame_cell(view, row, column);
  if (!cell) {
    return std::unexpected(ExecutionError(
        execution_failure::FieldRead{std::string(name), cell.error(), std::nullopt, row}));
  }
  return *cell;
}

// The same error form for a piece reader. Here `position` counts the reader's listed columns and
// is not a column number of the view.
std::expected<CellRef, ExecutionError> read_index_cell(PieceCellReader& reader, std::string_view name,
                                                       std::uint64_t row, std::size_t position) {
  auto cell = reader.read(row, position);
  if (!cell) {
    return std::unexpected(ExecutionError(
        execution_failure::FieldRead{std::string(name), cell.error(), std::nullopt, row}));
  }
  return *cell;
}

// A position past the listed types counts as Missing, so a shorter type list is allowed.
ValueKind logical_type_at(std::span<const ValueKind> types, std::uint64_t position) {
  return position < types.size() ? types[position] : ValueKind::Missing;
}

// Equal keeps matching; a Bool pair matches by equality; a Missing side
// stops matching; kinds without order are the key type conflict.
std::expected<bool, MatchFailure> term_matches_cell(const SelectionTerm& term, const CellRef& cell,
                                                    std::uint64_t position) {
  // Two bools are settled here, before the ordering comparison gets a chance to refuse them.
  if (std::holds_alternative<bool>(term.value) && std::holds_alternative<bool>(cell)) {
    return std::get<bool>(term.value) == std::get<bool>(cell);
  }
  const ScalarOrder order = compare_scalar_values(cell, term.value);
  if (!order) {
    // Missing on either side is a plain mismatch, not an error; the remaining order errors become
    // a conflict that lists the term's kind before the cell's.
    if (order.error() == ScalarOrderError::MissingOperand) return false;
    return std::unexpected(MatchFailure(
        match_failure::KeyType{value_kind_of(term.value), value_kind_of(cell), position}));
  }
  return *order == 0;
}

// Reads `count` bytes as an unsigned number, most significant first: bytes 01 02 give 258. The
// caller must have checked that the bytes exist.
std::uint64_t big_endian_at(std::string_view bytes, std::uint64_t at, int count) {
  std::uint64_t value = 0;
  for (int offset = 0; offset < count; ++offset) {
    // The cast to unsigned char stops a byte of 0x80 or more from being sign-extended over the
    // bits already gathered.
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::uint64_t>(offset)]);
  }
  return value;
}

// A present key entry of a typed column appended to the key bytes as
// append_key_scalar encodes its cell without strictness; false for a
// missing entry. The column holds texts, ints or dates.
bool append_piece_key_entry(std::string& key, const TableColumn& table, std::uint64_t entry) {
  // When this returns false the key may already hold bytes of earlier columns, so the caller
  // clears it before each row.
  switch (table.kind()) {
    case ColumnKind::Str: {
      const Text& text = table.text();
      if (!is_present(text.validity, entry)) return false;
      // An entry's text runs from its own offset to the next one, so the offsets hold one more
      // element than the column has entries.
      const std::uint64_t begin = text.offsets[entry];
      append_key_text(key, std::string_view(reinterpret_cast<const char*>(text.bytes.data()) + begin,
                                            text.offsets[entry + 1] - begin));
      return true;
    }
    case ColumnKind::Int: {
      const IntValues& ints = table.ints();
      if (!is_present(ints.validity, entry)) return false;
      append_key_int(key, ints.values[entry]);
      return true;
    }
    case ColumnKind::Date: {
      const std::optional<CalendarDate>& date = table.dates()[entry];
      if (!date) return false;
      append_key_date(key, *date);
      return true;
    }
    default:
      // Reached only if a caller skips piece_key_sample, which turns other column kinds away.
      internal_error("a key entry of texts, ints or dates");
  }
}

// The sample cell of a typed key column's kind, when its entries are
// appended straight from the column: texts, ints and dates.
std::optional<CellRef> piece_key_sample(const TableColumn& table) {
  // One sample stands for all present entries of the column, so the type fit is checked once per
  // stretch instead of once per cell.
  switch (table.kind()) {
    case ColumnKind::Str:
      return CellRef(std::string_view());
    case ColumnKind::Int:
      return CellRef(std::int64_t{0});
    case ColumnKind::Date:
      return CellRef(CalendarDate{2000, 1, 1});
    default:
      return std::nullopt;
  }
}

// How many of the rows from `position` on lie one after another in one
// piece of every key column, each column of a kind appended straight from
// its entries whose every present cell fits the column's expected type: 0
// when the row is read cell by cell. `tables` and `entries` receive each
// column's typed column and the first row's entry in it.
std::uint64_t piece_key_stretch(PieceCellReader& reader, std::span<const ValueKind> expected,
                                std::span<const std::uint64_t> rows, std::uint64_t position,
                                std::span<const TableColumn*> tables, std::span<std::uint64_t> entries) {
  const std::uint64_t row = rows[position];
  // Each key column lowers this bound to where its own typed entries end; the smallest one limits
  // the stretch.
  std::uint64_t stretch_end = UINT64_MAX;
  for (std::size_t column = 0; column < tables.size(); ++column) {
    std::uint64_t end = 0;
    const TableColumn* table = reader.piece_column(row, column, entries[column], end);
    // Returning 0 can leave `tables` and `entries` partly filled, so the caller must not use them
    // then.
    if (table == nullptr) return 0;
    const std::optional<CellRef> sample = piece_key_sample(*table);
    if (!sample || !value_kind_fits_logical_type(*sample, logical_type_at(expected, column))) return 0;
    tables[column] = table;
    stretch_end = std::min(stretch_end, end);
  }
  std::uint64_t count = 0;
  // Rows 10, 11, 12, 15 with a stretch end of 13 give 3: the gap before 15 ends the run. With a
  // stretch end of 12 they give 2. Once all columns have passed, the count is at least 1, so the
  // caller makes progress.
  while (position + count < rows.size() && rows[position + count] == row + count && row + count < stretch_end) {
    ++count;
  }
  return count;
}

// How far the word form of an index got: built, or given up because a key
// cell has no word (the byte form is built instead), or because a key cell
// does not fit its column's type (no index at all).
enum class WordIndexBuild : std::uint8_t { Built, NotWords, NoIndex };

// The word form over the rows, reading and refusing cells exactly as the
// byte form does, so that a build that gives up leaves nothing to undo.
std::expected<WordIndexBuild, ExecutionError> build_word_index(
    const FrameView& view, std::string_view name, std::span<const std::uint64_t> key_columns,
    std::span<const ValueKind> expected, std::span<const std::uint64_t> rows, HashSeed seed,
    std::optional<RelatedIndex>& built) {
  const std::uint64_t width = key_columns.size();
  // The word form numbers its rows in 32 bits.
  if (rows.size() >= UINT32_MAX) return WordIndexBuild::NotWords;
  // A column's kind is set by its first present cell and is unset until then.
  std::vector<std::optional<KeyWordKind>> kinds(width);
  // Holds `width` words per kept row, in the order of `keyed_rows`; fill_words relies on the two
  // running in step.
  std::vector<std::int64_t> words;
  std::vector<std::uint64_t> keyed_rows;
  std::vector<std::int64_t> row_words(width);
  StopPollCountdown stop_poll;
  PieceCellReader reader(view, key_columns);
  for (std::uint64_t row : rows) {
    // Polled once per row, so a stop request ends a long build with the Stopped error.
    if (stop_poll.tick()) return std::unexpected(ExecutionError(execution_failure::Stopped{}));
    bool complete = true;
    for (std::uint64_t position = 0; position < width; ++position) {
      QUELT_ASSIGN_OR_RETURN(const CellRef cell, read_index_cell(reader, name, row, position));
      // A missing key cell drops the row, and its later key columns are not read. build_key_index
      // stops at the same cell, so both forms keep the same rows.
      if (std::holds_alternative<Missing>(cell)) {
        complete = false;
        break;
      }
      // Checked before the cell is turned into a word, so a misfit ends in NoIndex and does not
      // cause a pointless second build in bytes.
      if (!value_kind_fits_logical_type(cell, logical_type_at(expected, position))) {
        return WordIndexBuild::NoIndex;
      }
      KeyWordKind kind = KeyWordKind::Int;
      if (const auto* number = std::get_if<std::int64_t>(&cell)) {
        row_words[position] = *number;
      } else if (const auto* date = std::get_if<CalendarDate>(&cell)) {
        kind = KeyWordKind::Date;
        row_words[position] = date_key_word(*date);
      } else {
        // Texts, floats and other kinds have no word here; the byte form takes over from the first
        // row.
        return WordIndexBuild::NotWords;
      }
      if (!kinds[position]) kinds[position] = kind;
      // An int and a date may share the same 64-bit word, so a column mixing them would merge
      // unequal keys; the byte form tells them apart by the kind byte.
      if (*kinds[position] != kind) return WordIndexBuild::NotWords;
    }
    // `row_words` may hold words of a dropped row at this point; it is copied out only when each
    // position was written for this row.
    if (!complete) continue;
    words.insert(words.end(), row_words.begin(), row_words.end());
    keyed_rows.push_back(row);
  }
  // A column with no present cell keeps Int. No row is complete in that case, so the index is
  // empty and the choice cannot change an answer.
  std::vector<KeyWordKind> column_kinds(width, KeyWordKind::Int);
  for (std::uint64_t position = 0; position < width; ++position) {
    if (kinds[position]) column_kinds[position] = *kinds[position];
  }
  RelatedIndex index(std::vector<std::uint64_t>(key_columns.begin(), key_columns.end()),
                     std::move(column_kinds), seed);
  index.fill_words(words, keyed_rows);
  built.emplace(std::move(index));
  return WordIndexBuild::Built;
}

// Places every held slot of an open-addressed table into `larger`, empty
// and a power of two long, at its hash's first free slot.
template <typename Slots, typename LargerSlots>
void place_held_slots(const Slots& slots, LargerSlots& larger) {
  // The mask replaces a modulo and works only because the length is a power of two.
  const std::uint64_t mask = larger.size() - 1;
  for (const auto& held : slots) {
    if (held.entry_plus_one == 0) continue;
    // The stored hash is reused, so no key is read again. Held keys are distinct, so none are
    // compared either. Hash 21 sits at slot 5 of 16 and moves to slot 21 of 32.
    std::uint64_t slot = held.hash & mask;
    while (larger[slot].entry_plus_one != 0) slot = (slot + 1) & mask;
    larger[slot] = held;
  }
}

}  // namespace

// Gives nothing when the column mixes kinds, holds a kind without a word, has a date of less than
// day precision, or fails to read. A column with no present cell still succeeds, with all its
// present flags 0.
std::optional<ViewColumnWords> read_view_column_words(const FrameView& view, std::uint64_t column) {
  const std::uint64_t rows = view_row_count(view);
  ViewColumnWords words;
  words.words.assign(rows, 0);
  words.present.assign(rows, 0);
  // Named as a local because the reader keeps a span of it.
  const std::uint64_t columns[] = {column};
  PieceCellReader reader(view, columns);
  // Whole runs of a piece's typed ints or dates are taken as the cells would
  // be, without a cell per row.
  const auto take_kind = [&](CellKind kind) {
    // The first present cell fixes the column's kind; a later cell of another kind makes this
    // false and the column is given up.
    if (words.kind == CellKind::Missing) words.kind = kind;
    return words.kind == kind;
  };
  // The loop header does not advance the row: the typed branches move it to the end of their run,
  // the cell branch by one.
  for (std::uint64_t row = 0; row < rows;) {
    std::uint64_t entry = 0;
    std::uint64_t end = 0;
    const TableColumn* table = reader.piece_column(row, 0, entry, end);
    if (table != nullptr && table->kind() == ColumnKind::Int) {
      const IntValues& ints = table->ints();
      // The piece may reach past the view's row count, so the run is cut to the arrays' length
      // before anything is written.
      for (end = std::min(end, rows); row < end; ++row, ++entry) {
        // A missing entry keeps the word 0 and the flag 0 from the start; the flag is what tells
        // it from a real 0.
        if (!is_present(ints.validity, entry)) continue;
        if (!take_kind(CellKind::Int)) return std::nullopt;
        words.words[row] = ints.values[entry];
        words.present[row] = 1;
      }
      continue;
    }
    if (table != nullptr && table->kind() == ColumnKind::Date) {
      const DateEntries& dates = table->dates();
      for (end = std::min(end, rows); row < end; ++row, ++entry) {
        const std::optional<CalendarDate>& date = dates[entry];
        if (!date) continue;
        if (!take_kind(CellKind::Date) || date->precision != CollectedPrecision::Day) return std::nullopt;
        words.words[row] = date_key_word(*date);
        words.present[row] = 1;
      }
      continue;
    }
    auto cell = reader.read(row, 0);
    // A failed read gives up the whole column, and the read error itself is not passed on.
    if (!cell) return std::nullopt;
    const CellKind kind = cell_kind(*cell);
    if (kind == CellKind::Missing) {
      ++row;
      continue;
    }
    if (!take_kind(kind)) return std::nullopt;
    if (const auto* number = std::get_if<std::int64_t>(&*cell)) {
      words.words[row] = *number;
    } else if (const auto* real = std::get_if<double>(&*cell)) {
      // The bits are kept as they are, so -0.0 and NaN come back unchanged; unlike the key
      // encoding, nothing is folded here.
      words.words[row] = std::bit_cast<std::int64_t>(*real);
    } else if (const auto* date = std::get_if<CalendarDate>(&*cell)) {
      // The word holds the calendar fields only: a date collected to less
      // than a day leaves the column to the cell reads, which keep it.
      if (date->precision != CollectedPrecision::Day) return std::nullopt;
      words.words[row] = date_key_word(*date);
    } else {
      return std::nullopt;
    }
    // Set only after the word is written, so a flag of 1 means that the word is valid.
    words.present[row] = 1;
    ++row;
  }
  return words;
}

CellRef view_column_word_cell(const ViewColumnWords& column, std::uint64_t row) {
  QUELT_CHECK_LT(row, column.present.size(), "a row of the read column");
  // Tested before the kind, so a column with no present cell answers Missing and never reaches the
  // failing default.
  if (column.present[row] == 0) return Missing{};
  const std::int64_t word = column.words[row];
  switch (column.kind) {
    case CellKind::Int:
      return word;
    case CellKind::Float:
      return std::bit_cast<double>(word);
    case CellKind::Date:
      // Undoes the packing of a date: the year above bit 16, then the month and the day in eight
      // bits each. 2024-03-15 is 2024 * 65536 + 3 * 256 + 15 = 132645647.
      return CalendarDate{static_cast<std::uint16_t>(word >> 16), static_cast<std::uint8_t>((word >> 8) & 0xFF),
                          static_cast<std::uint8_t>(word & 0xFF)};
    default:
      internal_error("a read column holds ints, floats or dates");
  }
}

// No word means that no key of this column can equal the cell, so callers answer with no rows
// rather than an error.
std::optional<std::int64_t> probe_key_word(const CellRef& cell, KeyWordKind kind) {
  if (kind == KeyWordKind::Date) {
    if (const auto* date = std::get_if<CalendarDate>(&cell)) return date_key_word(*date);
    return std::nullopt;
  }
  if (const auto* number = std::get_if<std::int64_t>(&cell)) return *number;
  if (const auto* real = std::get_if<double>(&cell)) {
    // Matches the non-strict byte encoding: 3.0 probes as 3, while 3.5 has no word. The test also
    // guards the cast, which is undefined for a float outside the int64 range.
    if (float_keys_as_int(*real)) return static_cast<std::int64_t>(*real);
  }
  return std::nullopt;
}

// Open addressing over the keys. A slot holds the key's hash, its first row
// and where its other rows lie in one shared list, so that a probe of a key
// with one row reads the one slot. With one key column the hash is a
// bijection of the word, so equal hashes are equal keys; with several, the
// keys' words lie `width` apart in one list by entry.
struct RelatedIndex::WordTable {
  // The place and count of the other rows stay 0 until the last step of fill_words, so slots must
  // not be probed for rows before that.
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t first = 0;
    std::uint64_t more_begin = 0;
    std::uint32_t more_count = 0;
    // Entry numbers shifted by one must fit 32 bits, which is why both the build and fill_words
    // limit the number of rows.
    std::uint32_t entry_plus_one = 0;  // 0: an empty slot
  };

  HashSeed seed;
  std::uint64_t width = 0;
  std::uint64_t entries = 0;
  // Filled only for keys of more than one column; with one column the hash alone identifies the
  // key.
  std::vector<std::int64_t> words;
  std::vector<std::uint64_t> more;
  // Starts with 16 slots instead of none, so the mask is valid even before the fill.
  LargeVector<Slot> slots = LargeVector<Slot>(16);

  std::uint64_t hash_words(std::span<const std::int64_t> key) const {
    // This path must stay the same hash that find_single_word_rows computes for itself, or its
    // probes would miss.
    if (key.size() == 1) return hash_key_word(static_cast<std::uint64_t>(key.front()), seed);
    // Hashes the words as they lie in memory, so the value depends on the machine's byte order and
    // is meant for this process only.
    return hash_key_bytes(std::string_view(reinterpret_cast<const char*>(key.data()),
                                           key.size() * sizeof(std::int64_t)),
                          seed);
  }

  // The slot of the key: its own, or the empty slot where it would go.
  std::uint64_t slot_of(std::span<const std::int64_t> key, std::uint64_t hash) const {
    const std::uint64_t mask = slots.size() - 1;
    std::uint64_t slot = hash & mask;
    // Ends because fill_words keeps at least half of the slots empty. The key must have exactly
    // `width` words.
    while (slots[slot].entry_plus_one != 0) {
      const Slot& held = slots[slot];
      // The hash is compared first, so the words are read only for a likely match. With width 2,
      // the slot whose `entry_plus_one` is 3 has its words at positions 4 and 5.
      if (held.hash == hash &&
          (width == 1 || std::equal(key.begin(), key.end(),
                                    words.begin() + static_cast<std::ptrdiff_t>((held.entry_plus_one - 1) * width)))) {
        return slot;
      }
      slot = (slot + 1) & mask;
    }
    return slot;
  }

  // Entries keep their numbers and only the slots move, so `words` stays as it is; references to
  // old slots do not survive.
  void grow() {
    LargeVector<Slot> larger;
    reserve_probed(larger, slots.size() * 2);
    larger.resize(slots.size() * 2);
    place_held_slots(slots, larger);
    slots = std::move(larger);
  }
};

// The byte form's keys: open addressing over slots holding a key's hash and
// entry, the entries in insertion order with their bytes in one arena, so
// that a probe loads a slot, an entry and its bytes.
struct RelatedIndex::ByteTable {
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t entry_plus_one = 0;  // 0: an empty slot
  };
  // Keys are given by offset and size, because a pointer into the arena would break when the arena
  // grows.
  struct Entry {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    IndexRows rows;
  };
  HashSeed seed;
  std::vector<Slot> slots;  // a power of two long, at most half full
  std::vector<Entry> entries;
  std::string arena;

  std::string_view key_of(const Entry& entry) const {
    return std::string_view(arena).substr(entry.offset, entry.size);
  }
  // The slot holding the key, or the empty slot where it goes.
  std::uint64_t slot_of(std::string_view key, std::uint64_t hash) const {
    const std::uint64_t mask = slots.size() - 1;
    // Has no end condition of its own: it relies on the table having an empty slot, and must not
    // be called while `slots` is empty.
    for (std::uint64_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const Slot& held = slots[slot];
      if (held.entry_plus_one == 0) return slot;
      if (held.hash == hash && key_of(entries[held.entry_plus_one - 1]) == key) return slot;
    }
  }
  const Entry* find(std::string_view key) const {
    // Without entries there may be no slots at all, and the mask of an empty table would wrap
    // around to the largest number.
    if (entries.empty()) return nullptr;
    const Slot& held = slots[slot_of(key, hash_key_bytes(key, seed))];
    return held.entry_plus_one == 0 ? nullptr : &entries[held.entry_plus_one - 1];
  }
  void grow() {
    std::vector<Slot> larger(slots.size() * 2);
    place_held_slots(slots, larger);
    slots = std::move(larger);
  }
};

// Returns the rows of the key, adding the key with `first` if it is new. When `inserted` comes
// back true `first` is already stored, otherwise the caller must add it. The reference holds only
// until the next insertion, which may move the entries.
IndexRows& RelatedIndex::byte_rows(std::string_view key, std::uint64_t first, bool& inserted) {
  ByteTable& table = *bytes_;
  // The table takes its first 16 slots at the first insertion, so an index without rows allocates
  // none.
  if (table.slots.empty()) table.slots.resize(16);
  const std::uint64_t hash = hash_key_bytes(key, table.seed);
  const std::uint64_t slot = table.slot_of(key, hash);
  if (const std::uint64_t held = table.slots[slot].entry_plus_one; held != 0) {
    inserted = false;
    return table.entries[held - 1].rows;
  }
  // The arena's size before the append is where this key will start, so the entry is made before
  // the bytes are added.
  table.entries.push_back(ByteTable::Entry{table.arena.size(), key.size(), IndexRows{first, {}}});
  table.arena.append(key);
  // Read after the push, the entry count is already the new entry's number plus one.
  table.slots[slot] = ByteTable::Slot{hash, table.entries.size()};
  // The ninth key in 16 slots makes 18 > 16 and doubles the table to 32, which keeps probes short
  // and an empty slot available.
  if (table.entries.size() * 2 > table.slots.size()) table.grow();
  inserted = true;
  return table.entries.back().rows;
}

// An index has either `bytes_` or `words_`, and the methods tell the form by which one is set.
// This constructor makes the byte form and leaves `word_kinds_` empty.
RelatedIndex::RelatedIndex(std::vector<std::uint64_t> key_columns, HashSeed seed)
    : key_columns_(std::move(key_columns)), bytes_(std::make_unique<ByteTable>()) {
  bytes_->seed = seed;
}
// Makes an empty word form; fill_words must follow once to give it keys.
RelatedIndex::RelatedIndex(std::vector<std::uint64_t> key_columns,
                           std::vector<KeyWordKind> word_kinds, HashSeed seed)
    : key_columns_(std::move(key_columns)),
      word_kinds_(std::move(word_kinds)),
      words_(std::make_unique<WordTable>()) {
  QUELT_CHECK_EQ(word_kinds_.size(), key_columns_.size(), "one word kind per key column");
  words_->seed = seed;
  words_->width = key_columns_.size();
}
// Defaulted here because destroying the tables needs their full definitions, which are above. A
// moved-from index has neither table and must not be probed.
RelatedIndex::RelatedIndex(RelatedIndex&&) noexcept = default;
RelatedIndex& RelatedIndex::operator=(RelatedIndex&&) noexcept = default;
RelatedIndex::~RelatedIndex() = default;

// Counts distinct keys, not rows.
std::uint64_t RelatedIndex::key_count() const { return words_ ? words_->entries : bytes_->entries.size(); }

void RelatedIndex::insert(std::string key, std::uint64_t row) {
  QUELT_CHECK(words_ == nullptr, "bytes are inserted into the byte form");
  bool inserted = false;
  IndexRows& held = byte_rows(key, row, inserted);
  // A new key already took the row as its first, so adding it again would list it twice.
  if (!inserted) held.more.push_back(row);
}

// All the rows must belong to the one key. They are appended in the given order, after any rows
// the key has.
void RelatedIndex::insert_rows(std::string key, std::span<const std::uint64_t> rows) {
  QUELT_CHECK(words_ == nullptr, "bytes are inserted into the byte form");
  QUELT_CHECK(!rows.empty(), "rows to insert");
  bool inserted = false;
  std::vector<std::uint64_t>& more = byte_rows(key, rows.front(), inserted).more;
  // For rows 8 and 9, a new key keeps 8 as its first and appends 9; a key that already holds row 7
  // appends both.
  more.insert(more.end(), rows.begin() + (inserted ? 1 : 0), rows.end());
}

// Works in passes: number the distinct keys and count their repeats, lay out one shared list from
// the counts, copy the repeated rows into it, then write each key's part into its slot. Rows of a
// key keep their input order.
void RelatedIndex::fill_words(std::span<const std::int64_t> words, std::span<const std::uint64_t> rows) {
  QUELT_CHECK(words_ != nullptr, "words fill the word form");
  WordTable& table = *words_;
  QUELT_CHECK(table.entries == 0, "the word form is filled once");
  QUELT_CHECK_EQ(words.size(), rows.size() * table.width, "one word per key column and row");
  QUELT_CHECK_LT(rows.size(), std::uint64_t{UINT32_MAX}, "a word index numbers its rows in 32 bits");
  // Each row's entry, then every entry's other rows laid out in entry order.
  std::vector<std::uint32_t> entry_of(rows.size());
  std::vector<std::uint32_t> more_counts;
  for (std::uint64_t position = 0; position < rows.size(); ++position) {
    const std::span<const std::int64_t> key = words.subspan(position * table.width, table.width);
    const std::uint64_t hash = table.hash_words(key);
    const std::uint64_t slot = table.slot_of(key, hash);
    WordTable::Slot& held = table.slots[slot];
    // A repeated key is only counted here; its row is placed once all counts are known.
    if (held.entry_plus_one != 0) {
      entry_of[position] = held.entry_plus_one - 1;
      ++more_counts[held.entry_plus_one - 1];
      continue;
    }
    entry_of[position] = static_cast<std::uint32_t>(table.entries);
    held = WordTable::Slot{hash, rows[position], 0, 0, static_cast<std::uint32_t>(++table.entries)};
    more_counts.push_back(0);
    if (table.width > 1) table.words.insert(table.words.end(), key.begin(), key.end());
    // Comes last in the step, since growing replaces the slots that `held` refers to.
    if (table.entries * 2 > table.slots.size()) table.grow();
  }
  // Running sums give each entry its start in `more`. Keys A B A A B have repeat counts 2 and 1,
  // so A starts at 0, B at 2, and the list is 3 long.
  std::vector<std::uint64_t> next(table.entries + 1, 0);
  for (std::uint64_t entry = 0; entry < table.entries; ++entry) next[entry + 1] = next[entry] + more_counts[entry];
  table.more.resize(next[table.entries]);
  std::vector<std::uint8_t> seen(table.entries, 0);
  for (std::uint64_t position = 0; position < rows.size(); ++position) {
    const std::uint32_t entry = entry_of[position];
    // The first row of each entry is skipped because the slot already holds it as `first`.
    if (seen[entry] == 0) {
      seen[entry] = 1;
      continue;
    }
    table.more[next[entry]++] = rows[position];
  }
  for (WordTable::Slot& held : table.slots) {
    if (held.entry_plus_one == 0) continue;
    const std::uint64_t entry = held.entry_plus_one - 1;
    held.more_count = more_counts[entry];
    // By now `next` has moved to the end of the entry's part, so the count is taken off to get its
    // start. In the example A has 2 - 2 = 0 and B has 3 - 1 = 2.
    held.more_begin = next[entry] - more_counts[entry];
  }
}

// Only a hint to the processor: it changes no answer, and find_word_rows computes the hash again.
void RelatedIndex::prefetch_word_rows(std::span<const std::int64_t> words) const {
  QUELT_CHECK(words_ != nullptr, "words probe the word form");
  const WordTable& table = *words_;
  __builtin_prefetch(&table.slots[table.hash_words(words) & (table.slots.size() - 1)]);
}

// Answers many one-word probes at once. A word whose flag is 0 is not looked up and gets no rows,
// so its value does not matter.
void RelatedIndex::find_single_word_rows(std::span<const std::int64_t> words,
                                         std::span<const std::uint8_t> probe,
                                         std::span<std::optional<KeyRows>> found) const {
  QUELT_CHECK(words_ != nullptr, "words probe the word form");
  const WordTable& table = *words_;
  QUELT_CHECK_EQ(table.width, 1u, "a single-word probe of an index of one key column");
  QUELT_CHECK(words.size() == probe.size() && probe.size() == found.size(), "a probe flag and answer per word");
  if (table.entries == 0) {
    std::fill(found.begin(), found.end(), std::nullopt);
    return;
  }
  // A few keys ahead, each key's slot is loaded while earlier keys are
  // probed; its hash waits in `ahead` until the key's turn.
  constexpr std::size_t kAhead = 16;
  // Used as a ring: the hash of key i waits at i % 16.
  std::array<std::uint64_t, kAhead> ahead{};
  const std::uint64_t mask = table.slots.size() - 1;
  const WordTable::Slot* const slots = table.slots.data();
  const std::size_t count = words.size();
  // Fills the ring for the first keys, because the main loop only prepares keys 16 places further
  // on.
  for (std::size_t i = 0; i < std::min(kAhead, count); ++i) {
    if (probe[i] == 0) continue;
    ahead[i] = hash_key_word(static_cast<std::uint64_t>(words[i]), table.seed);
    __builtin_prefetch(&slots[ahead[i] & mask]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    // With one key column the hash is a bijection of the word.
    const std::uint64_t hash = ahead[i % kAhead];
    // Key i's hash has been taken out above before its place is reused: at i = 3, place 3 passes
    // from key 3 to key 19. An unflagged key leaves an old hash there, which is not used because
    // its own turn ends early.
    if (i + kAhead < count && probe[i + kAhead] != 0) {
      ahead[i % kAhead] = hash_key_word(static_cast<std::uint64_t>(words[i + kAhead]), table.seed);
      __builtin_prefetch(&slots[ahead[i % kAhead] & mask]);
    }
    found[i] = std::nullopt;
    if (probe[i] == 0) continue;
    // An empty slot ends the search with no rows, as the key would have been placed there at the
    // latest.
    for (std::uint64_t slot = hash & mask; slots[slot].entry_plus_one != 0; slot = (slot + 1) & mask) {
      const WordTable::Slot& held = slots[slot];
      if (held.hash != hash) continue;
      found[i] = KeyRows{held.first, std::span<const std::uint64_t>(table.more).subspan(held.more_begin, held.more_count)};
      break;
    }
  }
}

// The answer's other rows are a span into the index's own list, so it must not outlive the index.
std::optional<KeyRows> RelatedIndex::find_word_rows(std::span<const std::int64_t> words) const {
  QUELT_CHECK(words_ != nullptr, "words probe the word form");
  const WordTable& table = *words_;
  QUELT_CHECK_EQ(words.size(), table.width, "one word per key column");
  if (table.entries == 0) return std::nullopt;
  const WordTable::Slot& held = table.slots[table.slot_of(words, table.hash_words(words))];
  if (held.entry_plus_one == 0) return std::nullopt;
  return KeyRows{held.first, std::span<const std::uint64_t>(table.more).subspan(held.more_begin, held.more_count)};
}

// Turns non-strict key bytes back into words. False means that the bytes cannot be a key of this
// index, for example a text where an int column is; `words` may be partly written by then.
bool RelatedIndex::decode_key_words(std::string_view key, std::span<std::int64_t> words) const {
  std::uint64_t at = 0;
  for (std::uint64_t position = 0; position < word_kinds_.size(); ++position) {
    if (word_kinds_[position] == KeyWordKind::Int) {
      // An int takes 9 bytes, the kind byte and eight of value; the length is tested before any of
      // them is read.
      if (key.size() < at + 9 || key[at] != '\x02') return false;
      words[position] = static_cast<std::int64_t>(big_endian_at(key, at + 1, 8));
      at += 9;
    } else {
      if (key.size() < at + 5 || key[at] != '\x05') return false;
      // Month and day lie next to each other in both forms, so they are read as one 16-bit number.
      // Bytes 07 E8 03 0F give year 2024 and 0x030F, the word for 2024-03-15.
      words[position] = (static_cast<std::int64_t>(big_endian_at(key, at + 1, 2)) << 16) |
                        static_cast<std::int64_t>(big_endian_at(key, at + 3, 2));
      at += 5;
    }
  }
  // Bytes left over mean that the key has more cells than the index has columns, so it cannot
  // match.
  return at == key.size();
}

// Copies the rows out, the key's first row in front, so the result does not depend on the index
// staying alive.
std::vector<std::uint64_t> RelatedIndex::find(std::string_view key) const {
  const std::optional<KeyRows> found = find_rows(key);
  if (!found) return {};
  std::vector<std::uint64_t> rows;
  rows.reserve(1 + found->more.size());
  rows.push_back(found->first);
  rows.insert(rows.end(), found->more.begin(), found->more.end());
  return rows;
}

// The first of three steps for probing in batches: hash the key, prefetch its slot, then call
// find_hashed_rows with the same hash.
std::uint64_t RelatedIndex::key_bytes_hash(std::string_view key) const {
  QUELT_CHECK(bytes_ != nullptr, "key bytes hash for the byte form");
  return hash_key_bytes(key, bytes_->seed);
}

void RelatedIndex::prefetch_key_bytes(std::uint64_t hash) const {
  QUELT_CHECK(bytes_ != nullptr, "key bytes probe the byte form");
  const ByteTable& table = *bytes_;
  // The byte form has no slots before its first insertion, so there may be nothing to prefetch.
  if (!table.slots.empty()) __builtin_prefetch(&table.slots[hash & (table.slots.size() - 1)]);
}

// `hash` must be key_bytes_hash of this key on this same index; any other value can start the
// search at the wrong slot and miss a key that is there.
std::optional<KeyRows> RelatedIndex::find_hashed_rows(std::string_view key, std::uint64_t hash) const {
  QUELT_CHECK(bytes_ != nullptr, "key bytes probe the byte form");
  const ByteTable& table = *bytes_;
  if (table.entries.empty()) return std::nullopt;
  const ByteTable::Slot& held = table.slots[table.slot_of(key, hash)];
  if (held.entry_plus_one == 0) return std::nullopt;
  const ByteTable::Entry& found = table.entries[held.entry_plus_one - 1];
  return KeyRows{found.rows.first, found.rows.more};
}

// Takes non-strict key bytes for either form, decoding them for the word form; bytes that do not
// decode are an absent key and not an error.
std::optional<KeyRows> RelatedIndex::find_rows(std::string_view key) const {
  if (words_) {
    std::vector<std::int64_t> words(word_kinds_.size());
    if (!decode_key_words(key, words)) return std::nullopt;
    return find_word_rows(words);
  }
  const ByteTable::Entry* found = bytes_->find(key);
  if (found == nullptr) return std::nullopt;
  return KeyRows{found->rows.first, found->rows.more};
}

// Has three outcomes: an index, an empty optional when a key cell does not fit its column's type,
// or an error for a failed read, a stop request or lack of memory.
std::expected<std::optional<RelatedIndex>, ExecutionError> build_key_index(
    const FrameView& view, std::string_view name, std::span<const std::uint64_t> key_columns,
    std::span<const ValueKind> expected, std::span<const std::uint64_t> rows, HashSeed seed) {
  // Allocation failures anywhere in either build are caught below and returned as the Capacity
  // error.
  try {
    std::optional<RelatedIndex> words;
    QUELT_ASSIGN_OR_RETURN(const WordIndexBuild outcome,
                           build_word_index(view, name, key_columns, expected, rows, seed, words));
    if (outcome == WordIndexBuild::Built) return words;
    if (outcome == WordIndexBuild::NoIndex) return std::optional<RelatedIndex>();
    // Starts again from the first row; nothing of the abandoned word form is carried over.
    RelatedIndex index(std::vector<std::uint64_t>(key_columns.begin(), key_columns.end()), seed);
    std::string key;
    // Rows of one key often come together: a run of them is inserted at
    // once, its key found once.
    std::string run_key;
    std::vector<std::uint64_t> run_rows;
    StopPollCountdown stop_poll;
    PieceCellReader reader(view, key_columns);
    const auto add_row = [&](std::uint64_t row) {
      // A change of key ends the run. Keys A A B A make three insertions, and the last appends to
      // the rows that A already has, so a key may come back later.
      if (!run_rows.empty() && key != run_key) {
        index.insert_rows(run_key, run_rows);
        run_rows.clear();
      }
      // Copied because `key` is cleared and reused for the next row.
      if (run_rows.empty()) run_key = key;
      run_rows.push_back(row);
    };
    std::vector<const TableColumn*> tables(key_columns.size(), nullptr);
    std::vector<std::uint64_t> entries(key_columns.size(), 0);
    for (std::uint64_t position = 0; position < rows.size();) {
      // A stretch of rows in one piece of typed columns is encoded straight
      // from their entries: no cell is read, and no present entry can misfit.
      const std::uint64_t stretch = piece_key_stretch(reader, expected, rows, position, tables, entries);
      for (std::uint64_t offset = 0; offset < stretch; ++offset) {
        if (stop_poll.tick()) return std::unexpected(ExecutionError(execution_failure::Stopped{}));
        key.clear();
        bool complete = true;
        for (std::size_t column = 0; column < tables.size() && complete; ++column) {
          // Consecutive rows of a stretch are consecutive entries, so the row's offset is added to
          // each column's own starting entry.
          complete = append_piece_key_entry(key, *tables[column], entries[column] + offset);
        }
        if (complete) add_row(rows[position + offset]);
      }
      if (stretch != 0) {
        // The rows of the stretch are done, including those dropped for a missing entry.
        position += stretch;
        continue;
      }
      const std::uint64_t row = rows[position++];
      if (stop_poll.tick()) return std::unexpected(ExecutionError(execution_failure::Stopped{}));
      key.clear();
      bool complete = true;
      // This inner `position` counts key columns and hides the outer one, which has already moved
      // past the row.
      for (std::uint64_t position = 0; position < key_columns.size() && complete; ++position) {
        QUELT_ASSIGN_OR_RETURN(const CellRef cell, read_index_cell(reader, name, row, position));
        if (std::holds_alternative<Missing>(cell)) {
          complete = false;
          break;
        }
        if (!value_kind_fits_logical_type(cell, logical_type_at(expected, position))) {
          // One misfitting cell discards the whole index, including the rows already inserted.
          return std::optional<RelatedIndex>();
        }
        append_key_scalar(key, cell, /*strict=*/false);
      }
      if (!complete) continue;
      add_row(row);
    }
    // A run is otherwise inserted only when the next key differs, so the last one must be inserted
    // here.
    if (!run_rows.empty()) index.insert_rows(std::move(run_key), run_rows);
    return std::optional<RelatedIndex>(std::move(index));
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
}

// `words` and `bytes` are scratch space owned by the caller, so repeated probes can reuse them.
// Cells must come in the order of the index's key columns.
std::optional<KeyRows> find_key_cells(const RelatedIndex& index, std::span<const CellRef> cells,
                                      std::span<std::int64_t> words, std::string& bytes) {
  const std::span<const KeyWordKind> word_kinds = index.word_kinds();
  if (!word_kinds.empty()) {
    // The word form is probed by words, without encoding the key only to
    // decode it again.
    QUELT_CHECK_EQ(cells.size(), word_kinds.size(), "one cell per key column");
    QUELT_CHECK(words.size() >= cells.size(), "a word per key column");
    for (std::size_t position = 0; position < cells.size(); ++position) {
      const std::optional<std::int64_t> word = probe_key_word(cells[position], word_kinds[position]);
      // One cell without a word rules out the whole key, such as 3.5 against an int column.
      if (!word) return std::nullopt;
      words[position] = *word;
    }
    // `words` may be longer than the key, but the probe requires exactly one word per key column.
    return index.find_word_rows(words.first(cells.size()));
  }
  bytes.clear();
  for (const CellRef& cell : cells) append_key_scalar(bytes, cell, /*strict=*/false);
  return index.find_rows(bytes);
}

// `bound` may list its pairs in any order and may include other columns. If a key column is not
// bound the result is empty, the same as for a key not found.
std::vector<std::uint64_t> lookup_index_key(
    const RelatedIndex& index, std::span<const std::pair<std::uint64_t, CellRef>> bound) {
  // Keys of up to eight columns are gathered without allocating.
  constexpr std::size_t kInlineKeys = 8;
  const std::span<const std::uint64_t> columns = index.key_columns();
  std::array<CellRef, kInlineKeys> inline_cells;
  std::array<std::int64_t, kInlineKeys> inline_words;
  std::vector<CellRef> heap_cells;
  std::vector<std::int64_t> heap_words;
  std::span<CellRef> cells(inline_cells.data(), std::min(columns.size(), kInlineKeys));
  std::span<std::int64_t> words(inline_words.data(), cells.size());
  // Longer keys move to the vectors, and the spans are pointed at them so the code below is the
  // same for both.
  if (columns.size() > kInlineKeys) {
    heap_cells.resize(columns.size());
    heap_words.resize(columns.size());
    cells = heap_cells;
    words = heap_words;
  }
  for (std::size_t position = 0; position < columns.size(); ++position) {
    const std::uint64_t column = columns[position];
    // Puts the cells in key column order; if a column is bound twice, the first pair counts.
    const auto found = std::find_if(bound.begin(), bound.end(),
                                    [column](const auto& pair) { return pair.first == column; });
    if (found == bound.end()) return {};
    cells[position] = found->second;
  }
  std::string bytes;
  const std::optional<KeyRows> rows = find_key_cells(index, cells, words, bytes);
  if (!rows) return {};
  std::vector<std::uint64_t> found_rows;
  found_rows.reserve(1 + rows->more.size());
  found_rows.push_back(rows->first);
  found_rows.insert(found_rows.end(), rows->more.begin(), rows->more.end());
  return found_rows;
}

// The cells, then `trailing` if given, must follow the index's key column order, because their
// encodings are joined in that order. With `strict` set, 3.0 keeps its float form and does not
// find a key made from the int 3.
std::vector<std::uint64_t> lookup_index_cells(const RelatedIndex& index,
                                              std::span<const OwnedCell> cells,
                                              const std::optional<CellRef>& trailing,
                                              bool strict) {
  std::string key;
  for (const OwnedCell& cell : cells) append_key_scalar(key, borrow_cell(cell), strict);
  if (trailing) append_key_scalar(key, *trailing, strict);
  return index.find(key);
}

// Both bounds are inclusive, and an absent bound leaves that side open: for bounds 10 and 20 the
// values 10 and 20 are inside and 21 is outside.
std::expected<RangeAnswer, MatchFailure> range_holds_at_row(const RangeBounds& range,
                                                            const CellRef& value,
                                                            const FrameView& view,
                                                            std::string_view name,
                                                            std::uint64_t row) {
  // Decided before the bounds are read, so a missing value cannot lead to a read error or a type
  // conflict.
  if (std::holds_alternative<Missing>(value)) return RangeAnswer::Outside;
  std::optional<CellRef> lower;
  std::optional<CellRef> upper;
  if (range.lower) {
    auto cell = read_index_cell(view, name, row, *range.lower);
    if (!cell) return std::unexpected(MatchFailure(std::move(cell).error()));
    lower = *cell;
  }
  if (range.upper) {
    auto cell = read_index_cell(view, name, row, *range.upper);
    if (!cell) return std::unexpected(MatchFailure(std::move(cell).error()));
    upper = *cell;
  }
  // A missing bound cell excludes the row, unlike an absent bound. It is tested before any
  // comparison, so it also wins over a kind conflict on the other side.
  if ((lower && std::holds_alternative<Missing>(*lower)) ||
      (upper && std::holds_alternative<Missing>(*upper))) {
    return RangeAnswer::Outside;
  }
  const auto conflict = [&] {
    return std::unexpected(MatchFailure(match_failure::RangeType{
        value_kind_of(value), lower ? value_kind_of(*lower) : ValueKind::Missing,
        upper ? value_kind_of(*upper) : ValueKind::Missing}));
  };
  if (lower) {
    const ScalarOrder order = compare_scalar_values(*lower, value);
    if (!order) return conflict();
    // A value below the lower bound returns here, before the upper bound's kind has been compared.
    if (*order > 0) return RangeAnswer::Outside;
  }
  if (upper) {
    const ScalarOrder order = compare_scalar_values(value, *upper);
    if (!order) return conflict();
    if (*order > 0) return RangeAnswer::Outside;
  }
  return RangeAnswer::Inside;
}

std::expected<TermMatches, MatchFailure> match_rows_by_terms(
    std::span<const std::uint64_t> rows, std::span<const SelectionTerm> terms,
    std::span<const ValueKind> column_types, const std::optional<RangeBounds>& range,
    const CellRef& range_value, const FrameView& view, std::string_view name) {
  TermMatches matches;
  QUELT_RETURN_IF_ERROR(match_rows_by_terms_into(rows, terms, column_types, range, range_value, view,
                                                 name, matches));
  return matches;
}

// Writes into the caller's `matches` so that its storage can be reused from call to call. On an
// error it may hold the rows found so far.
std::expected<void, MatchFailure> match_rows_by_terms_into(
    std::span<const std::uint64_t> rows, std::span<const SelectionTerm> terms,
    std::span<const ValueKind> column_types, const std::optional<RangeBounds>& range,
    const CellRef& range_value, const FrameView& view, std::string_view name,
    TermMatches& matches) {
  matches.first_key_match.reset();
  matches.rows.clear();
  for (std::uint64_t row : rows) {
    bool matching = true;
    for (std::uint64_t position = 0; position < terms.size(); ++position) {
      const SelectionTerm& term = terms[position];
      // After a mismatch, a later term is skipped only when its value is known to fit the column's
      // type. Otherwise it is still compared, so a kind conflict is reported even on a row that
      // has already failed, and does not depend on the data of the earlier columns.
      if (!matching && position < column_types.size() &&
          column_types[position] != ValueKind::Missing &&
          value_kind_fits_logical_type(term.value, column_types[position])) {
        continue;
      }
      auto cell = read_index_cell(view, name, row, term.column);
      if (!cell) return std::unexpected(MatchFailure(std::move(cell).error()));
      QUELT_ASSIGN_OR_RETURN(const bool equal, term_matches_cell(term, *cell, position));
      matching = matching && equal;
    }
    if (!matching) continue;
    // Recorded before the range test, so the caller can tell a key that was not found from one
    // whose rows all lie outside the range.
    if (!matches.first_key_match) matches.first_key_match = row;
    if (range) {
      QUELT_ASSIGN_OR_RETURN(const RangeAnswer answer,
                             range_holds_at_row(*range, range_value, view, name, row));
      if (answer == RangeAnswer::Outside) continue;
    }
    matches.rows.push_back(row);
  }
  return {};
}

// The zero is the starting bucket count; it has to be given in order to pass the seeded hasher
// after it.
IndexCache::IndexCache(HashSeed seed) : entries_(0, KeyHash{seed}) {}

// Encodes the source and then the columns in order, so columns 1, 2 and columns 2, 1 hash
// different bytes. The casts only fit the numbers to the int encoding.
std::size_t IndexCache::KeyHash::operator()(const IndexCacheKey& key) const {
  std::string bytes;
  append_key_scalar(bytes, static_cast<std::int64_t>(key.source), true);
  for (std::uint64_t column : key.columns) {
    append_key_scalar(bytes, static_cast<std::int64_t>(column), true);
  }
  return static_cast<std::size_t>(hash_key_bytes(bytes, seed));
}

// Returns a copy of the cached value, so a later store under the same key does not change what the
// caller holds.
std::optional<CachedIndex> IndexCache::find(const IndexCacheKey& key) const {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

// Stores the value and returns the one it replaced, or nothing when the key is new.
std::optional<CachedIndex> IndexCache::store(IndexCacheKey key, CachedIndex value) {
  const auto found = entries_.find(key);
  if (found == entries_.end()) {
    entries_.emplace(std::move(key), std::move(value));
    return std::nullopt;
  }
  // The old value is moved out before it is overwritten, so it is handed to the caller instead of
  // being destroyed here.
  CachedIndex previous = std::move(found->second);
  found->second = std::move(value);
  return previous;
}

}  // namespace quelt
