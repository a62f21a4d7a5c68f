/*
 * Feeds small tables of key cells to a KeyGroupCut and checks the row ranges it cuts them into, or
 * that it gives up with nullopt. Tables are held column by column; cut_tables builds one cut,
 * feeds it the tables in order as plain cells, as a column table or as the rows of a column table,
 * and then takes the chunks. Fixed cases state the ranges outright, while the random test takes
 * the cell-reading result as the reference for the other roads. State carries over from one feed
 * to the next, so the order of the tables matters.
 */
#include "core/dataset/columnar/grouping/cut_key_groups.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/column_table/column_table.h"
#include "core/dataset/columnar/buffers/column_table_rows.h"
#include "core/dataset/row_cut.h"
#include "support/fake_run_ports.h"

namespace quelt {
namespace {

using testing::FakeRowSource;

// The rows of one table fed to a cut: one cell per key column per row.
using KeyTable = std::vector<std::vector<OwnedCell>>;  // by column

// The first column stands for the whole table, so all columns must be equally long. A table
// without columns counts as zero rows.
std::uint64_t table_rows(const KeyTable& table) { return table.empty() ? 0 : table[0].size(); }

// The row count is passed apart from the cells, so a caller can announce more rows than there are
// cells to read.
FakeRowSource read_by_cells(const KeyTable& table, std::uint64_t rows) {
  std::vector<FieldDescriptor> fields;
  for (std::size_t column = 0; column < table.size(); ++column) {
    // The declared type is text even for columns of numbers or dates; the real kind shows in the
    // cells alone.
    fields.push_back({"K" + std::to_string(column), ColumnType::Str});
  }
  return FakeRowSource(std::move(fields), table, rows);
}

// A typed column of the kind of its first present cell (text when none).
ColumnTable typed_table(const KeyTable& table) {
  std::vector<ColumnField> fields;
  std::vector<SharedColumn> columns;
  for (std::size_t column = 0; column < table.size(); ++column) {
    // Leading missing cells are passed over until a present one decides: {Missing, 1} becomes Int,
    // while {Missing, Missing} stays Str. A text cell matches none of the three tests and ends the
    // loop with Str.
    ColumnKind kind = ColumnKind::Str;
    for (const OwnedCell& cell : table[column]) {
      if (std::holds_alternative<std::int64_t>(cell)) kind = ColumnKind::Int;
      if (std::holds_alternative<double>(cell)) kind = ColumnKind::Float;
      if (std::holds_alternative<CalendarDate>(cell)) kind = ColumnKind::Date;
      if (!std::holds_alternative<Missing>(cell)) break;
    }
    TableColumn typed = new_table_column(kind);
    // A cell of another kind than the column's would fail here, so a case that mixes an int and a
    // float key has to put them in separate tables.
    for (const OwnedCell& cell : table[column]) EXPECT_TRUE(push_table_cell(typed, borrow_cell(cell)));
    fields.push_back({"K" + std::to_string(column), kind});
    columns.push_back(std::make_shared<const TableColumn>(std::move(typed)));
  }
  auto built = new_column_table(std::move(fields), std::move(columns), table_rows(table));
  EXPECT_TRUE(built.has_value());
  return std::move(*built);
}

// How a table reaches the cut. The numeric values, 0 to 2 in this order, appear in the failure
// messages.
enum class Road { Cells, Typed, TypedRows };

// Feeds table i by roads[i % roads.size()], so roads must not be empty; {Typed, Cells} over three
// tables gives Typed, Cells, Typed.
std::optional<std::vector<RowRange>> cut_tables(const std::vector<KeyTable>& tables,
                                                std::uint64_t chunk_rows,
                                                const std::vector<Road>& roads) {
  std::vector<std::uint64_t> key_columns;
  // Every column is a key column, counted from the first table, so later tables need the same
  // number of columns. The emptiness test comes first because tables[0] does not exist without
  // tables.
  for (std::size_t column = 0; !tables.empty() && column < tables[0].size(); ++column) {
    key_columns.push_back(column);
  }
  auto row_cut = new_row_cut(key_columns, chunk_rows);
  EXPECT_TRUE(row_cut.has_value());
  KeyGroupCut cut(std::move(*row_cut));
  // Tables fed as rows outlive the cut.
  std::vector<std::unique_ptr<ColumnTable>> kept;
  for (std::size_t index = 0; index < tables.size(); ++index) {
    switch (roads[index % roads.size()]) {
      case Road::Cells:
        cut.feed(read_by_cells(tables[index], table_rows(tables[index])));
        break;
      case Road::Typed:
        cut.feed(typed_table(tables[index]));  // the table goes away at once
        break;
      case Road::TypedRows:
        // Held by pointer, a table stays at its address when the vector grows, so no table already
        // fed is moved.
        kept.push_back(std::make_unique<ColumnTable>(typed_table(tables[index])));
        cut.feed(ColumnTableRows(*kept.back()));
        break;
    }
  }
  return std::move(cut).chunks();
}

OwnedCell key_text(const char* value) { return std::string(value); }

// one_key({}) is still a table of one key column, with no rows in it.
KeyTable one_key(std::vector<OwnedCell> cells) { return {std::move(cells)}; }

TEST(CutKeyGroups, ChunksNeverSplitAKeyGroup) {
  struct Case {
    const char* name;
    std::vector<KeyTable> tables;
    // A target rather than a limit: a longer group stays whole.
    std::uint64_t chunk_rows;
    // Half-open ranges, numbered over all tables of the case; nullopt when the cut must give up.
    std::optional<std::vector<RowRange>> chunks;
  };
  // With size 2, the rows A B B B C cut at 1, since A and the three Bs would make 4 rows, and at
  // 4, where B's group ends. While keys rise, no earlier key can come back; once one falls it can,
  // so keys return here from both before and after the break.
  const std::vector<Case> cases{
      {"groups fill chunks up to their size",
       {one_key({key_text("A"), key_text("A"), key_text("B"), key_text("B"), key_text("C")})},
       2,
       std::vector<RowRange>{{0, 2}, {2, 4}, {4, 5}}},
      {"a group longer than a chunk is a chunk of its own",
       {one_key({key_text("A"), key_text("B"), key_text("B"), key_text("B"), key_text("C")})},
       2,
       std::vector<RowRange>{{0, 1}, {1, 4}, {4, 5}}},
      {"a key met again after its group means the rows are not grouped",
       {one_key({key_text("A"), key_text("B"), key_text("A")})},
       1,
       std::nullopt},
      {"groups out of order are still groups",
       {one_key({key_text("C"), key_text("C"), key_text("A"), key_text("B")})},
       2,
       std::vector<RowRange>{{0, 2}, {2, 4}}},
      {"a key met again after the order broke",
       {one_key({key_text("B"), key_text("C"), key_text("A"), key_text("C")})},
       2,
       std::nullopt},
      {"a key met again before the order broke",
       {one_key({key_text("A"), key_text("C"), key_text("B"), key_text("A")})},
       2,
       std::nullopt},
      {"both zeros are one key", {one_key({0.0, -0.0, 1.0})}, 1, std::vector<RowRange>{{0, 2}, {2, 3}}},
      {"an int and a float of one value are two keys",
       {one_key({std::int64_t{1}}), one_key({1.0})},
       1,
       std::vector<RowRange>{{0, 1}, {1, 2}}},
      {"missing keys group together, whatever their column",
       {one_key({Missing{}, Missing{}}), one_key({Missing{}, std::int64_t{1}}), one_key({key_text("A")})},
       1,
       std::vector<RowRange>{{0, 3}, {3, 4}, {4, 5}}},
      {"missing keys met again after a present one",
       {one_key({Missing{}, key_text("A")}), one_key({Missing{}})},
       1,
       std::nullopt},
      {"a group spans two tables, rows counted across them",
       {one_key({key_text("A"), key_text("B")}), one_key({}), one_key({key_text("B"), key_text("C")})},
       1,
       std::vector<RowRange>{{0, 1}, {1, 3}, {3, 4}}},
      // The chunk size is reached within the group B, which begins in the
      // first table: the chunk ends before it, and B's chunk runs on into
      // the second table.
      {"a group over a table boundary where a chunk fills",
       {one_key({key_text("A"), key_text("A"), key_text("B")}),
        one_key({key_text("B"), key_text("B"), key_text("C")})},
       3,
       std::vector<RowRange>{{0, 2}, {2, 5}, {5, 6}}},
      {"the order breaks at a table boundary",
       {one_key({key_text("B"), key_text("C")}), one_key({key_text("A"), key_text("A")}),
        one_key({key_text("D")})},
       2,
       std::vector<RowRange>{{0, 2}, {2, 4}, {4, 5}}},
      {"two key columns order lexicographically",
       {{{key_text("A"), key_text("A"), key_text("B")}, {std::int64_t{2}, std::int64_t{1}, std::int64_t{1}}},
        {{key_text("A")}, {std::int64_t{2}}}},
       1,
       std::nullopt},
      {"dates are keys",
       {one_key({CalendarDate{2020, 1, 2}, CalendarDate{2020, 1, 2}, CalendarDate{2019, 5, 1}})},
       1,
       std::vector<RowRange>{{0, 2}, {2, 3}}},
  };
  // The mixed list makes a group that spans two tables begin in a typed table and go on in cells.
  // With a single table it is the same as Typed alone.
  const std::vector<std::vector<Road>> roads{
      {Road::Cells}, {Road::Typed}, {Road::TypedRows}, {Road::Typed, Road::Cells}};
  for (const Case& entry : cases) {
    for (const std::vector<Road>& road : roads) {
      // The list's size is printed too, because {Typed} and {Typed, Cells} begin with the same
      // road.
      EXPECT_EQ(cut_tables(entry.tables, entry.chunk_rows, road), entry.chunks)
          << entry.name << " (road " << static_cast<int>(road[0]) << ", " << road.size() << ")";
    }
  }
}

TEST(CutKeyGroups, AKeyCellThatCannotBeReadAbandonsTheCut) {
  const std::uint64_t key_columns[] = {0};
  // The unreadable cell comes once in the first table fed and once after a table that was read in
  // full.
  for (const bool typed_first : {false, true}) {
    auto row_cut = new_row_cut(key_columns, 1);
    ASSERT_TRUE(row_cut.has_value());
    KeyGroupCut cut(std::move(*row_cut));
    if (typed_first) cut.feed(typed_table(one_key({key_text("A")})));
    // Three rows, two cells.
    cut.feed(read_by_cells(one_key({key_text("B"), key_text("C")}), 3));
    // A, B and C all differ, so no key returns; it is the third row, which has no cell, that leads
    // to nullopt.
    EXPECT_EQ(std::move(cut).chunks(), std::nullopt) << typed_first;
  }
  // A key column the table does not have.
  const std::uint64_t past[] = {1};
  // The cut is made before any table is known, so column 1 is accepted here and found absent at
  // the feed.
  auto row_cut = new_row_cut(past, 1);
  ASSERT_TRUE(row_cut.has_value());
  KeyGroupCut cut(std::move(*row_cut));
  cut.feed(typed_table(one_key({key_text("A")})));
  EXPECT_EQ(std::move(cut).chunks(), std::nullopt);
}

// Rows of two key columns (a text and a float with both zeros, missing
// cells among them) in key order, grouped out of order, or not grouped,
// cut into tables at random places: the typed roads cut as the cell by
// cell road does, also when the roads change from table to table.
TEST(CutKeyGroups, EveryRoadCutsAsTheCellReadingRoad) {
  // The fixed seed repeats the same draws on every run, so a failing trial can be run again.
  std::mt19937 random(20261219);
  // Listed in ascending order, a prefix before the longer text; the in-order trials depend on it.
  const std::vector<OwnedCell> texts{Missing{}, key_text(""), key_text("A"), key_text("AB"), key_text("B")};
  // In the order of their bits, as the cut orders floats.
  const std::vector<OwnedCell> floats{Missing{}, -0.0, 0.0, 2.0, -1.5};
  for (int trial = 0; trial < 200; ++trial) {
    // Groups of 1 to 4 rows over keys drawn from the cells above.
    std::vector<std::pair<std::size_t, std::size_t>> keys;
    for (std::size_t t = 0; t < texts.size(); ++t) {
      for (std::size_t f = 0; f < floats.size(); ++f) keys.emplace_back(t, f);
    }
    const int shape = trial % 3;  // 0 in order, 1 grouped out of order, 2 not grouped
    // The two zeros are one key but two entries here. A shuffle can part them, so a trial of shape
    // 1 may also end in nullopt.
    if (shape != 0) std::shuffle(keys.begin(), keys.end(), random);
    // Keeps at least one key, and a prefix of the list, so unshuffled keys stay in order.
    keys.resize(1 + random() % keys.size());
    std::vector<std::pair<std::size_t, std::size_t>> rows;
    for (const auto& key : keys) rows.insert(rows.end(), 1 + random() % 4, key);
    // This usually breaks a group, as A A B B becomes B A A B, but A B C becomes B A C and is
    // still grouped.
    if (shape == 2 && rows.size() > 2) std::swap(rows.front(), rows[rows.size() / 2]);
    std::vector<KeyTable> tables;
    for (std::size_t row = 0; row < rows.size();) {
      // A draw of 0 adds an empty table and leaves row where it is; the loop goes on until the
      // rows are used up.
      const std::size_t take = std::min<std::size_t>(rows.size() - row, random() % 7);
      // Both columns exist even in an empty table, since cut_tables counts the key columns on the
      // first one. A float column with no present cell is typed as text, so a column's kind can
      // change between tables.
      KeyTable table(2);
      for (std::size_t k = row; k < row + take; ++k) {
        table[0].push_back(texts[rows[k].first]);
        table[1].push_back(floats[rows[k].second]);
      }
      tables.push_back(std::move(table));
      row += take;
    }
    // Sizes 0 to 5; cut_tables expects a size of 0 to be accepted as well.
    const std::uint64_t chunk_rows = random() % 6;
    // This may be nullopt, and then the other roads must give up too.
    const auto expected = cut_tables(tables, chunk_rows, {Road::Cells});
    for (const std::vector<Road>& road :
         {std::vector<Road>{Road::Typed}, {Road::TypedRows}, {Road::Typed, Road::Typed, Road::Cells}}) {
      ASSERT_EQ(cut_tables(tables, chunk_rows, road), expected)
          << "trial " << trial << " road " << static_cast<int>(road[0]) << ", " << road.size();
    }
  }
}

}  // namespace
}  // namespace quelt
