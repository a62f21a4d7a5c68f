// Column storage shared by column tables and public tables: the presence
// bitmap, text columns, fixed-width value columns and calendar columns, with
// the per-entry accessors and appenders every builder uses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/large_blocks.h"
#include "core/value/owned_cell.h"

namespace quelt {

// Which entries of a column are present. Until the first missing entry is
// appended no words exist and every entry is present; from then on bit
// (i mod 64) of word (i div 64) is set exactly when entry i is present, and
// the bits at positions of len() and above are clear.
class Validity {
 public:
  std::uint64_t len() const noexcept { return len_; }
  // Empty while every entry is present.
  std::span<const std::uint64_t> words() const noexcept { return words_; }
  bool has_words() const noexcept { return !words_.empty(); }

  // Appending a present entry while every entry is present only counts it;
  // readers append millions, so that case stays inline.
  void push(bool present) {
    if (present && words_.empty()) {
      ++len_;
      return;
    }
    push_into_words(present);
  }
  // Appends `count` entries, all present or all missing.
  void append_run(std::uint64_t count, bool present);
  // Appends bits [start, end) of a bitmap laid out as `words` (bit i is bit
  // i mod 64 of word i div 64), a word at a time; a range with every bit
  // set only counts its entries while no words exist.
  void append_bits(std::span<const std::uint64_t> words, std::uint64_t start, std::uint64_t end);
  // The words, moved out: the validity is left empty.
  LargeVector<std::uint64_t> take_words() && {
    len_ = 0;
    return std::move(words_);
  }

 private:
  void push_into_words(bool present);
  // Gives every entry so far its word, so that bits can be appended.
  void materialise_words();

  std::uint64_t len_ = 0;
  LargeVector<std::uint64_t> words_;
};

void push_presence_bit(Validity& validity, bool present);
bool is_present(const Validity& validity, std::uint64_t entry);
// Whether some entry of [start, end) is missing.
bool any_absent_in_range(const Validity& validity, std::uint64_t start, std::uint64_t end);
// One byte per entry of [start, end): 1 present, 0 missing. `flags` holds
// exactly end - start bytes.
void presence_flags_into(const Validity& validity, std::uint64_t start, std::uint64_t end,
                         std::span<std::uint8_t> flags);

// UTF-8 texts: entry i is bytes[offsets[i], offsets[i + 1]). Offsets start
// with a single 0 and never decrease; a missing entry has an empty span.
struct Text {
  LargeVector<std::uint64_t> offsets{0};
  LargeBytes bytes;
  Validity validity;

  std::uint64_t size() const noexcept { return offsets.size() - 1; }
};

// Fixed-width values, one slot per entry; a missing entry's slot holds 0.
template <typename T>
struct Values {
  LargeVector<T> values;
  Validity validity;

  std::uint64_t size() const noexcept { return values.size(); }
};

using IntValues = Values<std::int64_t>;
using FloatValues = Values<double>;
// Public Date columns: days since 1970-01-01.
using DayValues = Values<std::int32_t>;

// Calendar columns mark a missing entry by an absent record; they have no
// presence bitmap.
using DateEntries = std::vector<std::optional<CalendarDate>>;
using DateTimeEntries = std::vector<std::optional<DateTime>>;

std::optional<std::string_view> text_cell_at(const Text& text, std::uint64_t entry);
std::optional<std::int64_t> value_cell_at(const IntValues& values, std::uint64_t entry);
std::optional<double> value_cell_at(const FloatValues& values, std::uint64_t entry);
std::optional<std::int32_t> value_cell_at(const DayValues& values, std::uint64_t entry);
// offsets[b] - offsets[a].
std::uint64_t text_byte_span(std::span<const std::uint64_t> offsets, std::uint64_t a,
                             std::uint64_t b);

void push_text_cell(Text& text, std::optional<std::string_view> value);
void push_float_cell(FloatValues& values, std::optional<double> value);
void push_wide_cell(IntValues& values, std::optional<std::int64_t> value);
void push_date_days_cell(DayValues& values, std::optional<std::int32_t> value);

// The kinds of column-table columns, with their codes.
enum class ColumnKind : std::uint8_t { Str = 0, Int = 1, Float = 2, Date = 3, DateTime = 4 };

struct ColumnField {
  std::string name;
  ColumnKind kind{};
  friend bool operator==(const ColumnField&, const ColumnField&) = default;
};

// One column of a column table; the alternative's index is its kind's code.
class TableColumn {
 public:
  using Storage = std::variant<Text, IntValues, FloatValues, DateEntries, DateTimeEntries>;

  explicit TableColumn(ColumnKind kind);
  explicit TableColumn(Text text);
  explicit TableColumn(IntValues values);
  explicit TableColumn(FloatValues values);
  explicit TableColumn(DateEntries entries);
  explicit TableColumn(DateTimeEntries entries);
  TableColumn(const TableColumn&);
  TableColumn(TableColumn&&) noexcept;
  TableColumn& operator=(const TableColumn&);
  TableColumn& operator=(TableColumn&&) noexcept;
  ~TableColumn();

  ColumnKind kind() const noexcept { return static_cast<ColumnKind>(storage_.index()); }
  std::uint64_t size() const noexcept;

  // Typed access; a wrong kind is an internal error.
  const Text& text() const;
  Text& text();
  const IntValues& ints() const;
  IntValues& ints();
  const FloatValues& floats() const;
  FloatValues& floats();
  const DateEntries& dates() const;
  DateEntries& dates();
  const DateTimeEntries& datetimes() const;
  DateTimeEntries& datetimes();

 private:
  friend TableColumn take_table_column_storage(const TableColumn& column);
  // Mutable only for take_table_column_storage: a column held as a shared
  // constant gives its storage away once its last holder is done with it.
  mutable Storage storage_;
};

// The column's storage moved into a new column, the column left empty of
// its kind. Only for a column that no one can read any more: its last
// holder taking its vectors instead of freeing them.
TableColumn take_table_column_storage(const TableColumn& column);

TableColumn new_table_column(ColumnKind kind);
std::vector<TableColumn> new_columns_for_fields(std::span<const ColumnField> fields);

// Appends the cell by the column's kind: a cell of the column's own kind is
// stored as it is, any other cell (a Bool included) as a missing entry.
// Answers false when a present cell of another kind was stored as missing,
// so that readers can assert that they never append one.
bool push_table_cell(TableColumn& column, const CellRef& cell);

}  // namespace quelt
