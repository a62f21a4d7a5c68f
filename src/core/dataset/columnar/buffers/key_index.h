// The lookup index from encoded keys to rows, and the matching of rows
// against key values without one (the scan, with its range test).
//
// Keys are encoded non-strictly here, so 3 and 3.0 find each other: lookups,
// joins and pairs match by value. Grouping keeps the strict form.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/buffers/key_encoding.h"
#include "core/large_blocks.h"
#include "core/value/date_time.h"

namespace quelt {

// The rows of one key: one row, or an ascending list once the key repeats.
struct IndexRows {
  std::uint64_t first = 0;
  std::vector<std::uint64_t> more;
};

// The rows of a key as a probe finds them, borrowed from the index: the
// first row, then the others in order.
struct KeyRows {
  std::uint64_t first = 0;
  std::span<const std::uint64_t> more;
};

// The kind of every key cell of a column held in word form: an int as
// itself, a date as its fields packed in order.
enum class KeyWordKind : std::uint8_t { Int, Date };

// A date's key word: its fields packed so that word order is date order.
inline std::int64_t date_key_word(const CalendarDate& date) {
  return (static_cast<std::int64_t>(date.year) << 16) | (static_cast<std::int64_t>(date.month) << 8) |
         static_cast<std::int64_t>(date.day);
}

// The word of a key cell looked up in a column of the kind, under the
// non-strict equality (an integral float finds its int); none when the cell
// can equal no cell of that kind.
std::optional<std::int64_t> probe_key_word(const CellRef& cell, KeyWordKind kind);

// An index holds its keys as encoded bytes, or, when every key column holds
// cells of one word kind, as one word per key column: the word form probes
// without encoding. Both forms answer a probe by encoded bytes.
class RelatedIndex {
 public:
  // The byte form.
  RelatedIndex(std::vector<std::uint64_t> key_columns, HashSeed seed);
  // The word form, one kind per key column.
  RelatedIndex(std::vector<std::uint64_t> key_columns, std::vector<KeyWordKind> word_kinds,
               HashSeed seed);
  RelatedIndex(RelatedIndex&&) noexcept;
  RelatedIndex& operator=(RelatedIndex&&) noexcept;
  ~RelatedIndex();

  std::span<const std::uint64_t> key_columns() const { return key_columns_; }
  std::uint64_t key_count() const;
  // Adds the row under the key bytes, after the rows already there (the byte
  // form only).
  void insert(std::string key, std::uint64_t row);
  // insert of each of `rows` (at least one) in turn under the same key.
  void insert_rows(std::string key, std::span<const std::uint64_t> rows);
  // Fills the word form with every keyed row at once: row k's key is words
  // [k * width, (k + 1) * width), and the rows of a key keep their order.
  // Only once, on an empty index of the word form.
  void fill_words(std::span<const std::int64_t> words, std::span<const std::uint64_t> rows);
  // The rows under the key bytes; none when the key is unknown.
  std::vector<std::uint64_t> find(std::string_view key) const;
  // The same rows without a copy: none when the key is unknown.
  std::optional<KeyRows> find_rows(std::string_view key) const;

  // The hash a probe of the key bytes places the key by (the byte form only).
  std::uint64_t key_bytes_hash(std::string_view key) const;
  // Starts loading the place of a key of that hash (the byte form only), for
  // a caller that probes many keys and asks for this one a little later.
  void prefetch_key_bytes(std::uint64_t hash) const;
  // find_rows of key bytes whose key_bytes_hash is `hash` (the byte form only).
  std::optional<KeyRows> find_hashed_rows(std::string_view key, std::uint64_t hash) const;

  // The word kind of each key column; empty in the byte form.
  std::span<const KeyWordKind> word_kinds() const { return word_kinds_; }
  // The rows under the key words (the word form only): none when unknown.
  std::optional<KeyRows> find_word_rows(std::span<const std::int64_t> words) const;
  // Starts loading the place of the key words (the word form only), for a
  // caller that probes many keys and asks for this one a little later.
  // Probes keys of one word (an index of one key column): `found[i]` for
  // every `i` whose `probe[i]` is set, as find_word_rows answers it, and none
  // for every other.
  void find_single_word_rows(std::span<const std::int64_t> words,
                             std::span<const std::uint8_t> probe,
                             std::span<std::optional<KeyRows>> found) const;
  void prefetch_word_rows(std::span<const std::int64_t> words) const;

 private:
  struct WordTable;

  // The words of encoded key bytes; false when the bytes hold a cell no key
  // of the columns' kinds can equal.
  bool decode_key_words(std::string_view key, std::span<std::int64_t> words) const;

  struct ByteTable;

  // The rows of the key bytes, inserted as a new key when there are none.
  IndexRows& byte_rows(std::string_view key, std::uint64_t first, bool& inserted);

  std::vector<std::uint64_t> key_columns_;
  std::unique_ptr<ByteTable> bytes_;
  std::vector<KeyWordKind> word_kinds_;
  std::unique_ptr<WordTable> words_;
};

// The index over the view's rows (in order) keyed by the listed columns, or
// none when a present key cell does not fit its column's expected type (a
// column beyond `expected` or typed Missing takes any kind). A row with a
// missing key cell is left out. A read outside the view fails with the field
// read failure naming `name`.
std::expected<std::optional<RelatedIndex>, ExecutionError> build_key_index(
    const FrameView& view, std::string_view name, std::span<const std::uint64_t> key_columns,
    std::span<const ValueKind> expected, std::span<const std::uint64_t> rows, HashSeed seed);

// The rows whose key is `cells`, one per key column in the index's order:
// probed by words when the index holds its word form (`words` has room for
// one word per key column), else by the key encoded into `bytes`.
std::optional<KeyRows> find_key_cells(const RelatedIndex& index, std::span<const CellRef> cells,
                                      std::span<std::int64_t> words, std::string& bytes);
// The rows whose key equals the bound cells: a (column, cell) pair for each
// key column of the index; a key column without a bound cell finds nothing.
std::vector<std::uint64_t> lookup_index_key(
    const RelatedIndex& index, std::span<const std::pair<std::uint64_t, CellRef>> bound);
// The rows whose key is the cells, then the trailing cell when given.
std::vector<std::uint64_t> lookup_index_cells(const RelatedIndex& index,
                                              std::span<const OwnedCell> cells,
                                              const std::optional<CellRef>& trailing, bool strict);

// A column of a view read once, for passes that read it at many rows: every
// present cell is of one kind among int, float and date, held as a word per
// row (an int as itself, a float by its bits, a date by its fields packed in
// order, so that ints and dates order as their words).
struct ViewColumnWords {
  CellKind kind = CellKind::Missing;  // Missing: no present cell
  LargeVector<std::int64_t> words;
  std::vector<std::uint8_t> present;
};

// The column's words; none when a read fails or a present cell is of
// another kind than the first one or of a kind without a word, or is a date
// collected to less than a day (a word does not hold the precision).
std::optional<ViewColumnWords> read_view_column_words(const FrameView& view, std::uint64_t column);

// The cell of a row of the column (the row below the view's row count).
CellRef view_column_word_cell(const ViewColumnWords& column, std::uint64_t row);

// A term of a key match: a column of the matched view and the key value.
struct SelectionTerm {
  std::uint64_t column = 0;
  CellRef value;
};

// One lookup's key values as the index and the scan read them: the key
// columns, the (column, value) pairs an index looks up, the scan's terms and
// each column's logical type in the view. The values borrow from the keys.
struct LookupKeyTerms {
  std::vector<std::uint64_t> columns;
  std::vector<std::pair<std::uint64_t, CellRef>> bound;
  std::vector<SelectionTerm> terms;
  std::vector<ValueKind> types;
};
LookupKeyTerms lookup_key_terms(const FrameView& view,
                                std::span<const std::pair<std::uint64_t, OwnedCell>> keys);

// An inclusive range over the view's lower and upper bound columns.
struct RangeBounds {
  std::optional<std::uint64_t> lower;
  std::optional<std::uint64_t> upper;
};

namespace match_failure {
// A key value and a row's cell whose kinds have no order.
struct KeyType {
  ValueKind value = ValueKind::Missing;
  ValueKind cell = ValueKind::Missing;
  std::uint64_t term = 0;
  friend bool operator==(const KeyType&, const KeyType&) = default;
};
// A range value and a bound cell without order; Missing for an absent bound.
struct RangeType {
  ValueKind value = ValueKind::Missing;
  ValueKind lower = ValueKind::Missing;
  ValueKind upper = ValueKind::Missing;
  friend bool operator==(const RangeType&, const RangeType&) = default;
};
}  // namespace match_failure
using MatchFailure = std::variant<match_failure::KeyType, match_failure::RangeType, ExecutionError>;

enum class RangeAnswer : std::uint8_t { Inside, Outside };

// Whether the value lies within the row's bounds, both inclusive; a Missing
// value or bound cell is outside.
std::expected<RangeAnswer, MatchFailure> range_holds_at_row(const RangeBounds& range,
                                                            const CellRef& value,
                                                            const FrameView& view,
                                                            std::string_view name,
                                                            std::uint64_t row);

struct TermMatches {
  std::optional<std::uint64_t> first_key_match;  // before the range is applied
  std::vector<std::uint64_t> rows;
};

// The scan: the rows (in order) whose cells equal every term's value and,
// with a range, whose bounds hold the range value. Once a row has stopped
// matching, a term whose value fits its column's type is skipped; every
// other term is still compared, so that a type conflict is reported on
// whichever row it appears.
std::expected<TermMatches, MatchFailure> match_rows_by_terms(
    std::span<const std::uint64_t> rows, std::span<const SelectionTerm> terms,
    std::span<const ValueKind> column_types, const std::optional<RangeBounds>& range,
    const CellRef& range_value, const FrameView& view, std::string_view name);

// The same scan into `matches`, whose row list is emptied first and keeps
// its storage, for callers that match many rows one key at a time.
std::expected<void, MatchFailure> match_rows_by_terms_into(
    std::span<const std::uint64_t> rows, std::span<const SelectionTerm> terms,
    std::span<const ValueKind> column_types, const std::optional<RangeBounds>& range,
    const CellRef& range_value, const FrameView& view, std::string_view name,
    TermMatches& matches);

// Built indexes by (row source identity, key columns): an index, or the mark
// that the source's cells do not fit an index.
struct IndexCacheKey {
  std::uint64_t source = 0;
  std::vector<std::uint64_t> columns;
  friend bool operator==(const IndexCacheKey&, const IndexCacheKey&) = default;
};
using CachedIndex = std::shared_ptr<const RelatedIndex>;  // null: no index

class IndexCache {
 public:
  explicit IndexCache(HashSeed seed);
  std::optional<CachedIndex> find(const IndexCacheKey& key) const;
  // Stores the value; the value it replaced, if any.
  std::optional<CachedIndex> store(IndexCacheKey key, CachedIndex value);

 private:
  struct KeyHash {
    HashSeed seed;
    std::size_t operator()(const IndexCacheKey& key) const;
  };
  std::unordered_map<IndexCacheKey, CachedIndex, KeyHash> entries_;
};

}  // namespace quelt
