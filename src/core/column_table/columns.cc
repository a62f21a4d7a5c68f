/*
 * Stores column entries and reads them back. Presence is kept apart from the values: a Validity
 * holds only a length while every entry is present, and gets 64-bit words, lowest bit first, once
 * an entry is missing. Text entries are byte ranges between neighbouring offsets, and number
 * entries are slots that exist even when missing. TableColumn wraps one such storage per kind, and
 * push_table_cell sends a cell to the push function of that kind, so values and presence grow
 * together.
 */
#include "core/column_table/columns.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "core/internal_error.h"

namespace quelt {
namespace {

constexpr std::uint64_t kAllPresentWord = std::numeric_limits<std::uint64_t>::max();

// Rounds up to whole words: 0 bits need 0 words, 64 need 1 and 65 need 2.
constexpr std::uint64_t presence_word_count(std::uint64_t bits) { return (bits + 63) / 64; }

// Whether some bit of [start, end) is clear in a bitmap laid out as `words`.
bool any_clear_bit(std::span<const std::uint64_t> words, std::uint64_t start, std::uint64_t end) {
  std::uint64_t entry = start;
  while (entry < end) {
    const std::uint64_t word = entry / 64;
    const std::uint64_t first = entry % 64;
    const std::uint64_t last = std::min<std::uint64_t>(64, end - word * 64);
    const std::uint64_t width = last - first;
    // A full word is a case of its own because shifting a 64-bit value by 64 is undefined. For
    // [60, 70) the first pass tests bits 60 to 63 of word 0, the second bits 0 to 5 of word 1.
    const std::uint64_t mask = (width == 64 ? kAllPresentWord : (std::uint64_t{1} << width) - 1)
                               << first;
    if ((words[word] & mask) != mask) return true;
    entry = word * 64 + last;
  }
  return false;
}

bool is_text_continuation_byte(char byte) {
  // In UTF-8 a byte whose top two bits are 10, that is 0x80 to 0xBF, continues a character and
  // cannot start one.
  return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

template <typename T>
std::optional<T> value_slot_at(const Values<T>& values, std::uint64_t entry) {
  QUELT_CHECK_LT(entry, values.values.size(), "a value entry lies within its column");
  if (!is_present(values.validity, entry)) return std::nullopt;
  return values.values[entry];
}

template <typename T>
void push_value_slot(Values<T>& values, std::optional<T> value) {
  push_presence_bit(values.validity, value.has_value());
  // A missing entry still takes a slot, filled with T{}, so that an entry's index is the same in
  // the values and in the presence bits. Readers must ask the presence bit first, since the filler
  // looks like a real value.
  values.values.push_back(value.value_or(T{}));
}

}  // namespace

void Validity::push_into_words(bool present) {
  const std::uint64_t n = len_;
  // Counted before any return, because with no words the length is the only record of a present
  // entry.
  len_ = n + 1;
  const std::uint64_t word = n / 64;
  const std::uint64_t bit = n % 64;
  if (!words_.empty()) {
    // Bit 0 means the entry opens a word that does not exist yet; it starts clear, so a missing
    // entry needs no write.
    if (bit == 0) words_.push_back(0);
    if (present) words_[word] |= std::uint64_t{1} << bit;
    return;
  }
  if (present) return;
  // The first missing entry: every earlier entry was present.
  words_.assign(word, kAllPresentWord);
  // Sets the bits of the earlier entries in the last word and leaves the new one clear. With n =
  // 70 that is one full word, then a word with bits 0 to 5 set; with n = 64, one full word, then
  // 0.
  words_.push_back(bit == 0 ? 0 : (std::uint64_t{1} << bit) - 1);
}

void Validity::materialise_words() {
  // With no entries there is nothing to write down, so the words stay empty and the caller's
  // resize creates them.
  if (!words_.empty() || len_ == 0) return;
  words_.assign(len_ / 64, kAllPresentWord);
  // A length of 70 gives one full word and 0x3F. Bits past the length stay clear, which the
  // appending functions rely on.
  if (len_ % 64 != 0) words_.push_back((std::uint64_t{1} << (len_ % 64)) - 1);
}

void Validity::append_run(std::uint64_t count, bool present) {
  if (count == 0) return;
  if (present && words_.empty()) {
    len_ += count;
    return;
  }
  // Must come before the resize: it does nothing once words exist, and the zeros added by the
  // resize would then turn earlier present entries into missing ones.
  materialise_words();
  // The words that hold entries [len_, len_ + count), with the new bits
  // set or clear; a fresh word starts clear.
  std::uint64_t entry = len_;
  const std::uint64_t end = len_ + count;
  words_.resize(presence_word_count(end), 0);
  // A missing run needs no writes, since its bits are already clear.
  if (present) {
    while (entry < end) {
      const std::uint64_t first = entry % 64;
      const std::uint64_t width = std::min<std::uint64_t>(64 - first, end - entry);
      const std::uint64_t mask = (width == 64 ? kAllPresentWord : (std::uint64_t{1} << width) - 1)
                                 << first;
      words_[entry / 64] |= mask;
      entry += width;
    }
  }
  len_ = end;
}

void Validity::append_bits(std::span<const std::uint64_t> words, std::uint64_t start,
                           std::uint64_t end) {
  if (start >= end) return;
  QUELT_CHECK_LE(presence_word_count(end), words.size(), "a presence range lies within its words");
  const std::uint64_t count = end - start;
  // The wordless form is kept when the source range has no missing entry, even if the source
  // itself has words.
  if (words_.empty() && !any_clear_bit(words, start, end)) {
    len_ += count;
    return;
  }
  materialise_words();
  words_.resize(presence_word_count(len_ + count), 0);
  // Takes 64 source bits at a time (fewer at the end) and ORs them in at
  // the target's bit position, spilling into the next word when it is not
  // word-aligned.
  std::uint64_t done = 0;
  while (done < count) {
    const std::uint64_t width = std::min<std::uint64_t>(64, count - done);
    const std::uint64_t source = start + done;
    const std::uint64_t shift = source % 64;
    std::uint64_t bits = words[source / 64] >> shift;
    // Bits from the next source word are needed only when the read starts inside a word; a shift
    // of 0 would make the left shift 64, which is undefined. In the last word there is no next one
    // to read.
    if (shift != 0 && source / 64 + 1 < words.size()) {
      bits |= words[source / 64 + 1] << (64 - shift);
    }
    // Drops source bits past the range. They would otherwise be ORed in beyond the new length,
    // where a later append expects clear bits.
    if (width < 64) bits &= (std::uint64_t{1} << width) - 1;
    const std::uint64_t target = len_ + done;
    const std::uint64_t offset = target % 64;
    words_[target / 64] |= bits << offset;
    // With offset 3 and width 64, 61 bits land in the first word and 3 in the next. The width test
    // keeps a short last piece from touching a word that the resize did not add.
    if (offset != 0 && offset + width > 64) words_[target / 64 + 1] |= bits >> (64 - offset);
    done += width;
  }
  len_ += count;
}

void push_presence_bit(Validity& validity, bool present) { validity.push(present); }

bool is_present(const Validity& validity, std::uint64_t entry) {
  // Without words every index counts as present, so the cell readers check the entry against their
  // own storage first.
  if (!validity.has_words()) return true;
  const std::span<const std::uint64_t> words = validity.words();
  QUELT_CHECK_LT(entry / 64, words.size(), "a presence bit lies within its bitmap");
  return (words[entry / 64] >> (entry % 64) & 1U) != 0;
}

bool any_absent_in_range(const Validity& validity, std::uint64_t start, std::uint64_t end) {
  if (!validity.has_words() || start >= end) return false;
  QUELT_CHECK_LE(end, validity.len(), "a presence range lies within its bitmap");
  return any_clear_bit(validity.words(), start, end);
}

void presence_flags_into(const Validity& validity, std::uint64_t start, std::uint64_t end,
                         std::span<std::uint8_t> flags) {
  // A reversed range counts as empty and then needs an empty `flags`; without this the unsigned
  // difference would wrap.
  const std::uint64_t count = end > start ? end - start : 0;
  QUELT_CHECK_EQ(flags.size(), count, "one presence flag per entry of the range");
  for (std::uint64_t i = 0; i < count; ++i) {
    flags[i] = is_present(validity, start + i) ? 1 : 0;
  }
}

std::optional<std::string_view> text_cell_at(const Text& text, std::uint64_t entry) {
  // An entry needs its own offset and the next one, so n entries come with n + 1 offsets.
  QUELT_CHECK_LT(entry + 1, text.offsets.size(), "a text entry lies within its offsets");
  if (!is_present(text.validity, entry)) return std::nullopt;
  const std::uint64_t begin = text.offsets[entry];
  const std::uint64_t end = text.offsets[entry + 1];
  QUELT_CHECK_LE(begin, end, "text offsets never decrease");
  QUELT_CHECK_LE(end, text.bytes.size(), "a text offset lies within its bytes");
  // An offset equal to the byte count has no byte to examine, as for an empty text at the end of
  // the column.
  QUELT_CHECK(begin == text.bytes.size() || !is_text_continuation_byte(text.bytes[begin]),
              "a text offset falls on a character boundary");
  QUELT_CHECK(end == text.bytes.size() || !is_text_continuation_byte(text.bytes[end]),
              "a text offset falls on a character boundary");
  return std::string_view(text.bytes).substr(begin, end - begin);
}

std::optional<std::int64_t> value_cell_at(const IntValues& values, std::uint64_t entry) {
  return value_slot_at(values, entry);
}
std::optional<double> value_cell_at(const FloatValues& values, std::uint64_t entry) {
  return value_slot_at(values, entry);
}
std::optional<std::int32_t> value_cell_at(const DayValues& values, std::uint64_t entry) {
  return value_slot_at(values, entry);
}

std::uint64_t text_byte_span(std::span<const std::uint64_t> offsets, std::uint64_t a,
                             std::uint64_t b) {
  QUELT_CHECK_LT(b, offsets.size(), "a text offset index lies within its offsets");
  QUELT_CHECK_LE(a, b, "a text byte span runs forward");
  return offsets[b] - offsets[a];
}

void push_text_cell(Text& text, std::optional<std::string_view> value) {
  push_presence_bit(text.validity, value.has_value());
  if (value) text.bytes.append(*value);
  // Pushed for a missing entry too, repeating the previous end: "ab", missing, "c" give offsets 0,
  // 2, 2, 3.
  text.offsets.push_back(text.bytes.size());
}

void push_float_cell(FloatValues& values, std::optional<double> value) {
  push_value_slot(values, value);
}
void push_wide_cell(IntValues& values, std::optional<std::int64_t> value) {
  push_value_slot(values, value);
}
void push_date_days_cell(DayValues& values, std::optional<std::int32_t> value) {
  push_value_slot(values, value);
}

// The storage starts as Text, so Str is done at once and the other kinds replace it.
TableColumn::TableColumn(ColumnKind kind) : storage_(Text()) {
  switch (kind) {
    case ColumnKind::Str:
      return;
    case ColumnKind::Int:
      storage_.emplace<IntValues>();
      return;
    case ColumnKind::Float:
      storage_.emplace<FloatValues>();
      return;
    case ColumnKind::Date:
      storage_.emplace<DateEntries>();
      return;
    case ColumnKind::DateTime:
      storage_.emplace<DateTimeEntries>();
      return;
  }
  internal_error("a column kind is one of five");
}
TableColumn::TableColumn(Text text) : storage_(std::move(text)) {}
TableColumn::TableColumn(IntValues values) : storage_(std::move(values)) {}
TableColumn::TableColumn(FloatValues values) : storage_(std::move(values)) {}
TableColumn::TableColumn(DateEntries entries) : storage_(std::move(entries)) {}
TableColumn::TableColumn(DateTimeEntries entries) : storage_(std::move(entries)) {}
TableColumn::TableColumn(const TableColumn&) = default;
TableColumn::TableColumn(TableColumn&&) noexcept = default;
TableColumn& TableColumn::operator=(const TableColumn&) = default;
TableColumn& TableColumn::operator=(TableColumn&&) noexcept = default;
TableColumn::~TableColumn() = default;

TableColumn take_table_column_storage(const TableColumn& column) {
  TableColumn taken(column.kind());
  // Swaps with an empty storage of the same kind, so the source keeps its kind but loses its
  // entries, although it is const. The caller must be its only reader.
  std::swap(taken.storage_, column.storage_);
  return taken;
}

std::uint64_t TableColumn::size() const noexcept {
  return std::visit([](const auto& storage) -> std::uint64_t { return storage.size(); }, storage_);
}

namespace {
// Storage is TableColumn::Storage, const or not.
template <typename T, typename Storage>
auto& column_storage(Storage& storage) {
  auto* typed = std::get_if<T>(&storage);
  // get_if yields null when the column holds another kind, so a wrong accessor fails here instead
  // of reading foreign storage.
  QUELT_CHECK(typed != nullptr, "a column is read as its own kind");
  return *typed;
}
}  // namespace

const Text& TableColumn::text() const { return column_storage<Text>(storage_); }
Text& TableColumn::text() { return column_storage<Text>(storage_); }
const IntValues& TableColumn::ints() const { return column_storage<IntValues>(storage_); }
IntValues& TableColumn::ints() { return column_storage<IntValues>(storage_); }
const FloatValues& TableColumn::floats() const { return column_storage<FloatValues>(storage_); }
FloatValues& TableColumn::floats() { return column_storage<FloatValues>(storage_); }
const DateEntries& TableColumn::dates() const { return column_storage<DateEntries>(storage_); }
DateEntries& TableColumn::dates() { return column_storage<DateEntries>(storage_); }
const DateTimeEntries& TableColumn::datetimes() const {
  return column_storage<DateTimeEntries>(storage_);
}
DateTimeEntries& TableColumn::datetimes() { return column_storage<DateTimeEntries>(storage_); }

TableColumn new_table_column(ColumnKind kind) { return TableColumn(kind); }

std::vector<TableColumn> new_columns_for_fields(std::span<const ColumnField> fields) {
  std::vector<TableColumn> columns;
  columns.reserve(fields.size());
  for (const ColumnField& field : fields) columns.emplace_back(field.kind);
  return columns;
}

bool push_table_cell(TableColumn& column, const CellRef& cell) {
  // Separates a cell that is missing by itself from one of the wrong kind. Both append a missing
  // entry, but only the wrong kind returns false. One entry is appended either way, which keeps
  // the columns of a row equally long.
  const bool missing = std::holds_alternative<Missing>(cell);
  switch (column.kind()) {
    case ColumnKind::Str: {
      const auto* text = std::get_if<std::string_view>(&cell);
      push_text_cell(column.text(), text ? std::optional(*text) : std::nullopt);
      return text != nullptr || missing;
    }
    case ColumnKind::Int: {
      const auto* value = std::get_if<std::int64_t>(&cell);
      push_wide_cell(column.ints(), value ? std::optional(*value) : std::nullopt);
      return value != nullptr || missing;
    }
    case ColumnKind::Float: {
      // Nothing is converted: an integer cell 3 in a float column becomes a missing entry, not
      // 3.0.
      const auto* value = std::get_if<double>(&cell);
      push_float_cell(column.floats(), value ? std::optional(*value) : std::nullopt);
      return value != nullptr || missing;
    }
    case ColumnKind::Date: {
      const auto* value = std::get_if<CalendarDate>(&cell);
      column.dates().push_back(value ? std::optional(*value) : std::nullopt);
      return value != nullptr || missing;
    }
    case ColumnKind::DateTime: {
      const auto* value = std::get_if<DateTime>(&cell);
      column.datetimes().push_back(value ? std::optional(*value) : std::nullopt);
      return value != nullptr || missing;
    }
  }
  internal_error("a column kind is one of five");
}

}  // namespace quelt
