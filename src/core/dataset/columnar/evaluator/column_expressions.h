// Column-at-a-time evaluation of the common shapes of a bound expression:
// comparisons joined by AND, OR and NOT, null tests, and the arithmetic of
// + - * / and signs over literals and names. Each name is read once for the
// whole batch, and every operation runs over the batch in one loop, through
// the same comparison and checked arithmetic the row evaluators use.
//
// The column path never reports a failure itself. A row it cannot answer
// with certainty (a failed read, a kind the operation refuses, an overflow
// or a zero divisor) is marked unsure, and the caller answers that row
// through the row evaluator, which reports the failure with its route and
// message exactly as before. An expression of any other shape is not
// evaluated here at all.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/dataset/columnar/buffers/answer_columns.h"
#include "core/dataset/columnar/buffers/run_buffers.h"
#include "core/expression/truth_value.h"
#include "core/large_blocks.h"
#include "core/numeric/arithmetic.h"
#include "core/value/owned_cell.h"

namespace quelt {

class PreparedExpression;
struct Text;
template <typename T>
struct Values;
namespace column_storage {
template <class T>
struct Values;
struct Text;
}  // namespace column_storage

// The fixed-width kinds a name is gathered in without boxing its cells.
// Int holds ints a float holds exactly, and only compares with Int.
enum class TypedNameKind : std::uint8_t { Float, Date, Int };

// A name's typed column lent whole, so that the column path reads each
// row's entry where it lies instead of gathering the batch's values first:
// a frame column (floats, dates or texts) or a decoded table's column of
// the same kinds. Row `position` of the batch reads entry
// `entries[position]`, or `first + rows[position]` when `entries` is empty;
// every such entry lies in the column. A NaN reads as missing.
struct LentColumn {
  std::variant<const column_storage::Values<double>*, const column_storage::Values<CalendarDate>*,
               const column_storage::Text*, const Values<double>*,
               const std::vector<std::optional<CalendarDate>>*, const Text*>
      column;
  std::uint64_t first = 0;
  std::span<const std::uint64_t> entries;
};

// The cells of an expression's bound names over a batch of rows.
class NameColumnSource {
 public:
  // The cells of the bound name at `slot` (as the expression's field
  // resolver numbered it) for each of `rows` in order, into `cells`, which
  // holds one entry per row. A row whose read fails gets 1 in `failed`; its
  // cell is left as it was.
  virtual void gather_name_cells(std::uint64_t slot, std::span<const std::uint64_t> rows,
                                 std::span<CellRef> cells,
                                 std::span<std::uint8_t> failed) const = 0;

  // The same cells read as typed values, when the bound name at `slot` is
  // read from a column of one fixed-width kind and every one of `rows`
  // reads: floats (a NaN reads as missing), or dates as their order keys
  // (date_order_key, exact as a double). `present` gets 1 for a value, 0
  // for a missing cell. Answers the kind gathered, or none when the caller
  // must gather cells.
  virtual std::optional<TypedNameKind> gather_typed_name(std::uint64_t /*slot*/,
                                                         std::span<const std::uint64_t> /*rows*/,
                                                         std::span<double> /*values*/,
                                                         std::span<std::uint8_t> /*present*/) const {
    return std::nullopt;
  }

  // The column of the bound name at `slot` lent for `rows` (see
  // LentColumn), when the name reads a typed column in place and every one
  // of `rows` reads; none when the caller must gather. The entries lent
  // stay in place while the source lives.
  virtual std::optional<LentColumn> lend_name_column(std::uint64_t /*slot*/,
                                                     std::span<const std::uint64_t> /*rows*/) const {
    return std::nullopt;
  }

 protected:
  ~NameColumnSource() = default;
};

// A date's place in the order of dates, as one number.
inline std::int64_t date_order_key(const CalendarDate& date) {
  return (std::int64_t{date.year} << 16) | (std::int64_t{date.month} << 8) | date.day;
}

class ColumnBuffer;

// The cells of `buffer` at each of `rows` (each below its row count), as
// read_column_cell answers them, taken from its typed values where it has
// them (column_buffer_cells.cc).
void gather_column_buffer_cells(const ColumnBuffer& buffer, std::span<const std::uint64_t> rows,
                                std::span<CellRef> cells);

// The column path takes its working vectors from the run's pool
// (RunBuffers), so that a batch reuses the memory of the previous batch or
// stage.

// The expression's root for each of `rows`; none when the expression has a
// node the column path does not evaluate. Cells the names lend must stay in
// place while the answers are read. The working vectors, and those of the
// answer, come from `scratch`; the caller may give the answer back to it.
std::optional<TruthColumn> evaluate_truth_column(const PreparedExpression& prepared,
                                                 const NameColumnSource& names,
                                                 std::span<const std::uint64_t> rows,
                                                 RunBuffers& scratch);
std::optional<NumberColumn> evaluate_number_column(const PreparedExpression& prepared,
                                                   const NameColumnSource& names,
                                                   std::span<const std::uint64_t> rows,
                                                   RunBuffers& scratch);
// A number expression computed on floats alone (every name it reads is a
// float column, every literal a number) for each of `rows`, when the column
// path answers every row: the values (0 where missing) and their presence,
// on vectors taken from `scratch`. None otherwise; the caller then
// evaluates the number column or the rows.
struct FloatColumn {
  LargeVector<double> values;
  LargeVector<std::uint8_t> present;
};
std::optional<FloatColumn> evaluate_float_column(const PreparedExpression& prepared,
                                                 const NameColumnSource& names,
                                                 std::span<const std::uint64_t> rows,
                                                 RunBuffers& scratch);

// A batch's three-valued answers, a bit per row in 64-bit words (bit i of
// word i / 64 for row position i): `truth` holds the rows answered True,
// `known` those answered True or False, so a row with neither bit is
// Missing. Bits past the batch's last row are clear. The rows at the
// positions in `unsure` (ascending) have no answer here and are left to
// the row evaluator.
struct TruthWords {
  std::vector<std::uint64_t> truth;
  std::vector<std::uint64_t> known;
  std::vector<std::uint64_t> unsure;
};
// The expression's root for each of `rows` as words; none when the
// expression has a node the column path does not evaluate. Comparisons and
// null tests of names whose typed columns are lent, and AND, OR and NOT
// over them, are answered 64 rows to a word; any other part of the
// expression is answered a row to a byte and packed.
std::optional<TruthWords> evaluate_truth_words(const PreparedExpression& prepared,
                                               const NameColumnSource& names,
                                               std::span<const std::uint64_t> rows,
                                               RunBuffers& scratch);

// As above, on vectors of their own.
std::optional<TruthColumn> evaluate_truth_column(const PreparedExpression& prepared,
                                                 const NameColumnSource& names,
                                                 std::span<const std::uint64_t> rows);
std::optional<NumberColumn> evaluate_number_column(const PreparedExpression& prepared,
                                                   const NameColumnSource& names,
                                                   std::span<const std::uint64_t> rows);

}  // namespace quelt
