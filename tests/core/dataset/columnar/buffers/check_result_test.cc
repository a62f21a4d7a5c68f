#include "core/dataset/columnar/buffers/check_result.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/dataset/columnar/execution/column_check_run.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "support/check_results_json.h"

namespace quelt {
namespace {

// A frame whose columns hold the given cells, every cell completed.
Frame failing_key_frame(const std::vector<std::vector<OwnedCell>>& columns) {
  Frame frame = new_frame_builder(columns.size());
  const std::uint64_t rows = columns.empty() ? 0 : columns.front().size();
  const std::vector<RowOrigin> origins(rows);
  append_builder_rows(frame, 0, origins, {});
  std::vector<std::uint64_t> all(rows);
  for (std::uint64_t row = 0; row < rows; ++row) all[row] = row;
  for (std::size_t column = 0; column < columns.size(); ++column) {
    ColumnBuffer buffer;
    for (const OwnedCell& cell : columns[column]) push_owned_cell(buffer, cell);
    store_column_rows(frame, all, column, std::move(buffer));
  }
  return frame;
}

// The keys of failing rows read from every kind of key column (typed with
// gaps, text, mixed kinds, missing throughout), one key column or several,
// each row's cells kept with its own row.
TEST(FailingKeys, CollectedKeysHoldEachRowsCellsInKeyOrder) {
  const OwnedCell gap = Missing{};
  const Frame frame = failing_key_frame({
      {std::int64_t{10}, gap, std::int64_t{INT64_MAX}, std::int64_t{INT64_MIN}},
      {1.5, 2.5, gap, -0.0},
      {std::string("a"), std::string("long enough to leave the small buffer"), gap, std::string()},
      {std::int64_t{1}, std::string("x"), gap, 2.0},
      {gap, gap, gap, gap},
  });
  struct Case {
    const char* name;
    std::vector<std::uint64_t> keys;
    std::vector<std::uint64_t> rows;
    const char* expected;
  };
  const Case cases[] = {
      {"no failing row", {0, 1}, {}, "[]"},
      {"no key column", {}, {1, 3}, R"([{"key":[],"row":1},{"key":[],"row":3}])"},
      {"one row", {0}, {2}, R"([{"key":[9223372036854775807],"row":2}])"},
      {"ints at their limits and a gap",
       {0},
       {0, 1, 3},
       R"([{"key":[10],"row":0},{"key":[null],"row":1},{"key":[-9223372036854775808],"row":3}])"},
      {"every kind, rows out of order",
       {4, 2, 1, 0, 3},
       {3, 1, 2},
       R"([{"key":[null,"",-0,-9223372036854775808,2],"row":3},)"
       R"({"key":[null,"long enough to leave the small buffer",2.5,null,"x"],"row":1},)"
       R"({"key":[null,null,null,9223372036854775807,null],"row":2}])"},
      {"a row failing twice",
       {1, 0},
       {0, 0},
       R"([{"key":[1.5,10],"row":0},{"key":[1.5,10],"row":0}])"},
  };
  for (const Case& c : cases) {
    const FailingKeys keys = collect_failing_keys(frame, c.keys, c.rows);
    EXPECT_EQ(keys.size(), c.rows.size()) << c.name;
    EXPECT_EQ(testing::failing_keys_json(keys), c.expected) << c.name;
  }
}

// Keys pushed one at a time read back as the same keys as those collected
// in bulk, and two lists with no rows are equal whatever their widths.
TEST(FailingKeys, PushedKeysEqualCollectedOnesAndEmptyListsAreEqual) {
  const Frame frame = failing_key_frame({{std::int64_t{4}, std::int64_t{5}, std::int64_t{6}},
                                         {std::string("p"), std::string("q"), std::string("r")}});
  FailingKeys pushed(2);
  pushed.push_back(std::vector<OwnedCell>{std::int64_t{6}, std::string("r")}, 2);
  pushed.push_back(std::vector<OwnedCell>{std::int64_t{4}, std::string("p")}, 0);
  const std::vector<std::uint64_t> keys = {0, 1};
  EXPECT_EQ(pushed, collect_failing_keys(frame, keys, {2, 0}));
  EXPECT_NE(pushed, collect_failing_keys(frame, keys, {2, 1}));
  EXPECT_NE(pushed, collect_failing_keys(frame, std::vector<std::uint64_t>{1, 0}, {2, 0}));
  EXPECT_EQ(FailingKeys(), FailingKeys(3));
  EXPECT_EQ(FailingKeys(), collect_failing_keys(frame, keys, {}));
  ASSERT_EQ(pushed.size(), 2u);
  EXPECT_EQ(pushed[1].row, 0u);
  EXPECT_EQ(pushed.key(1).size(), 2u);
  EXPECT_EQ(std::get<std::string>(pushed.key(1)[1]), "p");
}

}  // namespace
}  // namespace quelt
