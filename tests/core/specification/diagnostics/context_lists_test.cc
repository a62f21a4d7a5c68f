/*
 * Checks that row keys and cell values become context lists with the right JSON form. Each test
 * builds cells, converts them to a list and compares the compact JSON text, so value types and key
 * order count as well.
 */
#include "core/specification/diagnostics/context_lists.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/json/json_value.h"

namespace quelt {
namespace {

std::string json_of(ContextList list) {
  return to_compact_json(context_value_to_json(ContextValue::list(std::move(list))));
}

TEST(ContextLists, RowKeyMapsPairNamesWithValuesAsFarAsBothGo) {
  // Three cells against two names drop the date, and the single cell of the second row leaves
  // AESEQ out of its map instead of giving it a null.
  const std::vector<OwnedCell> three = {std::string("S1"), std::int64_t{7}, CalendarDate{2024, 1, 2}};
  const std::vector<OwnedCell> one = {std::string("S2")};
  const std::vector<std::string_view> names = {"USUBJID", "AESEQ"};
  const std::vector<std::span<const OwnedCell>> rows = {three, one};
  EXPECT_EQ(json_of(row_key_context_maps(rows, names)),
            R"([{"AESEQ":7,"USUBJID":"S1"},{"USUBJID":"S2"}])");
  // Of one name repeated, the last value stays.
  const std::vector<std::string_view> repeated = {"K", "K"};
  // The first two cells both go to K, so 7 replaces S1.
  const std::vector<std::span<const OwnedCell>> first = {three};
  EXPECT_EQ(json_of(row_key_context_maps(first, repeated)), R"([{"K":7}])");
  EXPECT_TRUE(row_key_context_maps({}, names).empty());
}

TEST(ContextLists, CellValuesTakeTheirJsonForms) {
  // Missing and infinity both become null, since JSON has no number for infinity.
  const std::vector<OwnedCell> values = {CalendarDate{2024, 2, 29}, std::int64_t{3},
                                         std::string("x"), Missing{},
                                         std::numeric_limits<double>::infinity()};
  EXPECT_EQ(json_of(cell_context_values(values)), R"(["2024-02-29",3,"x",null,null])");
  EXPECT_TRUE(cell_context_values({}).empty());
}

}  // namespace
}  // namespace quelt
