/*
 * Checks how a batch of kind bit sets maps, position by position, to column type codes and
 * optional column types.
 */
#include "core/specification/single_column_type.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quelt {
namespace {

TEST(SingleColumnType, MapsEachKindSet) {
  // Bits 0x40 and 0x80 have no effect on the code: 0xC4 still holds 0x04 and gives 2, while 0x60
  // is left with 0x20 and gives 5, the code for no single type.
  const std::vector<std::uint8_t> sets = {0x01, 0x02, 0x04, 0x08, 0x10, 0x00, 0x20,
                                          0x03, 0x21, 0x3F, 0x41, 0x81, 0xC4, 0x60};
  const std::vector<std::uint8_t> codes = {0, 1, 2, 3, 4, 5, 5, 5, 5, 5, 0, 0, 2, 5};
  const auto types = single_column_types(sets);
  ASSERT_EQ(types.size(), sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) {
    EXPECT_EQ(single_column_type_code(types[i]), codes[i]) << "set " << int(sets[i]);
  }
  EXPECT_EQ(types[4], ColumnType::DateTime);
  EXPECT_EQ(types[6], std::nullopt);
  EXPECT_TRUE(single_column_types({}).empty());
}

}  // namespace
}  // namespace quelt
