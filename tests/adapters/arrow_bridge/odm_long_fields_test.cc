/*
 * Checks that the long-form schema has one nullable UTF-8 field per given name, in the given
 * order, and that no names give no fields.
 */
#include "adapters/arrow_bridge/odm_long_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace quelt {
namespace {

TEST(OdmLongFields, OneNullableTextFieldPerName) {
  EXPECT_TRUE(odm_long_text_fields({}).empty());
  constexpr std::array<std::string_view, 11> kNames = {
      "StudyOID", "MetaDataVersionOID", "SubjectKey",         "StudyEventOID",
      "StudyEventRepeatKey", "FormOID", "FormRepeatKey", "ItemGroupOID",
      "ItemGroupRepeatKey", "ItemOID",  "Value"};
  std::vector<ArrowField> fields = odm_long_text_fields(kNames);
  // Asserted because the loop indexes the fields by the positions of the names.
  ASSERT_EQ(fields.size(), kNames.size());
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    EXPECT_EQ(fields[i].name, kNames[i]);
    EXPECT_EQ(fields[i].type, (ArrowDataType{"u", {}}));
    EXPECT_TRUE(fields[i].nullable);
  }
}

}  // namespace
}  // namespace quelt
