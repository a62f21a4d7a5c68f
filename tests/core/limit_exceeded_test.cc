/*
 * Pins the exact wording of limit errors and the order in which a table's size is held against its
 * limits. The wording tests compare whole strings, so a change of spacing, quoting or field order
 * fails them.
 */
#include "core/limit_exceeded.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/odm_source/odm_read_diagnostic.h"

namespace quelt {
namespace {

TEST(LimitExceeded, DisplayAndDebugForms) {
  // The amount is one above the limit, and both forms wrap it in Some.
  const LimitExceeded known{kOutputBytesResource, kOutputBytesLimit, 10'737'418'241};
  EXPECT_EQ(limit_exceeded_display(known),
            "output_bytes: required Some(10737418241), limit 10737418240");
  EXPECT_EQ(limit_exceeded_debug_form(known),
            "LimitExceeded { resource: \"output_bytes\", limit: 10737418240, actual: "
            "Some(10737418241) }");
  // With no actual amount, both forms print None; the limit is still shown.
  const LimitExceeded overflowed{kOutputBytesResource, kOutputBytesLimit, std::nullopt};
  EXPECT_EQ(limit_exceeded_display(overflowed), "output_bytes: required None, limit 10737418240");
  EXPECT_EQ(limit_exceeded_debug_form(overflowed),
            "LimitExceeded { resource: \"output_bytes\", limit: 10737418240, actual: None }");
}

// Limits are inclusive and the first one broken is reported: 1025 columns with 10000001 rows names
// the columns. Cells are columns times rows, so 1024 × 625000 is exactly 640000000 and passes,
// while one more row adds 1024 cells and fails.
TEST(LimitExceeded, TableBudgetsAreCheckedColumnsRowsCells) {
  struct Case {
    const char* what;
    std::uint64_t columns;
    std::uint64_t rows;
    std::optional<LimitExceeded> expected;
  };
  const Case cases[] = {
      {"every limit itself", 64, 10'000'000, std::nullopt},
      {"1024 columns", 1'024, 0, std::nullopt},
      {"1025 columns", 1'025, 0, LimitExceeded{"columns", 1'024, 1'025}},
      {"columns before rows", 1'025, 10'000'001, LimitExceeded{"columns", 1'024, 1'025}},
      {"one row too many", 1, 10'000'001, LimitExceeded{"table_rows", 10'000'000, 10'000'001}},
      {"640000000 cells", 1'024, 625'000, std::nullopt},
      {"cells", 1'024, 625'001, LimitExceeded{"table_cells", 640'000'000, 640'001'024}},
      {"65 columns of ten million rows", 65, 10'000'000,
       LimitExceeded{"table_cells", 640'000'000, 650'000'000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_table_budgets(c.columns, c.rows), c.expected) << c.what;
  }
}

TEST(LimitExceeded, OdmReadLimitDebugForms) {
  EXPECT_EQ(odm_read_limit_debug_form({OdmLimitResource::Depth, 64, ""}), "Depth(64)");
  // Token and TextColumn print their name under different labels, token and column; Depth prints
  // its number alone.
  EXPECT_EQ(odm_read_limit_debug_form({OdmLimitResource::Token, 1024, "name"}),
            "Token { token: \"name\", limit: 1024 }");
  EXPECT_EQ(odm_read_limit_debug_form({OdmLimitResource::TextColumn, 9, "Value"}),
            "TextColumn { column: \"Value\", limit: 9 }");
}

}  // namespace
}  // namespace quelt
