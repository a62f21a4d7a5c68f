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

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/expression/truth_value.h"
#include "core/numeric/arithmetic.h"
#include "core/value/owned_cell.h"

namespace quelt {

class PreparedExpression;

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

 protected:
  ~NameColumnSource() = default;
};

class ColumnBuffer;

// The cells of `buffer` at each of `rows` (each below its row count), as
// read_column_cell answers them, taken from its typed values where it has
// them.
void gather_column_buffer_cells(const ColumnBuffer& buffer, std::span<const std::uint64_t> rows,
                                std::span<CellRef> cells);

// One answer per row; where `unsure` holds 1 the answer is not set and the
// row is left to the row evaluator.
struct TruthColumn {
  std::vector<TruthValue> values;
  std::vector<std::uint8_t> unsure;
};
struct NumberColumn {
  std::vector<NumericValue> values;
  std::vector<std::uint8_t> unsure;
};

// The expression's root for each of `rows`; none when the expression has a
// node the column path does not evaluate. Cells the names lend must stay in
// place while the answers are read.
std::optional<TruthColumn> evaluate_truth_column(const PreparedExpression& prepared,
                                                 const NameColumnSource& names,
                                                 std::span<const std::uint64_t> rows);
std::optional<NumberColumn> evaluate_number_column(const PreparedExpression& prepared,
                                                   const NameColumnSource& names,
                                                   std::span<const std::uint64_t> rows);

}  // namespace quelt
