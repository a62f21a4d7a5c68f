/*
 * Feeds lists of small in-memory tables to a row cut and compares the row ranges it gives with
 * those written in a case table. One cut is created for a case, tracks its tables in order and is
 * then consumed to give the chunks. Ranges are half-open and counted from the first row of the
 * first table; an empty optional means that the cut was abandoned.
 */
#include "core/dataset/columnar/grouping/cut_key_groups.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/dataset/row_cut.h"
#include "support/fake_run_ports.h"

namespace quelt {
namespace {

using testing::FakeRowSource;

// One key column; a table with fewer cells than rows cannot read the rest.
FakeRowSource key_rows(std::vector<OwnedCell> keys, std::uint64_t rows) {
  return FakeRowSource({{"K", ColumnType::Str}}, {std::move(keys)}, rows);
}
FakeRowSource key_rows(std::vector<OwnedCell> keys) {
  // Taken before the call below, because the order in which arguments are evaluated is not fixed
  // and the move may empty keys first.
  const std::uint64_t rows = keys.size();
  return key_rows(std::move(keys), rows);
}

std::optional<std::vector<RowRange>> cut_tables(const std::vector<FakeRowSource>& tables,
                                                std::uint64_t chunk_rows) {
  const std::uint64_t key_columns[] = {0};
  auto cut = new_row_cut(key_columns, chunk_rows);
  EXPECT_TRUE(cut.has_value());
  // One cut sees all the tables, so a key group can run on from one into the next; a cut for each
  // table would end it at the boundary.
  for (const FakeRowSource& table : tables) track_cut_key_groups(*cut, table);
  return cut_row_chunks(std::move(*cut));
}

OwnedCell key_text(const char* value) { return std::string(value); }

TEST(CutKeyGroups, ChunksNeverSplitAKeyGroup) {
  struct Case {
    const char* name;
    std::vector<FakeRowSource> tables;
    std::uint64_t chunk_rows;
    std::optional<std::vector<RowRange>> chunks;
  };
  // With chunks of 2, A B B B C closes after A, since the three B rows would make 4, and the B
  // group then stands alone as {1, 4}, over the size. An empty table between two B rows does not
  // end their group.
  const std::vector<Case> cases{
      {"groups fill chunks up to their size",
       {key_rows({key_text("A"), key_text("A"), key_text("B"), key_text("B"), key_text("C")})},
       2,
       std::vector<RowRange>{{0, 2}, {2, 4}, {4, 5}}},
      {"a group longer than a chunk is a chunk of its own",
       {key_rows({key_text("A"), key_text("B"), key_text("B"), key_text("B"), key_text("C")})},
       2,
       std::vector<RowRange>{{0, 1}, {1, 4}, {4, 5}}},
      {"a key met again after its group means the rows are not grouped",
       {key_rows({key_text("A"), key_text("B"), key_text("A")})},
       1,
       std::nullopt},
      {"both zeros are one key", {key_rows({0.0, -0.0, 1.0})}, 1, std::vector<RowRange>{{0, 2}, {2, 3}}},
      {"an int and a float of one value are two keys",
       {key_rows({std::int64_t{1}, 1.0})},
       1,
       std::vector<RowRange>{{0, 1}, {1, 2}}},
      {"missing keys group together", {key_rows({Missing{}, Missing{}, key_text("A")})}, 1,
       std::vector<RowRange>{{0, 2}, {2, 3}}},
      {"a group spans two tables, rows counted across them",
       {key_rows({key_text("A"), key_text("B")}), key_rows({}), key_rows({key_text("B"), key_text("C")})},
       1,
       std::vector<RowRange>{{0, 1}, {1, 3}, {3, 4}}},
      {"a key cell that cannot be read abandons the cut", {key_rows({key_text("A"), key_text("B")}, 3)}, 1,
       std::nullopt},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(cut_tables(entry.tables, entry.chunk_rows), entry.chunks) << entry.name;
  }
}

}  // namespace
}  // namespace quelt
