/*
 * Checks whether the kinds a derivation may yield can be converted to its column's declared type,
 * and returns a diagnostic at that column if not.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/specification/rows/conversion_result_type.h"
#include "core/value/owned_cell.h"

namespace quelt {
namespace {

TEST(ColumnConversion, ReportsAtTheColumnAndAdmitsOneConvertibleMember) {
  const std::vector<ConvertedColumn> columns = {{"FLAG", ColumnType::Str},
                                                {"AGE N", ColumnType::Int}};
  const auto flag = check_column_conversion(columns, 0, ValueKinds::from_bits(ValueKinds::kBool));
  ASSERT_TRUE(flag.has_value());
  EXPECT_EQ(flag->code, DiagnosticKind::ConversionResultType);
  EXPECT_EQ(flag->spec_paths, std::vector<std::string>{"columns.FLAG"});
  EXPECT_EQ(to_compact_json(JsonValue::object(flag->context)), R"({"from":"bool","to":"str"})");

  // One convertible kind in the set is enough, so bool or str is admitted for an int column.
  EXPECT_FALSE(check_column_conversion(
      columns, 1, ValueKinds::from_bits(ValueKinds::kBool | ValueKinds::kStr)));
  const auto age = check_column_conversion(columns, 1, ValueKinds::from_bits(ValueKinds::kDate));
  ASSERT_TRUE(age.has_value());
  // The column name enters the path as it is, with its space and without quoting.
  EXPECT_EQ(age->spec_paths, std::vector<std::string>{"columns.AGE N"});
}

}  // namespace
}  // namespace quelt
