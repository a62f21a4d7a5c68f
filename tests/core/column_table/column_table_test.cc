/*
 * Exercises column tables from construction through reading, releasing, slicing and finishing.
 * Most tests start from sample_table and compare cells as owned values, while pointer comparisons
 * on the columns show whether storage was shared or rebuilt. Released or absent columns come back
 * through a ReleasedColumnSource, and a counting source shows when that happens. Error tests often
 * break several rules at once, so the error they expect also fixes the order of the checks.
 */
#include "core/column_table/column_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "core/column_table/column_table_build.h"
#include "core/large_blocks.h"

namespace quelt {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Gives a braced list the type OwnedCell needs for comparison. Its parentheses also keep the
// commas inside the list from splitting the arguments of the EXPECT macros.
std::vector<OwnedCell> row(std::initializer_list<OwnedCell> cells) { return cells; }

// One column of each kind, with an ordinary row, an all-missing row and a row of edge values whose
// empty string must stay distinct from a missing one. Each call builds its own columns, so two
// sample tables are equal in content but share no storage.
ColumnTable sample_table() {
  const std::vector<std::vector<OwnedCell>> rows = {
      row({std::string("a"), std::int64_t{1}, 1.5, CalendarDate{2020, 1, 2},
           DateTime{{2020, 1, 2}, 3, 4, 5}}),
      row({Missing{}, Missing{}, Missing{}, Missing{}, Missing{}}),
      row({std::string(""), std::int64_t{-3}, -0.25, CalendarDate{1, 1, 1},
           DateTime{{9999, 12, 31}, 23, 59, 59}}),
  };
  auto table = build_column_table({{"S", ColumnKind::Str},
                                   {"I", ColumnKind::Int},
                                   {"F", ColumnKind::Float},
                                   {"D", ColumnKind::Date},
                                   {"T", ColumnKind::DateTime}},
                                  rows);
  // An ASSERT macro can't be used here, because it returns without a value and this function must
  // return a table.
  EXPECT_TRUE(table.has_value());
  return std::move(*table);
}

// Asking for columns() restores whatever the table has released, so this helper can't be used
// where a test needs a column to stay released. Such tests call read_table_cell directly.
std::vector<OwnedCell> table_row(const ColumnTable& table, std::uint64_t row_index) {
  std::vector<OwnedCell> cells;
  for (std::uint64_t column = 0; column < table.columns().size(); ++column) {
    auto cell = read_table_cell(table, row_index, column);
    EXPECT_TRUE(cell.has_value());
    cells.push_back(own_cell(*cell));
  }
  return cells;
}

TEST(ColumnTable, ReadsEveryKindBack) {
  const ColumnTable table = sample_table();
  ASSERT_EQ(table.rows(), 3u);
  EXPECT_EQ(table_row(table, 0), row({std::string("a"), std::int64_t{1}, 1.5,
                                      CalendarDate{2020, 1, 2}, DateTime{{2020, 1, 2}, 3, 4, 5}}));
  EXPECT_EQ(table_row(table, 1), row({Missing{}, Missing{}, Missing{}, Missing{}, Missing{}}));
  EXPECT_EQ(table_row(table, 2),
            row({std::string(""), std::int64_t{-3}, -0.25, CalendarDate{1, 1, 1},
                 DateTime{{9999, 12, 31}, 23, 59, 59}}));
  // Row 3 and column 5 are the first positions past the end of the 3 by 5 table. The error repeats
  // the position that was asked for.
  EXPECT_EQ(read_table_cell(table, 3, 0).error(), (OutOfBounds{3, 0}));
  EXPECT_EQ(read_table_cell(table, 0, 5).error(), (OutOfBounds{0, 5}));

  // A table may have rows but no columns. Its row count still holds, yet no cell can be read, not
  // even at row 0.
  auto empty = new_column_table({}, {}, 4);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(read_table_cell(*empty, 4, 0).error(), (OutOfBounds{4, 0}));
  EXPECT_EQ(read_table_cell(*empty, 0, 0).error(), (OutOfBounds{0, 0}));
}

// Gives back the table it was made from, counting how often it is asked.
class CountingColumnSource final : public ReleasedColumnSource {
 public:
  explicit CountingColumnSource(ColumnTable original) : original_(std::move(original)) {}
  // Hands back the full set of columns, not just the missing ones. The method is const and the
  // counter mutable because tables hold the source through a pointer to const.
  std::vector<SharedColumn> restore_columns() const override {
    ++restores;
    return original_.columns();
  }
  mutable int restores = 0;

 private:
  ColumnTable original_;
};

TEST(ColumnTable, ReleasedColumnsFreeTheirStorageAndComeBackOnTheirFirstRead) {
  const ColumnTable original = sample_table();
  const auto source = std::make_shared<const CountingColumnSource>(sample_table());
  // True means kept, so columns 1 and 3, the integers and the dates, are released.
  const std::vector<bool> kept = {true, false, true, false, true};
  ColumnTable released = release_table_columns(original, kept, source);
  EXPECT_EQ(released.released_columns(), 2u);
  EXPECT_EQ(released.fields(), original.fields());
  // Kept columns are shared, and reading them restores nothing.
  EXPECT_EQ(&released.column(0), &original.column(0));
  // The released table is read cell by cell here, since table_row would restore its columns and
  // spoil the zero count checked next.
  EXPECT_EQ(table_row(original, 0)[0], own_cell(*read_table_cell(released, 0, 0)));
  EXPECT_EQ(source->restores, 0);

  // The first read of a released column restores them all, once.
  EXPECT_EQ(own_cell(*read_table_cell(released, 2, 1)), OwnedCell{std::int64_t{-3}});
  // Only column 1 was read, but column 3 came back with it.
  EXPECT_EQ(released.released_columns(), 0u);
  for (std::uint64_t r = 0; r < original.rows(); ++r) {
    EXPECT_EQ(table_row(released, r), table_row(original, r)) << r;
  }
  EXPECT_EQ(source->restores, 1);

  // Handing out every column restores the released ones first.
  const ColumnTable copied = release_table_columns(original, kept, source);
  ASSERT_EQ(copied.columns().size(), 5u);
  for (const SharedColumn& column : copied.columns()) EXPECT_NE(column, nullptr);
  // The counter runs on from the first table's restore. The second table adds just one, although
  // its columns are asked for twice.
  EXPECT_EQ(source->restores, 2);
}

// A column is taken only from its one holder: a table sharing it with a copy
// or a released table keeps it. Taken, its storage leaves with it, and the
// table reads it again from the source, whatever it held before.
TEST(ColumnTable, OnlyAColumnsSoleHolderGivesItsStorageAway) {
  const auto source = std::make_shared<const CountingColumnSource>(sample_table());
  ColumnTable table = sample_table();
  {
    // The copy is a second holder of column 0, so the take is refused. The block ends its life,
    // which makes the table the sole holder again for the take below.
    const ColumnTable sharing = table;
    EXPECT_FALSE(take_sole_column(table, 0, source).has_value());
  }
  EXPECT_FALSE(take_sole_column(table, 5, source).has_value());
  // Owned copies of the cells, made before the take, so they neither hold the column nor change
  // when its storage leaves.
  const std::vector<OwnedCell> first_row = table_row(table, 0);
  const std::optional<TableColumn> taken = take_sole_column(table, 0, source);
  ASSERT_TRUE(taken.has_value());
  ASSERT_EQ(taken->kind(), ColumnKind::Str);
  EXPECT_EQ(taken->size(), 3u);
  EXPECT_EQ(text_cell_at(taken->text(), 0), std::optional<std::string_view>("a"));
  EXPECT_EQ(table.released_columns(), 1u);
  EXPECT_FALSE(take_sole_column(table, 0, source).has_value());
  // Column 0 now comes from the source's own sample table, which has the same content in different
  // storage.
  EXPECT_EQ(table_row(table, 0), first_row);
  EXPECT_EQ(source->restores, 1);
}

// A table built without some columns behaves as one whose columns were
// released: the absent ones come back from the source on their first read;
// the columns present are checked as new_column_table checks them.
TEST(ColumnTable, ATableBuiltWithoutSomeColumnsRestoresThemOnTheirFirstRead) {
  const ColumnTable original = sample_table();
  const auto source = std::make_shared<const CountingColumnSource>(sample_table());
  std::vector<SharedColumn> columns = original.columns();
  // A null pointer marks a column as absent. The field list stays complete, so the kinds of absent
  // columns are still known.
  columns[1] = nullptr;
  columns[3] = nullptr;
  auto partial = new_released_column_table(original.fields(), columns, original.rows(), source);
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->released_columns(), 2u);
  EXPECT_EQ(&partial->column(0), &original.column(0));
  EXPECT_EQ(source->restores, 0);
  for (std::uint64_t r = 0; r < original.rows(); ++r) {
    EXPECT_EQ(table_row(*partial, r), table_row(original, r)) << r;
  }
  EXPECT_EQ(source->restores, 1);
  EXPECT_EQ(partial->released_columns(), 0u);

  // Nothing absent: no source is kept, and nothing is ever restored.
  auto whole = new_released_column_table(original.fields(), original.columns(), 3, source);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->released_columns(), 0u);

  // An empty column can't serve a table of 3 rows, so column 0 is rejected. Columns 1 and 3 are
  // still null and raise no error of their own.
  columns[0] = std::make_shared<const TableColumn>(new_table_column(ColumnKind::Str));
  EXPECT_EQ(new_released_column_table(original.fields(), columns, 3, source).error(),
            ColumnTableError(column_table_error::InvalidColumn{0}));
  // Four columns now face five fields. That mismatch is reported ahead of column 0, which is still
  // the wrong length.
  columns.pop_back();
  EXPECT_EQ(new_released_column_table(original.fields(), columns, 3, source).error(),
            ColumnTableError(column_table_error::InvalidTable{}));
}

TEST(ColumnTable, BudgetsComeBeforeShapeAndNoCellIsRead) {
  using column_table_error::Limit;
  // One field over the limit of 1,024. Passing no columns is a shape error too, but the budget
  // error wins.
  std::vector<ColumnField> many(1'025, ColumnField{"C", ColumnKind::Int});
  EXPECT_EQ(new_column_table(many, {}, 0).error(),
            ColumnTableError(Limit{{"columns", 1'024, 1'025}}));
  EXPECT_EQ(build_column_table(many, {}).error(),
            ColumnTableError(Limit{{"columns", 1'024, 1'025}}));
  EXPECT_EQ(new_column_table({{"C", ColumnKind::Int}}, {}, 10'000'001).error(),
            ColumnTableError(Limit{{"table_rows", 10'000'000, 10'000'001}}));
  // Both the 1,024 columns and the 625,001 rows are within their own limits, but their product is
  // 640,001,024 cells. With 625,000 rows it would be exactly the 640,000,000 allowed.
  std::vector<ColumnField> wide(1'024, ColumnField{"C", ColumnKind::Int});
  EXPECT_EQ(new_column_table(wide, {}, 625'001).error(),
            ColumnTableError(Limit{{"table_cells", 640'000'000, 640'001'024}}));
}

TEST(ColumnTable, ShapeErrors) {
  using column_table_error::InvalidColumn;
  using column_table_error::InvalidTable;
  const auto ints = [](std::size_t count) {
    TableColumn column(ColumnKind::Int);
    for (std::size_t i = 0; i < count; ++i) push_wide_cell(column.ints(), std::int64_t(i));
    return std::make_shared<const TableColumn>(std::move(column));
  };
  EXPECT_EQ(new_column_table({{"A", ColumnKind::Int}}, {}, 0).error(),
            ColumnTableError(InvalidTable{}));
  // Column 1 has 3 entries for 2 rows, and the error carries its position. A column of the right
  // length but the wrong kind, as in the next check, gives the same error.
  EXPECT_EQ(
      new_column_table({{"A", ColumnKind::Int}, {"B", ColumnKind::Int}}, {ints(2), ints(3)}, 2)
          .error(),
      ColumnTableError(InvalidColumn{1}));
  EXPECT_EQ(new_column_table({{"A", ColumnKind::Float}}, {ints(2)}, 2).error(),
            ColumnTableError(InvalidColumn{0}));
  // Without columns there are no cells to count, so the largest permitted row count is accepted.
  EXPECT_TRUE(new_column_table({}, {}, 10'000'000).has_value());
}

TEST(ColumnTable, NonFiniteFloatsBecomeMissingAndOtherColumnsAreShared) {
  FloatValues floats;
  for (const double value : {kNaN, kInf, 1.5, -kInf}) push_float_cell(floats, value);
  push_float_cell(floats, std::nullopt);
  const auto text = std::make_shared<const TableColumn>(Text());
  TableColumn texts(ColumnKind::Str);
  for (int i = 0; i < 5; ++i) push_text_cell(texts.text(), "t");
  const auto shared_text = std::make_shared<const TableColumn>(std::move(texts));
  const auto float_column = std::make_shared<const TableColumn>(std::move(floats));
  auto table = new_column_table({{"F", ColumnKind::Float}, {"S", ColumnKind::Str}},
                                {float_column, shared_text}, 5);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->columns()[1], shared_text);
  // A column with non-finite values is replaced by a new one, because the column handed in is
  // const and may have other holders.
  EXPECT_NE(table->columns()[0], float_column);
  const FloatValues& admitted = table->column(0).floats();
  // Replaced entries hold 0.0 in the value array, just like the entry pushed as missing. Only the
  // validity tells them from a real zero, so entry 2 alone is present.
  EXPECT_EQ(admitted.values, (LargeVector<double>{0.0, 0.0, 1.5, 0.0, 0.0}));
  for (std::uint64_t entry = 0; entry < 5; ++entry) {
    EXPECT_EQ(is_present(admitted.validity, entry), entry == 2) << entry;
  }

  // A finite column is kept as it was handed in.
  FloatValues finite;
  push_float_cell(finite, 2.0);
  const auto finite_column = std::make_shared<const TableColumn>(std::move(finite));
  auto kept = new_column_table({{"F", ColumnKind::Float}}, {finite_column}, 1);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->columns()[0], finite_column);
}

TEST(ColumnTableBuild, CellsOfAnotherKindAreStoredAsMissing) {
  // Nothing is converted: even 2.0 becomes missing in an integer column. The mismatch doesn't make
  // the build fail.
  auto table =
      build_column_table({{"S", ColumnKind::Str}, {"I", ColumnKind::Int}},
                         std::vector{row({std::int64_t{5}, true}), row({std::string("x"), 2.0})});
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table_row(*table, 0), row({Missing{}, Missing{}}));
  EXPECT_EQ(table_row(*table, 1), row({std::string("x"), Missing{}}));
}

TEST(ColumnTableBuild, SlicesCopyTheirRows) {
  const ColumnTable table = sample_table();
  // The end row is excluded, so 1 to 3 copies rows 1 and 2.
  auto middle = slice_column_table(table, 1, 3);
  ASSERT_TRUE(middle.has_value());
  EXPECT_EQ(middle->fields(), table.fields());
  ASSERT_EQ(middle->rows(), 2u);
  EXPECT_EQ(table_row(*middle, 0), table_row(table, 1));
  EXPECT_EQ(table_row(*middle, 1), table_row(table, 2));

  // A start after the end gives an empty table with the same fields, whereas an end past the last
  // row is an error.
  auto backwards = slice_column_table(table, 2, 1);
  ASSERT_TRUE(backwards.has_value());
  EXPECT_EQ(backwards->rows(), 0u);
  EXPECT_EQ(backwards->fields(), table.fields());
  EXPECT_EQ(slice_column_table(table, 0, 4).error(),
            ColumnTableError(column_table_error::InvalidTable{}));
}

TEST(ColumnTableBuild, ChosenAndAppendedColumnsAreShared) {
  const ColumnTable table = sample_table();
  // Each position picks the source column for the field at the same place: X takes column 2 and Y
  // takes column 0. Names may change, but the storage is shared.
  const std::uint64_t positions[] = {2, 0};
  auto chosen = column_table_from_column_results(
      table, {{"X", ColumnKind::Float}, {"Y", ColumnKind::Str}}, positions);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->columns()[0], table.columns()[2]);
  EXPECT_EQ(chosen->columns()[1], table.columns()[0]);
  const std::uint64_t past_end[] = {5};
  EXPECT_EQ(column_table_from_column_results(table, {{"X", ColumnKind::Str}}, past_end).error(),
            ColumnTableError(column_table_error::InvalidTable{}));

  TableColumn ordinal(ColumnKind::Int);
  for (std::int64_t i = 1; i <= 3; ++i) push_wide_cell(ordinal.ints(), i);
  std::vector<ColumnField> extended = table.fields();
  extended.push_back({"ROW", ColumnKind::Int});
  auto appended = append_table_column(table, extended, ordinal);
  ASSERT_TRUE(appended.has_value());
  EXPECT_EQ(appended->columns().size(), 6u);
  EXPECT_EQ(appended->columns()[0], table.columns()[0]);
  EXPECT_EQ(own_cell(*read_table_cell(*appended, 2, 5)), OwnedCell(std::int64_t{3}));
  // The data is still an integer column, so declaring it as text makes the appended column, at
  // position 5, invalid.
  extended.back().kind = ColumnKind::Str;
  EXPECT_EQ(append_table_column(table, extended, ordinal).error(),
            ColumnTableError(column_table_error::InvalidColumn{5}));
}

TEST(ColumnTableBuild, EmptyStringPolicy) {
  auto table = build_column_table(
      {{"S", ColumnKind::Str}, {"I", ColumnKind::Int}},
      std::vector{row({std::string(""), std::int64_t{1}}), row({std::string("a"), Missing{}}),
                  row({Missing{}, std::int64_t{2}})});
  ASSERT_TRUE(table.has_value());

  // The result has two layers: the outer one says whether the call succeeded, the inner one is
  // empty when the table needs no change and can be used as it is.
  auto kept = apply_empty_string_policy(*table, EmptyStringPolicy::Present);
  ASSERT_TRUE(kept.has_value());
  EXPECT_FALSE(kept->has_value());

  auto changed = apply_empty_string_policy(*table, EmptyStringPolicy::Missing);
  ASSERT_TRUE(changed.has_value() && changed->has_value());
  const ColumnTable& result = **changed;
  // Only the text column is rebuilt; the integer column is shared with the input table.
  EXPECT_EQ(result.columns()[1], table->columns()[1]);
  EXPECT_EQ(own_cell(*read_table_cell(result, 0, 0)), OwnedCell(Missing{}));
  EXPECT_EQ(own_cell(*read_table_cell(result, 1, 0)), OwnedCell(std::string("a")));
  EXPECT_EQ(own_cell(*read_table_cell(result, 2, 0)), OwnedCell(Missing{}));

  // No present empty text: nothing to change.
  auto again = apply_empty_string_policy(result, EmptyStringPolicy::Missing);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value());
}

// A text column whose offsets claim `bytes` bytes, without holding them: the
// size checks read the offsets alone.
TableColumn text_claiming(std::uint64_t bytes) {
  Text text;
  // The offsets already start with 0, so this adds a single entry running from 0 to bytes. The
  // text itself stays empty, so the cell must not be read.
  text.offsets.push_back(bytes);
  push_presence_bit(text.validity, true);
  return TableColumn(std::move(text));
}

TEST(ColumnTableBuild, FinishRowTable) {
  using column_table_error::InvalidTable;
  using column_table_error::Representation;
  const auto builder = [](std::vector<ColumnField> fields, std::vector<TableColumn> columns,
                          std::uint64_t appended, std::uint64_t declared) {
    return RowTableBuilder{std::move(fields), std::move(columns), appended, declared};
  };
  // The builder takes the appended count before the declared one, while the error lists the
  // declared 2 first and the appended 1 second.
  EXPECT_EQ(finish_row_table(builder({{"S", ColumnKind::Str}}, {text_claiming(1)}, 1, 2)).error(),
            FinishRowTableError(DeclaredRowsMismatch{2, 1}));
  // The row count is checked before the text sizes and the names.
  EXPECT_EQ(finish_row_table(builder({{"S", ColumnKind::Str}, {"S", ColumnKind::Str}},
                                     {text_claiming(kTextColumnByteLimit), text_claiming(1)}, 1, 1))
                .error(),
            FinishRowTableError(ColumnTableError(Representation{})));
  // The byte limit applies to the text columns together, and reaching it exactly is allowed. One
  // byte fewer than in the check above therefore gets past the size check, and the repeated name S
  // is reported instead.
  EXPECT_EQ(
      finish_row_table(builder({{"S", ColumnKind::Str}, {"S", ColumnKind::Str}},
                               {text_claiming(kTextColumnByteLimit - 1), text_claiming(1)}, 1, 1))
          .error(),
      FinishRowTableError(ColumnTableError(InvalidTable{})));
  EXPECT_EQ(finish_row_table(builder({{"", ColumnKind::Str}}, {text_claiming(1)}, 1, 1)).error(),
            FinishRowTableError(ColumnTableError(InvalidTable{})));

  TableColumn values(ColumnKind::Int);
  push_wide_cell(values.ints(), 4);
  auto finished = finish_row_table(builder({{"N", ColumnKind::Int}}, {values}, 1, 1));
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(own_cell(*read_table_cell(*finished, 0, 0)), OwnedCell(std::int64_t{4}));
}

TEST(ColumnTableBuild, UniqueColumnNames) {
  const std::vector<ColumnField> fields = {{"A", ColumnKind::Str},
                                           {"a", ColumnKind::Str},
                                           {"B", ColumnKind::Int},
                                           {"A", ColumnKind::Int}};
  using column_name_error::DuplicateName;
  using column_name_error::EmptyName;
  // Entry 3 repeats the name of entry 0, and its different kind doesn't matter. Entry 1 isn't a
  // repeat, because names are compared with case. The first three entries alone are therefore
  // unique.
  EXPECT_EQ(check_unique_column_names(fields), ColumnNameError(DuplicateName{3}));
  EXPECT_EQ(check_unique_column_names(std::span(fields).first(3)), std::nullopt);
  EXPECT_EQ(check_unique_column_names({}), std::nullopt);
  const std::vector<ColumnField> empty_name = {{"A", ColumnKind::Str}, {"", ColumnKind::Str}};
  EXPECT_EQ(check_unique_column_names(empty_name), ColumnNameError(EmptyName{1}));
  // The first failing entry decides: an empty first name before a repeat.
  const std::vector<ColumnField> empty_first = {
      {"", ColumnKind::Str}, {"B", ColumnKind::Str}, {"B", ColumnKind::Str}};
  EXPECT_EQ(check_unique_column_names(empty_first), ColumnNameError(EmptyName{0}));
}

}  // namespace
}  // namespace quelt
