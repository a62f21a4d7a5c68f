// What the column path of column_expressions.cc reads with: the readers of
// the columns the names of a batch lend to it, one per storage (a frame's
// floats, dates and texts, a decoded table's), and of constants; where each
// row of a batch reads in them; and the comparison of two sides read through
// them, answered as words.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "core/column_table/columns.h"
#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/evaluator/column_expressions.h"
#include "core/expression/expression_tree.h"
#include "core/internal_error.h"

namespace quelt {

// The kinds of values a typed comparison reads.
enum class TypedValueKind : std::uint8_t { Float, Date, Text };

// Readers of a lent column's entries, one per storage: whether entry `e`
// holds a value, and the value as the column path compares it (a float, a
// date's order key as a double, a text's bytes). A constant reads alike at
// every entry.
struct LentFrameFloats {
  static constexpr TypedValueKind kKind = TypedValueKind::Float;
  const double* values;
  const std::uint64_t* words;
  bool present(std::uint64_t e) const {
    const bool marked = word_bit(words, e);
    const bool number = !std::isnan(values[e]);
    return marked & number;
  }
  double value(std::uint64_t e) const { return values[e]; }
};
struct LentTableFloats {
  static constexpr TypedValueKind kKind = TypedValueKind::Float;
  const double* values;
  const std::uint64_t* words;  // null: every entry is present
  bool present(std::uint64_t e) const {
    const bool marked = words == nullptr || word_bit(words, e);
    const bool number = !std::isnan(values[e]);
    return marked & number;
  }
  double value(std::uint64_t e) const { return values[e]; }
};
struct LentFrameDates {
  static constexpr TypedValueKind kKind = TypedValueKind::Date;
  const CalendarDate* values;
  const std::uint64_t* words;
  bool present(std::uint64_t e) const { return word_bit(words, e); }
  std::int64_t value(std::uint64_t e) const { return date_order_key(values[e]); }
};
struct LentTableDates {
  static constexpr TypedValueKind kKind = TypedValueKind::Date;
  const std::optional<CalendarDate>* entries;
  bool present(std::uint64_t e) const { return entries[e].has_value(); }
  // A missing entry reads as the default date, which a present side never
  // compares with.
  std::int64_t value(std::uint64_t e) const {
    return date_order_key(entries[e].value_or(CalendarDate{}));
  }
};
struct LentFrameTexts {
  static constexpr TypedValueKind kKind = TypedValueKind::Text;
  const column_storage::Text* text;
  const std::uint64_t* words;
  bool present(std::uint64_t e) const { return word_bit(words, e); }
  std::string_view value(std::uint64_t e) const {
    const column_storage::TextRange range = text->offsets[e];
    return std::string_view(text->bytes.data() + range.start, range.end - range.start);
  }
};
struct LentTableTexts {
  static constexpr TypedValueKind kKind = TypedValueKind::Text;
  const std::uint64_t* offsets;
  const char* bytes;
  const std::uint64_t* words;  // null: every entry is present
  bool present(std::uint64_t e) const { return words == nullptr || word_bit(words, e); }
  std::string_view value(std::uint64_t e) const {
    return std::string_view(bytes + offsets[e], offsets[e + 1] - offsets[e]);
  }
};
struct ConstantFloat {
  static constexpr TypedValueKind kKind = TypedValueKind::Float;
  double constant;
  bool present(std::uint64_t) const { return true; }
  double value(std::uint64_t) const { return constant; }
};
struct ConstantText {
  static constexpr TypedValueKind kKind = TypedValueKind::Text;
  std::string_view constant;
  bool present(std::uint64_t) const { return true; }
  std::string_view value(std::uint64_t) const { return constant; }
};

inline LentFrameFloats lent_reader(const column_storage::Values<double>& column) {
  return {column.values.data(), column.validity.words().data()};
}
inline LentFrameDates lent_reader(const column_storage::Values<CalendarDate>& column) {
  return {column.values.data(), column.validity.words().data()};
}
inline LentFrameTexts lent_reader(const column_storage::Text& column) {
  return {&column, column.validity.words().data()};
}
inline LentTableFloats lent_reader(const Values<double>& column) {
  return {column.values.data(),
          column.validity.has_words() ? column.validity.words().data() : nullptr};
}
inline LentTableDates lent_reader(const std::vector<std::optional<CalendarDate>>& column) {
  return {column.data()};
}
inline LentTableTexts lent_reader(const Text& column) {
  return {column.offsets.data(), column.bytes.data(),
          column.validity.has_words() ? column.validity.words().data() : nullptr};
}

inline TypedValueKind lent_kind(const LentColumn& lent) {
  return std::visit([](const auto* column) { return decltype(lent_reader(*column))::kKind; },
                    lent.column);
}

// Where each row of a batch reads in a lent column: `map[position] + offset`.
struct LentEntries {
  const std::uint64_t* map;
  std::uint64_t offset;
  std::uint64_t at(std::size_t position) const { return map[position] + offset; }
};

inline LentEntries lent_entries(const LentColumn& lent, std::span<const std::uint64_t> rows) {
  if (!lent.entries.empty()) return LentEntries{lent.entries.data(), 0};
  return LentEntries{rows.data(), lent.first};
}

// One side of a typed comparison: a lent column with where its rows read,
// or a constant (then `lent` is empty).
struct TypedSide {
  std::optional<LentColumn> lent;
  std::variant<std::monostate, double, std::string_view> constant;
  TypedValueKind kind = TypedValueKind::Float;
};

// Calls `use` with the side's reader and where its rows read.
template <class Use>
void with_side_reader(const TypedSide& side, std::span<const std::uint64_t> rows, Use&& use) {
  if (side.lent) {
    const LentEntries entries = lent_entries(*side.lent, rows);
    std::visit([&](const auto* column) { use(lent_reader(*column), entries); }, side.lent->column);
    return;
  }
  const LentEntries none{rows.data(), 0};
  if (const double* real = std::get_if<double>(&side.constant)) {
    use(ConstantFloat{*real}, none);
  } else {
    use(ConstantText{std::get<std::string_view>(side.constant)}, none);
  }
}

// The outcomes an operator gives for each order of its two sides.
struct OrderTruths {
  bool less;
  bool equal;
  bool greater;
};

inline OrderTruths order_truths(ComparisonOperator op) {
  switch (op) {
    case ComparisonOperator::Equal:
      return {false, true, false};
    case ComparisonOperator::NotEqual:
      return {true, false, true};
    case ComparisonOperator::Less:
      return {true, false, false};
    case ComparisonOperator::LessOrEqual:
      return {true, true, false};
    case ComparisonOperator::Greater:
      return {false, false, true};
    case ComparisonOperator::GreaterOrEqual:
      return {false, true, true};
  }
  internal_error("a comparison operator in range");
}

inline int order_of(std::string_view a, std::string_view b) {
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// The comparison of two sides of one kind for each of `count` rows as
// words: a row with both sides present gets its known bit, and its truth
// bit when the order of the values answers true.
template <class Left, class Right>
void compare_read_words(OrderTruths truths, const Left& left, LentEntries left_entries,
                        const Right& right, LentEntries right_entries, std::size_t count,
                        std::uint64_t* truth_words, std::uint64_t* known_words) {
  for (std::size_t begin = 0; begin < count; begin += 64) {
    const std::size_t end = std::min(count, begin + 64);
    std::uint64_t truth = 0;
    std::uint64_t known = 0;
    for (std::size_t position = begin; position < end; ++position) {
      const std::uint64_t l = left_entries.at(position);
      const std::uint64_t r = right_entries.at(position);
      const unsigned shift = static_cast<unsigned>(position - begin);
      if constexpr (Left::kKind == TypedValueKind::Text) {
        if (!left.present(l) || !right.present(r)) continue;
        const int order = order_of(left.value(l), right.value(r));
        const bool answer = order < 0 ? truths.less : (order > 0 ? truths.greater : truths.equal);
        known |= std::uint64_t{1} << shift;
        truth |= static_cast<std::uint64_t>(answer) << shift;
      } else {
        // Without branches on the values: a side's value is read whether
        // or not it is present (every entry has its slot), and only a row
        // with both present keeps its answer.
        const bool left_present = left.present(l);
        const bool right_present = right.present(r);
        const bool present = left_present & right_present;
        const auto a = left.value(l);
        const auto b = right.value(r);
        const bool less = a < b;
        const bool greater = b < a;
        const bool answer = (less & truths.less) | (greater & truths.greater) |
                            (!(less | greater) & truths.equal);
        known |= static_cast<std::uint64_t>(present) << shift;
        truth |= static_cast<std::uint64_t>(present && answer) << shift;
      }
    }
    truth_words[begin / 64] = truth;
    known_words[begin / 64] = known;
  }
}

// The mask of the bits of word `word` that stand for rows of a batch of
// `count` rows.
inline std::uint64_t batch_word_mask(std::size_t count, std::size_t word) {
  const std::size_t rest = count - word * 64;
  return rest >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << rest) - 1;
}

// The floats of a name's lent float column read in place for each row of
// a batch: a NaN, or an entry whose validity bit is clear, is missing.
struct InPlaceFloats {
  const double* values;
  const std::uint64_t* words;  // null: every entry is present
  LentEntries entries;
  bool present(std::size_t position) const {
    const std::uint64_t entry = entries.at(position);
    return (words == nullptr || word_bit(words, entry)) && !std::isnan(values[entry]);
  }
  double value(std::size_t position) const { return values[entries.at(position)]; }
};

// One float for every row.
struct ConstantOperandFloats {
  double constant;
  bool present(std::size_t) const { return true; }
  double value(std::size_t) const { return constant; }
};

}  // namespace quelt
