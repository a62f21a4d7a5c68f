/*
 * Compares pairs of cells under a CellOrder made of two flags and checks each result against a
 * table. The first flag reverses the order of values, while the second alone decides on which side
 * missing cells go. Pairs that cannot be ordered, such as two different kinds or a NaN, must
 * throw.
 */
#include "core/dataset/columnar/buffers/cell_order.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/internal_error.h"

namespace quelt {
namespace {

TEST(CellOrder, OrderTermTable) {
  // All four combinations of the flags are used, so that neither can hide the other's effect:
  // Missing against 1 is greater under both asc and desc, and less under both orders with missing
  // first.
  const CellOrder asc{false, false};
  const CellOrder asc_missing_first{false, true};
  const CellOrder desc{true, false};
  const CellOrder desc_missing_first{true, true};
  struct Case {
    const char* name;
    CellRef left;
    CellRef right;
    CellOrder order;
    std::weak_ordering expected;
  };
  const Case cases[] = {
      {"two missing cells", Missing{}, Missing{}, desc_missing_first, std::weak_ordering::equivalent},
      {"missing last when asked", Missing{}, std::int64_t{1}, asc, std::weak_ordering::greater},
      {"missing first when asked", Missing{}, std::int64_t{1}, asc_missing_first, std::weak_ordering::less},
      {"descending leaves missing in place", Missing{}, std::int64_t{1}, desc, std::weak_ordering::greater},
      {"descending with missing first", Missing{}, std::int64_t{1}, desc_missing_first, std::weak_ordering::less},
      {"a prefix first", std::string_view("AB"), std::string_view("ABC"), asc, std::weak_ordering::less},
      {"bytes, not collation", std::string_view("B"), std::string_view("a"), asc, std::weak_ordering::less},
      {"descending reverses", std::string_view("B"), std::string_view("a"), desc, std::weak_ordering::greater},
      {"zeros are equal", 0.0, -0.0, asc, std::weak_ordering::equivalent},
      {"false before true", false, true, asc, std::weak_ordering::less},
      {"dates by fields", CalendarDate{2024, 2, 29}, CalendarDate{2024, 3, 1}, asc, std::weak_ordering::less},
      {"date-times to the second", DateTime{CalendarDate{2024, 1, 1}, 0, 0, 2},
       DateTime{CalendarDate{2024, 1, 1}, 0, 0, 1}, asc, std::weak_ordering::greater},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_cells_for_order(c.left, c.right, c.order), c.expected) << c.name;
  }
  // An Int 1 and a Float 1.0 are not compared by value. Both calls must throw, so a caller has to
  // bring cells of one kind and keep NaN out.
  EXPECT_THROW(compare_cells_for_order(std::int64_t{1}, 1.0, asc), InternalError);
  EXPECT_THROW(compare_cells_for_order(std::nan(""), 1.0, asc), InternalError);
}

}  // namespace
}  // namespace quelt
