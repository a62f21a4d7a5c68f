/*
 * Finds the rows of a frame whose key columns equal given values, either through a hash index or
 * by scanning rows against terms and a range. Building an index first tries a word form, which
 * packs int and date keys into 64-bit words, and falls back to a form keyed by encoded bytes when
 * some key cell has no word. Lookups encode their cells into the same bytes; a word index decodes
 * those bytes back into words, so callers need not know which form they hold. Both forms leave out
 * rows with a Missing key cell and keep the rows of a repeated key in insertion order. A small
 * cache at the end stores indexes by source and key columns.
 */
#include "core/dataset/columnar/key_index.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <new>

#include "core/internal_error.h"
#include "core/result.h"
#include "core/value/scalar_order.h"

namespace quelt {
namespace {

// A failed read becomes a FieldRead error that carries the frame's name and the row, so callers
// can return it as it stands.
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

// A position past the end of the type list counts as Missing, so a short list means undeclared
// types for the remaining key columns rather than an out-of-range read.
ValueKind logical_type_at(std::span<const ValueKind> types, std::uint64_t position) {
  return position < types.size() ? types[position] : ValueKind::Missing;
}

// Equal keeps matching; a Bool pair matches by equality; a Missing side
// stops matching; kinds without order are the key type conflict.
std::expected<bool, MatchFailure> term_matches_cell(const SelectionTerm& term, const CellRef& cell,
                                                    std::uint64_t position) {
  // Only a pair of Bools is settled here; a Bool against another kind goes on to the ordered
  // comparison.
  if (std::holds_alternative<bool>(term.value) && std::holds_alternative<bool>(cell)) {
    return std::get<bool>(term.value) == std::get<bool>(cell);
  }
  const ScalarOrder order = compare_scalar_values(cell, term.value);
  if (!order) {
    if (order.error() == ScalarOrderError::MissingOperand) return false;
    return std::unexpected(MatchFailure(
        match_failure::KeyType{value_kind_of(term.value), value_kind_of(cell), position}));
  }
  return *order == 0;
}

// Dates pack their fields so that word order is date order.
std::int64_t date_key_word(const CalendarDate& date) {
  // 2024-03-15 gives 0x07E8030F, that is 2024 in the high bits, then 3, then 15. Precision is left
  // out, so two dates of the same day share a word and match as keys.
  return (static_cast<std::int64_t>(date.year) << 16) | (static_cast<std::int64_t>(date.month) << 8) |
         static_cast<std::int64_t>(date.day);
}

// Reads `count` bytes with the most significant first: 0x07 0xE8 gives 2024. The caller must have
// checked that the bytes exist. The cast to unsigned char matters, since a signed 0xE8 would
// extend its sign over the higher bits.
std::uint64_t big_endian_at(std::string_view bytes, std::uint64_t at, int count) {
  std::uint64_t value = 0;
  for (int offset = 0; offset < count; ++offset) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::uint64_t>(offset)]);
  }
  return value;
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
  // A column's kind stays unset until its first value. The index needs the kinds when it is
  // constructed, which is why words are gathered first and inserted in a second pass.
  std::vector<std::optional<KeyWordKind>> kinds(width);
  std::vector<std::int64_t> words;
  std::vector<std::uint64_t> keyed_rows;
  std::vector<std::int64_t> row_words(width);
  for (std::uint64_t row : rows) {
    bool complete = true;
    for (std::uint64_t position = 0; position < width; ++position) {
      QUELT_ASSIGN_OR_RETURN(const CellRef cell, read_index_cell(view, name, row, key_columns[position]));
      if (std::holds_alternative<Missing>(cell)) {
        // One Missing part drops the whole row, and the key columns after it are neither read nor
        // type-checked. Words already written to `row_words` are overwritten by the next row, but
        // kinds already noted for earlier columns remain.
        complete = false;
        break;
      }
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
        return WordIndexBuild::NotWords;
      }
      if (!kinds[position]) kinds[position] = kind;
      // Words of different kinds can coincide: the int 132645647 and the date 2024-03-15 are both
      // 0x07E8030F. A column that mixes them must therefore use the byte form, whose tags tell
      // them apart.
      if (*kinds[position] != kind) return WordIndexBuild::NotWords;
    }
    if (!complete) continue;
    // Only complete rows are appended, so the words of keyed_rows[entry] start at entry * width.
    words.insert(words.end(), row_words.begin(), row_words.end());
    keyed_rows.push_back(row);
  }
  // A column without any value keeps Int. That choice has no effect, because no row could then be
  // complete and the index holds no keys.
  std::vector<KeyWordKind> column_kinds(width, KeyWordKind::Int);
  for (std::uint64_t position = 0; position < width; ++position) {
    if (kinds[position]) column_kinds[position] = *kinds[position];
  }
  RelatedIndex index(std::vector<std::uint64_t>(key_columns.begin(), key_columns.end()),
                     std::move(column_kinds), seed);
  for (std::uint64_t entry = 0; entry < keyed_rows.size(); ++entry) {
    index.insert_words(std::span<const std::int64_t>(words).subspan(entry * width, width),
                       keyed_rows[entry]);
  }
  // `built` is filled on this path alone; the other outcomes and read errors leave it as the
  // caller passed it.
  built.emplace(std::move(index));
  return WordIndexBuild::Built;
}

}  // namespace

// Succeeds when the column's present cells are all ints, all floats or all dates. An absent row
// keeps the word 0, which is also the word of the int 0, so `present` has to be checked before a
// word is used.
std::optional<ViewColumnWords> read_view_column_words(const FrameView& view, std::uint64_t column) {
  const std::uint64_t rows = view_row_count(view);
  ViewColumnWords words;
  words.words.assign(rows, 0);
  words.present.assign(rows, 0);
  for (std::uint64_t row = 0; row < rows; ++row) {
    auto cell = read_frame_cell(view, row, column);
    // A failed read gives the same empty answer as an unsupported or mixed column, so the caller
    // learns only that the words are not available.
    if (!cell) return std::nullopt;
    const CellKind kind = cell_kind(*cell);
    if (kind == CellKind::Missing) continue;
    if (words.kind == CellKind::Missing) words.kind = kind;
    if (kind != words.kind) return std::nullopt;
    if (const auto* number = std::get_if<std::int64_t>(&*cell)) {
      words.words[row] = *number;
    } else if (const auto* real = std::get_if<double>(&*cell)) {
      // The float's bits are kept exactly, so view_column_word_cell gives back the same value.
      // Unlike date words, these words do not sort as the values they stand for.
      words.words[row] = std::bit_cast<std::int64_t>(*real);
    } else if (const auto* date = std::get_if<CalendarDate>(&*cell)) {
      words.words[row] = date_key_word(*date);
    } else {
      return std::nullopt;
    }
    words.present[row] = 1;
  }
  return words;
}

CellRef view_column_word_cell(const ViewColumnWords& column, std::uint64_t row) {
  QUELT_CHECK_LT(row, column.present.size(), "a row of the read column");
  // This comes before the switch because a column with no values has kind Missing, which the
  // switch would treat as an internal error.
  if (column.present[row] == 0) return Missing{};
  const std::int64_t word = column.words[row];
  switch (column.kind) {
    case CellKind::Int:
      return word;
    case CellKind::Float:
      return std::bit_cast<double>(word);
    case CellKind::Date:
      // Undoes date_key_word: 0x07E8030F gives 2024, 3 and 15. The word has no precision, so the
      // rebuilt date gets the type's default one, not that of the original cell.
      return CalendarDate{static_cast<std::uint16_t>(word >> 16), static_cast<std::uint8_t>((word >> 8) & 0xFF),
                          static_cast<std::uint8_t>(word & 0xFF)};
    default:
      internal_error("a read column holds ints, floats or dates");
  }
}

// An empty result means the cell has no word of this kind, for example a text or a date probed
// against an int column.
std::optional<std::int64_t> probe_key_word(const CellRef& cell, KeyWordKind kind) {
  if (kind == KeyWordKind::Date) {
    if (const auto* date = std::get_if<CalendarDate>(&cell)) return date_key_word(*date);
    return std::nullopt;
  }
  if (const auto* number = std::get_if<std::int64_t>(&cell)) return *number;
  if (const auto* real = std::get_if<double>(&cell)) {
    // The test must come before the cast, because converting a NaN or a double outside the 64-bit
    // range to an integer is undefined in C++.
    if (float_keys_as_int(*real)) return static_cast<std::int64_t>(*real);
  }
  return std::nullopt;
}

// Open addressing over the keys, which lie `width` words apart in one list;
// a slot holds a key's number plus one, 0 when empty.
struct RelatedIndex::WordTable {
  HashSeed seed;
  std::uint64_t width = 0;
  std::vector<std::int64_t> words;
  // `hashes` and `rows` have one element per distinct key, numbered in insertion order. Keeping
  // the hash lets grow() place keys again without rehashing and lets slot_of skip most word
  // comparisons.
  std::vector<std::uint64_t> hashes;
  std::vector<IndexRows> rows;
  // The size starts at 16 and only doubles, so it stays a power of two and `size - 1` works as a
  // mask.
  std::vector<std::uint64_t> slots = std::vector<std::uint64_t>(16, 0);

  // Hashes the words as they lie in memory. 64-bit integers have no padding, so equal keys have
  // equal bytes and equal hashes.
  std::uint64_t hash_words(std::span<const std::int64_t> key) const {
    return hash_key_bytes(std::string_view(reinterpret_cast<const char*>(key.data()),
                                           key.size() * sizeof(std::int64_t)),
                          seed);
  }

  // The slot of the key: its own, or the empty slot where it would go.
  std::uint64_t slot_of(std::span<const std::int64_t> key, std::uint64_t hash) const {
    const std::uint64_t mask = slots.size() - 1;
    std::uint64_t slot = hash & mask;
    // Ends because insert_words keeps at least half the slots empty. With 16 slots, a hash ending
    // in 0xF starts at slot 15 and, if that is taken by another key, goes on to slot 0.
    while (slots[slot] != 0) {
      const std::uint64_t entry = slots[slot] - 1;
      // The words decide equality; the hash is a quick filter, so two keys with the same hash
      // still get separate slots.
      if (hashes[entry] == hash &&
          std::equal(key.begin(), key.end(), words.begin() + static_cast<std::ptrdiff_t>(entry * width))) {
        return slot;
      }
      slot = (slot + 1) & mask;
    }
    return slot;
  }

  // The stored keys are distinct, so each one needs just the next empty slot, with no comparison.
  // Entry numbers do not change; only the slots that refer to them move.
  void grow() {
    std::vector<std::uint64_t> larger(slots.size() * 2, 0);
    const std::uint64_t mask = larger.size() - 1;
    for (std::uint64_t entry = 0; entry < hashes.size(); ++entry) {
      std::uint64_t slot = hashes[entry] & mask;
      while (larger[slot] != 0) slot = (slot + 1) & mask;
      larger[slot] = entry + 1;
    }
    slots = std::move(larger);
  }
};

// The byte form leaves `words_` null, and that null is what the other methods test to tell the two
// forms apart.
RelatedIndex::RelatedIndex(std::vector<std::uint64_t> key_columns, HashSeed seed)
    : key_columns_(std::move(key_columns)), rows_(0, BytesHash{seed}, BytesEqual{}) {}
RelatedIndex::RelatedIndex(std::vector<std::uint64_t> key_columns,
                           std::vector<KeyWordKind> word_kinds, HashSeed seed)
    : key_columns_(std::move(key_columns)),
      rows_(0, BytesHash{seed}, BytesEqual{}),
      word_kinds_(std::move(word_kinds)),
      words_(std::make_unique<WordTable>()) {
  // The checks and assignments here read the members, since the parameters were moved from in the
  // initializer list.
  QUELT_CHECK_EQ(word_kinds_.size(), key_columns_.size(), "one word kind per key column");
  words_->seed = seed;
  words_->width = key_columns_.size();
}
// The move operations and the destructor are defined here because WordTable is complete only in
// this file, and the unique_ptr needs the complete type to delete it.
RelatedIndex::RelatedIndex(RelatedIndex&&) noexcept = default;
RelatedIndex& RelatedIndex::operator=(RelatedIndex&&) noexcept = default;
RelatedIndex::~RelatedIndex() = default;

// Counts distinct keys, not rows: three rows sharing one key count as one.
std::uint64_t RelatedIndex::key_count() const { return words_ ? words_->rows.size() : rows_.size(); }

void RelatedIndex::insert(std::string key, std::uint64_t row) {
  QUELT_CHECK(words_ == nullptr, "bytes are inserted into the byte form");
  // The first row of a key goes in `first` and later ones in `more`: inserting rows 4, 9 and 12
  // under one key leaves 4 and {9, 12}. The common case of a unique key thus needs no entry in the
  // list.
  const auto [entry, inserted] = rows_.try_emplace(std::move(key), IndexRows{row, {}});
  if (!inserted) entry->second.more.push_back(row);
}

void RelatedIndex::insert_words(std::span<const std::int64_t> words, std::uint64_t row) {
  QUELT_CHECK(words_ != nullptr, "words are inserted into the word form");
  WordTable& table = *words_;
  QUELT_CHECK_EQ(words.size(), table.width, "one word per key column");
  const std::uint64_t hash = table.hash_words(words);
  const std::uint64_t slot = table.slot_of(words, hash);
  // A taken slot from slot_of is this very key, not a collision, so the row joins the rows already
  // there.
  if (table.slots[slot] != 0) {
    table.rows[table.slots[slot] - 1].more.push_back(row);
    return;
  }
  table.words.insert(table.words.end(), words.begin(), words.end());
  table.hashes.push_back(hash);
  table.rows.push_back(IndexRows{row, {}});
  // Slots hold the entry number plus one, which equals the size after the push above, so the row
  // must be pushed first.
  table.slots[slot] = table.rows.size();
  // Grows once more than half the slots are used: the ninth key makes 18 > 16 and the table goes
  // to 32 slots. `slot` is meaningless after that, so this step comes last.
  if (table.rows.size() * 2 > table.slots.size()) table.grow();
}

// Returns null when the key is absent. The pointer refers into a vector, so inserting another key
// can leave it dangling.
const IndexRows* RelatedIndex::find_word_rows(std::span<const std::int64_t> words) const {
  QUELT_CHECK(words_ != nullptr, "words probe the word form");
  const WordTable& table = *words_;
  QUELT_CHECK_EQ(words.size(), table.width, "one word per key column");
  if (table.rows.empty()) return nullptr;
  const std::uint64_t slot = table.slot_of(words, table.hash_words(words));
  return table.slots[slot] == 0 ? nullptr : &table.rows[table.slots[slot] - 1];
}

// Reads an encoded key back into words, one per key column. False means the key does not have this
// index's shape, which find_rows treats as no match; `words` may then be partly written.
bool RelatedIndex::decode_key_words(std::string_view key, std::span<std::int64_t> words) const {
  std::uint64_t at = 0;
  for (std::uint64_t position = 0; position < word_kinds_.size(); ++position) {
    if (word_kinds_[position] == KeyWordKind::Int) {
      // An int takes nine bytes: the tag 0x02 and eight value bytes, most significant first. The
      // length is tested before the tag so that key[at] is never read past the end.
      if (key.size() < at + 9 || key[at] != '\x02') return false;
      words[position] = static_cast<std::int64_t>(big_endian_at(key, at + 1, 8));
      at += 9;
    } else {
      if (key.size() < at + 5 || key[at] != '\x05') return false;
      // A date takes five bytes: 05 07 E8 03 0F becomes 0x07E8030F. Month and day are read as one
      // two-byte number, which already has the layout of date_key_word.
      words[position] = (static_cast<std::int64_t>(big_endian_at(key, at + 1, 2)) << 16) |
                        static_cast<std::int64_t>(big_endian_at(key, at + 3, 2));
      at += 5;
    }
  }
  // Leftover bytes mean the key has more parts than the index has columns, and it must not match
  // on its leading parts alone.
  return at == key.size();
}

// Returns a copy in insertion order, so the result does not depend on the index staying alive,
// unlike the pointer from find_rows.
std::vector<std::uint64_t> RelatedIndex::find(std::string_view key) const {
  const IndexRows* found = find_rows(key);
  if (found == nullptr) return {};
  std::vector<std::uint64_t> rows;
  rows.reserve(1 + found->more.size());
  rows.push_back(found->first);
  rows.insert(rows.end(), found->more.begin(), found->more.end());
  return rows;
}

const IndexRows* RelatedIndex::find_rows(std::string_view key) const {
  if (words_) {
    // The encoded key is turned into words first, so both forms give the same answer to the same
    // bytes.
    std::vector<std::int64_t> words(word_kinds_.size());
    if (!decode_key_words(key, words)) return nullptr;
    return find_word_rows(words);
  }
  if (rows_.empty()) return nullptr;
  // The map is searched with the view itself, without building a std::string for the probe.
  const auto found = rows_.find(key);
  return found == rows_.end() ? nullptr : &found->second;
}

// An empty optional means a key cell did not fit its column's type and no index exists; an error
// means a cell could not be read or memory ran out.
std::expected<std::optional<RelatedIndex>, ExecutionError> build_key_index(
    const FrameView& view, std::string_view name, std::span<const std::uint64_t> key_columns,
    std::span<const ValueKind> expected, std::span<const std::uint64_t> rows, HashSeed seed) {
  try {
    std::optional<RelatedIndex> words;
    QUELT_ASSIGN_OR_RETURN(const WordIndexBuild outcome,
                           build_word_index(view, name, key_columns, expected, rows, seed, words));
    if (outcome == WordIndexBuild::Built) return words;
    if (outcome == WordIndexBuild::NoIndex) return std::optional<RelatedIndex>();
    // The byte form starts again from the first row, since the word attempt left nothing behind.
    RelatedIndex index(std::vector<std::uint64_t>(key_columns.begin(), key_columns.end()), seed);
    std::string key;
    for (std::uint64_t row : rows) {
      key.clear();
      bool complete = true;
      for (std::uint64_t position = 0; position < key_columns.size() && complete; ++position) {
        QUELT_ASSIGN_OR_RETURN(const CellRef cell,
                               read_index_cell(view, name, row, key_columns[position]));
        if (std::holds_alternative<Missing>(cell)) {
          complete = false;
          break;
        }
        if (!value_kind_fits_logical_type(cell, logical_type_at(expected, position))) {
          return std::optional<RelatedIndex>();
        }
        // Probes must encode their cells the same way to find these keys; lookup_index_key passes
        // the same non-strict flag.
        append_key_scalar(key, cell, /*strict=*/false);
      }
      // The key is passed by copy, so the `key` buffer can be cleared and reused for the next row.
      if (complete) index.insert(key, row);
    }
    return std::optional<RelatedIndex>(std::move(index));
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
}

// `bound` may be in any order, since the key is put together in the index's own column order:
// columns {2, 0} with bound pairs for 0 and 2 encode the cell of 2 first. A key column without a
// bound cell gives no rows, bound columns outside the key are ignored, and the first pair wins if
// a column appears twice.
std::vector<std::uint64_t> lookup_index_key(
    const RelatedIndex& index, std::span<const std::pair<std::uint64_t, CellRef>> bound) {
  std::string key;
  for (std::uint64_t column : index.key_columns()) {
    const auto found = std::find_if(bound.begin(), bound.end(),
                                    [column](const auto& pair) { return pair.first == column; });
    if (found == bound.end()) return {};
    append_key_scalar(key, found->second, /*strict=*/false);
  }
  return index.find(key);
}

// Unlike lookup_index_key, this takes the cells by place, so they must already follow the index's
// column order, with `trailing` as the last key part. Two cells and a trailing one probe an index
// of three columns.
std::vector<std::uint64_t> lookup_index_cells(const RelatedIndex& index,
                                              std::span<const OwnedCell> cells,
                                              const std::optional<CellRef>& trailing,
                                              bool strict) {
  std::string key;
  for (const OwnedCell& cell : cells) append_key_scalar(key, borrow_cell(cell), strict);
  if (trailing) append_key_scalar(key, *trailing, strict);
  return index.find(key);
}

// Both ends are inclusive: with bounds 10 and 20, the values 10 and 20 are Inside and 21 is
// Outside. An undeclared bound leaves its side open. A Missing value is answered before the bounds
// are read, so it cannot cause a read error.
std::expected<RangeAnswer, MatchFailure> range_holds_at_row(const RangeBounds& range,
                                                            const CellRef& value,
                                                            const FrameView& view,
                                                            std::string_view name,
                                                            std::uint64_t row) {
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
  // A declared bound that is Missing in this row puts the value Outside, not open on that side.
  // Checking this first also keeps a Missing bound from being reported as a type conflict.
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
    // Returning here means the upper bound's kind is not compared, so a type conflict there goes
    // unreported when the lower bound already excludes the value.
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

// Clears `matches` but can reuse its storage, which suits a caller that matches many times. On an
// error it may still hold rows found before the failing one. With no terms, every row passes the
// key part.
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
      // A mismatch does not end the row at once, because a later term may still have a type
      // conflict to report. A later term is skipped only when its column has a declared type that
      // its value fits; otherwise its cell is read and compared.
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
    // Recorded before the range test, so a caller can tell a key that matched with its range
    // excluding the row from a key that matched nothing.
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

IndexCache::IndexCache(HashSeed seed) : entries_(0, KeyHash{seed}) {}

// Source and columns go through the same encoding as index keys, in order, so column lists {1, 2}
// and {2, 1} are different inputs to the hash.
std::size_t IndexCache::KeyHash::operator()(const IndexCacheKey& key) const {
  std::string bytes;
  append_key_scalar(bytes, static_cast<std::int64_t>(key.source), true);
  for (std::uint64_t column : key.columns) {
    append_key_scalar(bytes, static_cast<std::int64_t>(column), true);
  }
  return static_cast<std::size_t>(hash_key_bytes(bytes, seed));
}

std::optional<CachedIndex> IndexCache::find(const IndexCacheKey& key) const {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

// Returns the index it replaced, or nothing for a new key. The old value is moved out before the
// new one is assigned over it; on a replacement the key already in the map stays and the passed
// one is dropped.
std::optional<CachedIndex> IndexCache::store(IndexCacheKey key, CachedIndex value) {
  const auto found = entries_.find(key);
  if (found == entries_.end()) {
    entries_.emplace(std::move(key), std::move(value));
    return std::nullopt;
  }
  CachedIndex previous = std::move(found->second);
  found->second = std::move(value);
  return previous;
}

}  // namespace quelt
