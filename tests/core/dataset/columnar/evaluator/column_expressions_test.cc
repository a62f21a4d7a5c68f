#include "core/dataset/columnar/evaluator/column_expressions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/expression/binder.h"
#include "core/expression/evaluation_context.h"
#include "core/expression/truth_evaluator.h"
#include "core/expression/value_evaluator.h"
#include "core/internal_error.h"
#include "core/large_blocks.h"

namespace quelt {
namespace {

constexpr std::int64_t kColumnExpressionIntMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kColumnExpressionIntMin = std::numeric_limits<std::int64_t>::min();

// Columns by name (sorted, as bound names are), one cell per row. Every read
// of row `failing_row` fails, as a read outside a source view does.
struct ColumnExpressionTable {
  std::vector<std::string> names{"A", "B", "D", "E", "M", "N", "P", "S", "X", "Z"};
  std::vector<std::vector<OwnedCell>> columns;
  std::uint64_t failing_row = 0;

  std::uint64_t rows() const { return columns.front().size(); }
};

ColumnExpressionTable column_expression_table() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CalendarDate day1{2024, 1, 1};
  const CalendarDate day2{2024, 3, 15};
  ColumnExpressionTable table;
  // A int, B bool, D and E dates, M mixed kinds, N and P small ints, S
  // text, X float (NaN, -0.0, huge), Z int at the edges of the 64-bit range.
  table.columns = {
      {std::int64_t{1}, Missing{}, std::int64_t{-3}, std::int64_t{0},
       std::int64_t{9007199254740993}, std::int64_t{2}, std::int64_t{5}, kColumnExpressionIntMin,
       std::int64_t{7}},
      {true, false, Missing{}, true, false, true, true, false, true},
      {day1, day2, Missing{}, day1, day2, day1, day1, day2, day2},
      {day2, day2, day1, Missing{}, day1, CalendarDate{2023, 12, 31}, day1, day2, day1},
      {std::int64_t{1}, 2.5, std::string("t"), Missing{}, true, std::int64_t{-4}, day1, 0.0,
       std::int64_t{3}},
      {std::int64_t{1}, std::int64_t{2}, Missing{}, std::int64_t{0}, std::int64_t{-5}, std::int64_t{2},
       std::int64_t{3}, std::int64_t{4}, std::int64_t{7}},
      {std::int64_t{1}, std::int64_t{3}, std::int64_t{0}, Missing{}, std::int64_t{-5}, std::int64_t{2},
       std::int64_t{1}, std::int64_t{4}, std::int64_t{8}},
      {std::string("a"), Missing{}, std::string("b"), std::string(""), std::string("ab"),
       std::string("a"), std::string("a"), std::string("z"), std::string("b")},
      {1.0, nan, 2.5, 0.0, 9007199254740992.0, -0.0, 1.0, 1e308, 3.5},
      {kColumnExpressionIntMax, std::int64_t{1}, kColumnExpressionIntMin, std::int64_t{0},
       std::int64_t{-1}, kColumnExpressionIntMax, std::int64_t{2}, kColumnExpressionIntMin,
       std::int64_t{0}},
  };
  table.failing_row = 6;
  return table;
}

// The table read row by row, as the row evaluators read it.
class ColumnExpressionRowReader final : public FieldResolver {
 public:
  explicit ColumnExpressionRowReader(const ColumnExpressionTable& table) : table_(table) {}
  std::optional<FieldSlot> find_field(std::string_view name) const override {
    return find_sorted_field(table_.names, name);
  }
  FieldRead read_field(FieldSlot slot) const {
    if (row == table_.failing_row) return FieldReadFailure{Diagnostic{}};
    return borrow_cell(table_.columns[slot.position][row]);
  }
  std::uint64_t row = 0;

 private:
  const ColumnExpressionTable& table_;
};

// The same table gathered a column at a time; with `typed`, a column whose
// cells are all floats, all dates or all ints a float holds exactly (or
// missing) is also lent as typed values, unless a gathered row fails.
class ColumnExpressionGatherer final : public NameColumnSource {
 public:
  ColumnExpressionGatherer(const ColumnExpressionTable& table, bool typed)
      : table_(table), typed_(typed) {}

  std::optional<TypedNameKind> gather_typed_name(std::uint64_t slot,
                                                 std::span<const std::uint64_t> rows,
                                                 std::span<double> values,
                                                 std::span<std::uint8_t> present) const override {
    if (!typed_) return std::nullopt;
    const std::vector<OwnedCell>& column = table_.columns[slot];
    const auto all = [&](auto holds) {
      for (const OwnedCell& cell : column) {
        if (!std::holds_alternative<Missing>(cell) && !holds(cell)) return false;
      }
      return true;
    };
    const bool floats = all([](const OwnedCell& cell) { return std::holds_alternative<double>(cell); });
    const bool dates =
        all([](const OwnedCell& cell) { return std::holds_alternative<CalendarDate>(cell); });
    const bool ints = all([](const OwnedCell& cell) {
      const auto* integer = std::get_if<std::int64_t>(&cell);
      return integer != nullptr && *integer <= (std::int64_t{1} << 53) && *integer >= -(std::int64_t{1} << 53);
    });
    if (!floats && !dates && !ints) return std::nullopt;
    for (std::size_t position = 0; position < rows.size(); ++position) {
      if (rows[position] == table_.failing_row) return std::nullopt;
      const OwnedCell& cell = column[rows[position]];
      if (const auto* real = std::get_if<double>(&cell); real != nullptr && !std::isnan(*real)) {
        values[position] = *real;
        present[position] = 1;
      } else if (const auto* date = std::get_if<CalendarDate>(&cell)) {
        values[position] = static_cast<double>(date_order_key(*date));
        present[position] = 1;
      } else if (const auto* integer = std::get_if<std::int64_t>(&cell)) {
        values[position] = static_cast<double>(*integer);
        present[position] = 1;
      } else {
        present[position] = 0;
      }
    }
    ++lent;
    if (floats) return TypedNameKind::Float;
    return dates ? TypedNameKind::Date : TypedNameKind::Int;
  }

  mutable int lent = 0;  // how many gathers lent typed values

  void gather_name_cells(std::uint64_t slot, std::span<const std::uint64_t> rows,
                         std::span<CellRef> cells, std::span<std::uint8_t> failed) const override {
    for (std::size_t position = 0; position < rows.size(); ++position) {
      if (rows[position] == table_.failing_row) {
        failed[position] = 1;
      } else {
        cells[position] = borrow_cell(table_.columns[slot][rows[position]]);
      }
    }
  }

 private:
  const ColumnExpressionTable& table_;
  bool typed_;
};

// A row's answer: its value, or the failure with its cause, route and span.
using ColumnExpressionAnswer = std::variant<TruthValue, NumericValue, EvaluationFailure>;

std::string describe_column_expression_answer(const ColumnExpressionAnswer& answer) {
  if (const auto* truth = std::get_if<TruthValue>(&answer)) {
    return "truth " + std::to_string(static_cast<int>(*truth));
  }
  if (const auto* number = std::get_if<NumericValue>(&answer)) {
    if (const auto* integer = std::get_if<std::int64_t>(number))
      return "int " + std::to_string(*integer);
    if (const auto* real = std::get_if<double>(number)) return "float " + std::to_string(*real);
    return "missing";
  }
  return "failure with " + std::to_string(std::get<EvaluationFailure>(answer).route.size()) +
         " route steps";
}

ColumnExpressionAnswer row_evaluator_answer(const PreparedExpression& prepared,
                                            ColumnExpressionRowReader& reader, std::uint64_t row,
                                            bool truth) {
  reader.row = row;
  EvaluationContext context(prepared, reader);
  const NodeIndex root = prepared.bound().tree.root;
  if (truth) {
    auto answer = evaluate_truth_value(context, root);
    if (!answer) return *answer.error();
    return *answer;
  }
  auto answer = evaluate_value(context, root);
  if (!answer) return *answer.error();
  return *answer;
}

struct ColumnExpressionCase {
  const char* text;
  BindingMode mode;
  bool column_path;  // whether the column path evaluates the shape at all
};

// Every expression over every row and over a batch that repeats and skips
// rows: the column path, with the row evaluator answering the rows it is
// unsure of, answers exactly as the row evaluator, failures included; and
// it is unsure of exactly the rows that fail, so that it does not hand
// answerable rows back.
TEST(ColumnExpressions, AgreeWithTheRowEvaluatorOnValuesAndFailures) {
  using enum BindingMode;
  const ColumnExpressionCase cases[] = {
      // Comparisons: int/float mixing (2^53 + 1 against 2^53), NaN read as
      // missing, -0.0 equal to 0, text, dates, mixed kinds and bools.
      {"A < X", Predicate, true},
      {"A = X", Predicate, true},
      {"X >= A", Predicate, true},
      {"A <> 2", Predicate, true},
      {"X = 0", Predicate, true},
      {"S = 'a'", Predicate, true},
      {"S < 'b'", Predicate, true},
      {"D > DATE '2024-01-01'", Predicate, true},
      {"D = DATETIME '2024-01-01T00:00'", Predicate, true},
      {"D < E", Predicate, true},
      {"E >= D AND X <> 1", Predicate, true},
      {"X <= 2.5", Predicate, true},
      {"1 < X", Predicate, true},
      {"X = X", Predicate, true},
      {"X < 9007199254740993", Predicate, true},
      {"X > A", Predicate, true},
      {"D = X", Predicate, true},
      {"M > 1", Predicate, true},
      {"M = 't'", Predicate, true},
      {"B = B", Predicate, true},
      {"A = NULL", Predicate, true},
      {"Z > 9223372036854775807.0", Predicate, true},
      // Ints against ints, and against what they are not typed alike with.
      {"N = P", Predicate, true},
      {"N < P", Predicate, true},
      {"P >= N AND N <> 2", Predicate, true},
      {"N = A", Predicate, true},
      {"N > X", Predicate, true},
      {"N = 2", Predicate, true},
      {"N + 1 > P", Predicate, true},
      // Three-valued logic.
      {"A < X AND S = 'a'", Predicate, true},
      {"A < X OR NOT (S = 'b')", Predicate, true},
      {"NOT (X > 1) OR (A IS NULL)", Predicate, true},
      {"X IS NOT NULL AND TRUE", Predicate, true},
      {"FALSE OR M IS NULL", Predicate, true},
      {"M > 0 OR A > 0", Predicate, true},
      // Lists: NULL listed, mixed kinds, items that fail.
      {"A IN (1, 2)", Predicate, true},
      {"S IN ('a', NULL)", Predicate, true},
      {"S NOT IN ('a', 'b')", Predicate, true},
      {"X IN (A, 2.5) OR M IN (1, 't')", Predicate, true},
      {"A IN (1, A / X)", Predicate, true},
      // Arithmetic inside comparisons: overflow, zero divisors, text.
      {"A + Z > 0", Predicate, true},
      {"A / X > 1", Predicate, true},
      {"A * 2 >= X - 1", Predicate, true},
      {"-Z < 0", Predicate, true},
      {"M + 1 > 0", Predicate, true},
      // Shapes left to the row evaluator.
      {"A BETWEEN 1 AND 3", Predicate, false},
      {"S LIKE 'a%'", Predicate, false},
      {"Q > 1", Predicate, false},
      // Formulas.
      {"A + X", Value, true},
      {"A - Z", Value, true},
      {"A * Z", Value, true},
      {"Z + Z", Value, true},
      {"A / X", Value, true},
      {"X / A", Value, true},
      {"A / 0", Value, true},
      {"X * X", Value, true},
      {"-A", Value, true},
      {"-Z + 1", Value, true},
      {"100 * X / A", Value, true},
      {"(A - 1) * (X + 2)", Value, true},
      {"M * 2", Value, true},
      {"D + 1", Value, true},
      {"NULL + A", Value, true},
      {"ABS(A)", Value, false},
      {"'t' + 1", Value, false},
  };
  const ColumnExpressionTable table = column_expression_table();
  std::vector<std::vector<std::uint64_t>> batches(2);
  for (std::uint64_t row = 0; row < table.rows(); ++row) batches[0].push_back(row);
  // Without the failing row, so that typed names are lent whole.
  batches.push_back({8, 0, 0, 3, 7, 5, 1});
  batches[1] = {8, 6, 0, 0, 3, 7};
  int typed_lent = 0;
  for (const bool typed : {false, true})
  for (const ColumnExpressionCase& entry : cases) {
    SCOPED_TRACE(std::string(entry.text) + (typed ? " (typed names)" : ""));
    auto bound = bind_expression(entry.text, entry.mode, "columns.X.derivation");
    ASSERT_TRUE(bound.has_value());
    ColumnExpressionRowReader reader(table);
    const PreparedExpression prepared(*bound, reader);
    const ColumnExpressionGatherer gatherer(table, typed);
    const bool truth = entry.mode == Predicate;
    for (const std::vector<std::uint64_t>& rows : batches) {
      std::optional<LargeVector<std::uint8_t>> unsure;
      std::vector<ColumnExpressionAnswer> column_answers(rows.size(), TruthValue::Missing);
      if (truth) {
        if (auto column = evaluate_truth_column(prepared, gatherer, rows)) {
          for (std::size_t position = 0; position < rows.size(); ++position) {
            column_answers[position] = column->values[position];
          }
          unsure = std::move(column->unsure);
        }
      } else if (auto column = evaluate_number_column(prepared, gatherer, rows)) {
        for (std::size_t position = 0; position < rows.size(); ++position) {
          column_answers[position] = column->values[position];
        }
        unsure = std::move(column->unsure);
      }
      ASSERT_EQ(unsure.has_value(), entry.column_path);
      for (std::size_t position = 0; position < rows.size(); ++position) {
        SCOPED_TRACE("row " + std::to_string(rows[position]));
        const ColumnExpressionAnswer expected =
            row_evaluator_answer(prepared, reader, rows[position], truth);
        const bool fails = std::holds_alternative<EvaluationFailure>(expected);
        if (!unsure) continue;
        EXPECT_EQ((*unsure)[position] != 0, fails) << describe_column_expression_answer(expected);
        if ((*unsure)[position] != 0) continue;
        const ColumnExpressionAnswer& answered = column_answers[position];
        EXPECT_EQ(answered.index(), expected.index())
            << describe_column_expression_answer(expected);
        if (const auto* number = std::get_if<NumericValue>(&answered);
            number != nullptr && std::holds_alternative<NumericValue>(expected)) {
          // Equal values of equal kinds; -0.0 keeps its sign.
          const NumericValue& want = std::get<NumericValue>(expected);
          ASSERT_EQ(number->index(), want.index()) << describe_column_expression_answer(expected);
          if (const auto* real = std::get_if<double>(number)) {
            EXPECT_EQ(std::signbit(*real), std::signbit(std::get<double>(want)));
          }
        }
        EXPECT_TRUE(answered == expected) << describe_column_expression_answer(expected);
      }
    }
    typed_lent += gatherer.lent;
  }
  EXPECT_GT(typed_lent, 10);  // the typed comparisons ran
}

// Gathering a buffer's cells reads what read_column_cell reads, for every
// variant, across a word boundary of the validity and with repeated rows.
TEST(ColumnExpressions, GatheredBufferCellsAreTheCellReads) {
  const CalendarDate day{2024, 2, 29};
  const std::vector<std::vector<OwnedCell>> columns = {
      {std::int64_t{4}, Missing{}, std::int64_t{-1}},
      {1.5, Missing{}, -0.0},
      {day, Missing{}, day},
      {std::string("x"), Missing{}, std::string("")},
      {std::int64_t{1}, 2.5, Missing{}},
      {Missing{}, Missing{}, Missing{}},
  };
  for (const std::vector<OwnedCell>& pattern : columns) {
    ColumnBuffer buffer;
    for (int copy = 0; copy < 30; ++copy) {
      for (const OwnedCell& cell : pattern) push_owned_cell(buffer, cell);
    }
    SCOPED_TRACE(static_cast<int>(buffer.variant()));
    const std::vector<std::uint64_t> rows = {0, 1, 2, 62, 63, 64, 65, 89, 64, 1, 0};
    std::vector<CellRef> cells(rows.size(), CellRef(Missing{}));
    gather_column_buffer_cells(buffer, rows, cells);
    for (std::size_t position = 0; position < rows.size(); ++position) {
      EXPECT_TRUE(cells[position] == read_column_cell(buffer, rows[position])) << rows[position];
    }
  }
}

}  // namespace
}  // namespace quelt
