// The window order of a partition's members: sorted by keys read once per
// term, or, where every order term reads a fixed-width frame column, by
// words and ranks.
#include "core/dataset/columnar/grouping/windows_internal.h"

#include <algorithm>
#include <bit>
#include <compare>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/evaluator/column_context.h"
#include "core/dataset/columnar/grouping/windows.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

// One order term's cell at a position, read once before sorting: missing,
// or a value of the term's one kind (dates and date-times packed into an
// integer that sorts like their fields).
struct WindowSortKey {
  bool present = false;
  std::int64_t whole = 0;
  double real = 0.0;
  std::string_view text;
};

std::int64_t pack_window_date(const CalendarDate& date) {
  return (static_cast<std::int64_t>(date.year) * 100 + date.month) * 100 + date.day;
}

// The keys of one term over the positions; none when present cells of two
// kinds meet (an int beside a float), which the cell comparison settles.
std::optional<std::vector<WindowSortKey>> window_sort_keys(const WindowState& state,
                                                           const ColumnEvaluationContext& context,
                                                           std::span<const std::uint64_t> positions,
                                                           std::uint64_t column) {
  std::vector<WindowSortKey> keys(positions.size());
  std::optional<std::size_t> kind;
  for (std::size_t index = 0; index < positions.size(); ++index) {
    const CellRef cell = read_window_cell(state, context, positions[index], column);
    if (std::holds_alternative<Missing>(cell)) continue;
    if (kind && *kind != cell.index()) return std::nullopt;
    kind = cell.index();
    WindowSortKey& key = keys[index];
    key.present = true;
    if (const auto* text = std::get_if<std::string_view>(&cell)) {
      key.text = *text;
    } else if (const auto* number = std::get_if<std::int64_t>(&cell)) {
      key.whole = *number;
    } else if (const auto* real = std::get_if<double>(&cell)) {
      QUELT_CHECK(*real == *real, "finite normalized values");
      key.real = *real;
    } else if (const auto* flag = std::get_if<bool>(&cell)) {
      key.whole = *flag ? 1 : 0;
    } else if (const auto* date = std::get_if<CalendarDate>(&cell)) {
      key.whole = pack_window_date(*date);
    } else {
      const DateTime& time = std::get<DateTime>(cell);
      key.whole =
          ((pack_window_date(time.date) * 100 + time.hour) * 100 + time.minute) * 100 + time.second;
    }
  }
  return keys;
}

std::weak_ordering compare_window_sort_keys(const WindowSortKey& left, const WindowSortKey& right,
                                            const WindowOrderTerm& term) {
  if (!left.present || !right.present) {
    if (!left.present && !right.present) return std::weak_ordering::equivalent;
    return (!left.present) == term.missing_first ? std::weak_ordering::less
                                                 : std::weak_ordering::greater;
  }
  std::weak_ordering order = std::weak_ordering::equivalent;
  if (left.whole != right.whole) {
    order = left.whole < right.whole ? std::weak_ordering::less : std::weak_ordering::greater;
  } else if (left.real != right.real) {
    order = left.real < right.real ? std::weak_ordering::less : std::weak_ordering::greater;
  } else {
    const int bytes = left.text.compare(right.text);
    order = bytes == 0 ? std::weak_ordering::equivalent
                       : (bytes < 0 ? std::weak_ordering::less : std::weak_ordering::greater);
  }
  return term.descending ? 0 <=> order : order;
}

}  // namespace

// The positions in window order. Each term's cells are read once into keys
// and the sort compares keys; a term whose cells mix kinds is compared cell
// by cell instead. Ties fall to the lower position either way.
void sort_window_positions(const WindowState& state, const ColumnEvaluationContext& context,
                           std::vector<std::uint64_t>& positions) {
  const std::vector<WindowOrderTerm>& terms = state.node->spec.order;
  const auto by_cells = [&](std::uint64_t a, std::uint64_t b) {
    return compare_window_positions(state, context, a, b) < 0;
  };
  if (positions.size() > UINT32_MAX) {
    std::sort(positions.begin(), positions.end(), by_cells);
    return;
  }
  std::vector<std::vector<WindowSortKey>> keys;
  keys.reserve(terms.size());
  for (const WindowOrderTerm& term : terms) {
    auto term_keys = window_sort_keys(state, context, positions, term.column);
    if (!term_keys) {
      std::sort(positions.begin(), positions.end(), by_cells);
      return;
    }
    keys.push_back(std::move(*term_keys));
  }
  std::vector<std::uint32_t> order(positions.size());
  for (std::uint32_t index = 0; index < order.size(); ++index) order[index] = index;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    for (std::size_t term = 0; term < terms.size(); ++term) {
      const auto by_term = compare_window_sort_keys(keys[term][a], keys[term][b], terms[term]);
      if (by_term != 0) return by_term < 0;
    }
    return positions[a] < positions[b];
  });
  std::vector<std::uint64_t> sorted(positions.size());
  for (std::size_t index = 0; index < order.size(); ++index)
    sorted[index] = positions[order[index]];
  positions = std::move(sorted);
}

namespace {

// A present cell's word under a signed order: the sign bit flipped, so
// that the words sort as unsigned numbers.
std::uint64_t signed_order_word(std::int64_t value) {
  return static_cast<std::uint64_t>(value) ^ (std::uint64_t{1} << 63);
}

// A finite float's word: the negatives' bits inverted, the others' sign
// bit set, both zeros one word.
std::uint64_t float_order_word(double value) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value == 0.0 ? 0.0 : value);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

}  // namespace

// Whether every order term reads a frame column of a fixed-width kind,
// whose cells the partitions then sort by as words.
bool order_terms_have_words(const WindowState& state, const ColumnEvaluationContext& context) {
  for (const WindowOrderTerm& term : state.node->spec.order) {
    QUELT_CHECK_LT(term.column, state.base_columns, "a shared window order reads frame columns");
    const ColumnBuffer& column = context.frame->columns[term.column];
    if (column.get_if<column_storage::Text>() != nullptr ||
        column.get_if<column_storage::Owned>() != nullptr) {
      return false;
    }
  }
  return true;
}

namespace {

// The word and rank of every member for one term, at stride `terms` from
// `term` in the working lists; a missing cell's word is 0.
void fill_term_words(const ColumnBuffer& column, const WindowOrderTerm& term,
                     std::span<const std::uint64_t> members, std::uint64_t run_start,
                     std::size_t terms, std::size_t at, WindowOrderWords& order) {
  const std::uint8_t missing_rank = term.missing_first ? 0 : 2;
  const std::uint64_t invert = term.descending ? ~std::uint64_t{0} : 0;
  const auto fill = [&](const auto& data, auto word) {
    for (std::size_t index = 0; index < members.size(); ++index) {
      const std::uint64_t row = run_start + members[index];
      const bool present = data.validity.get(row);
      order.ranks[index * terms + at] = present ? 1 : missing_rank;
      order.words[index * terms + at] = present ? word(data.values[row]) ^ invert : 0;
    }
  };
  if (const auto* ints = column.get_if<column_storage::IntValues>()) {
    fill(*ints, signed_order_word);
  } else if (const auto* reals = column.get_if<column_storage::FloatValues>()) {
    fill(*reals, float_order_word);
  } else if (const auto* flags = column.get_if<column_storage::BoolValues>()) {
    fill(*flags, [](std::uint8_t flag) { return std::uint64_t{flag != 0}; });
  } else if (const auto* dates = column.get_if<column_storage::DateValues>()) {
    fill(*dates, [](const CalendarDate& date) { return signed_order_word(pack_window_date(date)); });
  } else if (const auto* times = column.get_if<column_storage::DateTimeValues>()) {
    fill(*times, [](const DateTime& time) {
      return signed_order_word(
          ((pack_window_date(time.date) * 100 + time.hour) * 100 + time.minute) * 100 +
          time.second);
    });
  } else {
    QUELT_CHECK(column.get_if<column_storage::AllMissing>() != nullptr,
                "a window order by words reads fixed-width columns");
    for (std::size_t index = 0; index < members.size(); ++index) {
      order.ranks[index * terms + at] = missing_rank;
      order.words[index * terms + at] = 0;
    }
  }
}

}  // namespace

// The members in window order, written to `in_order`: each term's cells
// read once as words and ranks, which compare as the sort keys of the
// cells do (see compare_window_sort_keys); the lower position first on a
// tie.
void sort_members_by_words(const WindowState& state, const ColumnEvaluationContext& context,
                           std::span<const std::uint64_t> members,
                           std::span<std::uint64_t> in_order, WindowOrderWords& order) {
  const std::vector<WindowOrderTerm>& terms = state.node->spec.order;
  const std::size_t width = terms.size();
  order.words.resize(members.size() * width);
  order.ranks.resize(members.size() * width);
  for (std::size_t at = 0; at < width; ++at) {
    fill_term_words(context.frame->columns[terms[at].column], terms[at], members, state.run_start,
                    width, at, order);
  }
  order.places.resize(members.size());
  for (std::uint32_t place = 0; place < order.places.size(); ++place) order.places[place] = place;
  const std::uint64_t* words = order.words.data();
  const std::uint8_t* ranks = order.ranks.data();
  std::sort(order.places.begin(), order.places.end(), [&](std::uint32_t a, std::uint32_t b) {
    for (std::size_t at = 0; at < width; ++at) {
      const std::size_t left = a * width + at;
      const std::size_t right = b * width + at;
      if (ranks[left] != ranks[right]) return ranks[left] < ranks[right];
      if (words[left] != words[right]) return words[left] < words[right];
    }
    return members[a] < members[b];
  });
  for (std::size_t place = 0; place < in_order.size(); ++place) {
    in_order[place] = members[order.places[place]];
  }
}
}  // namespace quelt
