// The records of a relation's source for the batch lookup: the range bounds
// and one looked-up field of every row side by side, read once as words; the
// range test of a candidate on its record; and the looked-up column built
// straight from the records' words.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/buffers/key_index.h"
#include "core/internal_error.h"
#include "core/large_blocks.h"
#include "core/value/owned_cell.h"

namespace quelt {

class PlanView;
struct RelationDeclaration;
struct RelationsState;

// The range bounds and one looked-up field of every row of a relation's
// source side by side, one record per row, so that testing a candidate and
// reading the value it selects touch one place. Each part comes from its
// column read once as words; a column without words leaves that part to the
// cell reads.
struct RelationRowRecords {
  struct Record {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    std::int64_t value = 0;
    std::uint8_t present = 0;  // bit 0 the lower bound, bit 1 the upper, bit 2 the value
  };
  static constexpr std::uint8_t kLowerPresent = 1;
  static constexpr std::uint8_t kUpperPresent = 2;
  static constexpr std::uint8_t kValuePresent = 4;

  bool lower_words = false;  // the lower bound column has words
  bool upper_words = false;
  CellKind lower_kind = CellKind::Missing;
  CellKind upper_kind = CellKind::Missing;
  const ViewColumnWords* value = nullptr;  // null: the value column has no words
  LargeVector<Record> records;             // read at random, so reserved as reserve_probed does
};

// A column of the relation's source read once into words, kept in the
// relation's slot (and shared with the later partitions when the source is
// a declared input); null when the column has no words.
const ViewColumnWords* relation_column_words(const PlanView& plan, RelationsState& state,
                                             std::uint32_t relation,
                                             const RelationDeclaration& declaration,
                                             const FrameView& view, std::uint64_t column);

// The records of a relation for one looked-up column, built on first use and
// kept in the relation's slot.
const RelationRowRecords& relation_row_records(const PlanView& plan, RelationsState& state,
                                               std::uint32_t relation,
                                               const RelationDeclaration& declaration,
                                               const FrameView& view,
                                               const std::optional<RangeBounds>& range,
                                               std::uint64_t column);

// A range value as a word of its kind; none for a kind without words of
// range bounds (the cell test then decides).
struct RangeWord {
  CellKind kind = CellKind::Missing;
  std::int64_t word = 0;
};
inline std::optional<RangeWord> range_value_word(const CellRef& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value))
    return RangeWord{CellKind::Int, *number};
  if (const auto* date = std::get_if<CalendarDate>(&value))
    return RangeWord{CellKind::Date, date_key_word(*date)};
  return std::nullopt;
}

// The range test of a candidate on its record, answering as the cell test
// does; none when a bound column has no words or is of another kind than
// the value, which the cell test then decides.
inline std::optional<RangeAnswer> record_range_answer(const RelationRowRecords& table,
                                                      const RangeBounds& range,
                                                      const RangeWord& value,
                                                      std::uint64_t candidate) {
  const bool has_lower = range.lower.has_value();
  const bool has_upper = range.upper.has_value();
  if ((has_lower && !table.lower_words) || (has_upper && !table.upper_words) ||
      candidate >= table.records.size()) {
    return std::nullopt;
  }
  const RelationRowRecords::Record& record = table.records[candidate];
  if (has_lower && (record.present & RelationRowRecords::kLowerPresent) == 0)
    return RangeAnswer::Outside;
  if (has_upper && (record.present & RelationRowRecords::kUpperPresent) == 0)
    return RangeAnswer::Outside;
  if ((has_lower && table.lower_kind != value.kind) ||
      (has_upper && table.upper_kind != value.kind)) {
    return std::nullopt;
  }
  if (has_lower && record.lower > value.word) return RangeAnswer::Outside;
  if (has_upper && value.word > record.upper) return RangeAnswer::Outside;
  return RangeAnswer::Inside;
}

// The looked-up column built from words when every cell it receives is of
// the source column's kind or missing: as the cells pushed one by one would
// build it.
struct WordOutput {
  CellKind kind = CellKind::Missing;
  LargeVector<std::int64_t> words;
  LargeVector<std::uint64_t> validity;
  bool any = false;

  void push(const RelationRowRecords::Record& record) {
    push_word(record.value, (record.present & RelationRowRecords::kValuePresent) != 0);
  }
  // A value word, or a missing value (whose word is 0).
  void push_word(std::int64_t word, bool present) {
    const std::uint64_t at = words.size();
    if (at % 64 == 0) validity.push_back(0);
    if (!present) {
      words.push_back(0);
      return;
    }
    words.push_back(word);
    validity.back() |= std::uint64_t{1} << (at % 64);
    any = true;
  }
  void push_cell(const CellRef& cell) {
    const std::uint64_t at = words.size();
    if (at % 64 == 0) validity.push_back(0);
    std::int64_t word = 0;
    if (const auto* number = std::get_if<std::int64_t>(&cell)) {
      word = *number;
    } else if (const auto* real = std::get_if<double>(&cell)) {
      word = std::bit_cast<std::int64_t>(*real);
    } else if (const auto* date = std::get_if<CalendarDate>(&cell)) {
      word = date_key_word(*date);
    } else {
      words.push_back(0);
      return;
    }
    words.push_back(word);
    validity.back() |= std::uint64_t{1} << (at % 64);
    any = true;
  }

  ColumnBuffer finish() {
    const std::uint64_t rows = words.size();
    if (!any) return ColumnBuffer(column_storage::AllMissing{rows});
    BitList bits;
    bits.mutable_words() = std::move(validity);
    bits.set_size_unchecked(rows);
    switch (kind) {
      case CellKind::Int:
        return ColumnBuffer(column_storage::IntValues{std::move(words), std::move(bits)});
      case CellKind::Float: {
        LargeVector<double> values(rows);
        for (std::uint64_t row = 0; row < rows; ++row)
          values[row] = std::bit_cast<double>(words[row]);
        return ColumnBuffer(column_storage::FloatValues{std::move(values), std::move(bits)});
      }
      case CellKind::Date: {
        ViewColumnWords dates{CellKind::Date, std::move(words), std::vector<std::uint8_t>(rows, 1)};
        LargeVector<CalendarDate> values(rows);
        for (std::uint64_t row = 0; row < rows; ++row) {
          values[row] = std::get<CalendarDate>(view_column_word_cell(dates, row));
        }
        return ColumnBuffer(column_storage::DateValues{std::move(values), std::move(bits)});
      }
      default:
        internal_error("a looked-up column of words holds ints, floats or dates");
    }
  }
};

}  // namespace quelt
