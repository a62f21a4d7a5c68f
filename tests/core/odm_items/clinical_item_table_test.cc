/*
 * Checks the rules behind a clinical item table: its fixed columns, the version family test, and
 * the checks on header and ItemData attributes. The attribute checks report failure as an
 * OdmReadError, which describe() flattens to one line, so that the variant and its fields are
 * compared in a single string. The tests call the functions directly and share no state.
 */
#include "core/odm_items/clinical_item_table.h"

#include <gtest/gtest.h>

#include "core/odm_source/odm_coordinates.h"

namespace quelt {
namespace {

// "ok", or the error's variant and fields: "invalid ItemData IsNull Y".
std::string describe(const std::optional<OdmReadError>& error) {
  if (!error) return "ok";
  if (const auto* invalid = std::get_if<odm_read_error::AttributeInvalid>(&*error)) {
    return "invalid " + invalid->element + " " + invalid->attribute + " " + invalid->value;
  }
  // std::get throws if the error holds a third variant, so an unexpected kind fails the test
  // instead of being described as one of these two.
  const auto& transactional = std::get<odm_read_error::NotSnapshot>(*error);
  return "transactional " + transactional.element + " " + transactional.attribute + " " +
         transactional.value;
}

TEST(ClinicalItemTable, FixedColumns) {
  const std::vector<ColumnField> columns = fixed_clinical_item_columns();
  ASSERT_EQ(columns.size(), 30u);
  EXPECT_EQ(columns.front().name, "ODMVersion");
  EXPECT_EQ(columns.back(), (ColumnField{"SourceOrdinal", ColumnKind::Int}));
  std::size_t coordinates = 0;
  // The loop stops one short of the end because the last column, SourceOrdinal, is of kind Int and
  // is checked above.
  for (std::size_t position = 0; position + 1 < columns.size(); ++position) {
    EXPECT_EQ(columns[position].kind, ColumnKind::Str) << columns[position].name;
    if (parse_metadata_coordinate(columns[position].name)) ++coordinates;
  }
  EXPECT_EQ(coordinates, kMetadataCoordinateCount);
  EXPECT_EQ(columns[26].name, "Value");
  EXPECT_EQ(columns[28].name, "IsNull");
}

TEST(ClinicalItemTable, VersionFamily) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"1.3", "1.3", true},     {"1.3.2", "1.3", true},  {"1.3.2.1", "1.3", true},
      {"1.3.", "1.3", false},   {"1.3.x", "1.3", false}, {"1.3.2.", "1.3", false},
      {"1.30", "1.3", false},   {"2.0", "1.3", false},   {"2.0", "2.0", true},
      {"1.3..2", "1.3", false}, {"", "1.3", false},
  };
  for (const auto& [version, family, expected] : cases) {
    EXPECT_EQ(odm_version_in_family(version, family), expected) << version << " in " << family;
  }
}

TEST(ClinicalItemTable, HeaderAttributes) {
  EXPECT_EQ(describe(check_file_type_attribute(std::nullopt)), "ok");
  EXPECT_EQ(describe(check_file_type_attribute("Snapshot")), "ok");
  // Case matters here: snapshot is an invalid value, while Transactional is a known one that is
  // refused as NotSnapshot.
  EXPECT_EQ(describe(check_file_type_attribute("snapshot")), "invalid ODM FileType snapshot");
  EXPECT_EQ(describe(check_file_type_attribute("Transactional")),
            "transactional ODM FileType Transactional");
  for (const char* accepted : {"Insert", "Update", "Upsert", "Context"}) {
    EXPECT_EQ(describe(check_transaction_type_attribute("ItemData", accepted)), "ok");
  }
  EXPECT_EQ(describe(check_transaction_type_attribute("ODM", std::nullopt)), "ok");
  EXPECT_EQ(describe(check_transaction_type_attribute("SubjectData", "Remove")),
            "transactional SubjectData TransactionType Remove");
  EXPECT_EQ(describe(check_transaction_type_attribute("SubjectData", "upsert")),
            "invalid SubjectData TransactionType upsert");
}

TEST(ClinicalItemTable, IsNull) {
  for (const char* yes : {"YES", "True", "1", "yes", "tRUE"}) {
    EXPECT_EQ(parse_is_null_attribute(yes), true) << yes;
  }
  for (const char* no : {"No", "FALSE", "0"}) EXPECT_EQ(parse_is_null_attribute(no), false) << no;
  EXPECT_EQ(parse_is_null_attribute(std::nullopt), false);
  // Letter case is folded but spaces are not trimmed, and an empty attribute is refused although
  // an absent one means false.
  for (const char* refused : {"Y", "2", "", " true"}) {
    const auto result = parse_is_null_attribute(refused);
    ASSERT_FALSE(result) << refused;
    // For the empty string both sides end in the space after IsNull.
    EXPECT_EQ(describe(result.error()), std::string("invalid ItemData IsNull ") + refused);
  }
}

}  // namespace
}  // namespace quelt
