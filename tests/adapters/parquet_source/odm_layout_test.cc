/*
 * Builds small Parquet files in memory and checks how the eleven ODM coordinate columns are found
 * in them. The leaf builders feed flat_file, whose bytes go either through admit_parquet_source,
 * which gives the bound columns or an error, or, with the framing cut off, through
 * decode_file_metadata and resolve_odm_long_columns, which give the leaf index of each coordinate.
 * The order of kCoordinates is the order expected of both results, and the tests that replace a
 * leaf by number rely on it too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "adapters/parquet_source/footer_builder.h"
#include "adapters/parquet_source/parquet_admission.h"

namespace quelt::parquet {
namespace {

constexpr const char* kCoordinates[] = {
    "StudyOID", "MetaDataVersionOID", "SubjectKey",   "StudyEventOID",      "StudyEventRepeatKey",
    "FormOID",  "FormRepeatKey",      "ItemGroupOID", "ItemGroupRepeatKey", "ItemOID",
    "Value"};

testing::ElementSpec text_leaf(std::string name, std::int32_t repetition = 1) {
  testing::ElementSpec leaf = testing::leaf_element(std::move(name), 6, repetition);
  leaf.logical = testing::logical_member(1);
  return leaf;
}

// A flat file of the given leaves, under a root that has them all.
std::string flat_file(std::vector<testing::ElementSpec> leaves) {
  // The root element states how many children follow it, so its count comes from the same list
  // that is appended next.
  std::vector<testing::ElementSpec> schema{
      testing::root_element(static_cast<std::int32_t>(leaves.size()))};
  schema.insert(schema.end(), leaves.begin(), leaves.end());
  return testing::parquet_file(testing::footer_bytes(testing::footer_spec(schema, 0)));
}

std::vector<testing::ElementSpec> coordinate_leaves(bool lower_case, bool reversed) {
  std::vector<testing::ElementSpec> leaves;
  for (const char* name : kCoordinates) {
    std::string spelled = name;
    if (lower_case) {
      // The lambda takes an unsigned char because std::tolower is undefined for negative values
      // other than EOF.
      std::ranges::transform(spelled, spelled.begin(),
                             [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    leaves.push_back(text_leaf(spelled));
  }
  if (reversed) std::ranges::reverse(leaves);
  return leaves;
}

TEST(OdmLongLayout, CoordinateColumnsBindByName) {
  std::vector<ColumnField> canonical;
  for (const char* name : kCoordinates) canonical.push_back(ColumnField{name, ColumnKind::Str});

  // Lower case and reversed order at once: the result must still have the canonical spelling and
  // order.
  const auto lower = admit_parquet_source(flat_file(coordinate_leaves(true, true)), true);
  ASSERT_TRUE(lower.has_value());
  EXPECT_EQ(*lower, canonical);

  std::vector<testing::ElementSpec> with_extra = coordinate_leaves(false, false);
  // A column that is no coordinate does not stop admission, and it is absent from the result.
  with_extra.push_back(testing::leaf_element("AETERM", 2));
  const auto extra = admit_parquet_source(flat_file(with_extra), true);
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(*extra, canonical);

  struct Case {
    const char* what;
    std::vector<testing::ElementSpec> leaves;
  };
  std::vector<testing::ElementSpec> twice = coordinate_leaves(false, false);
  // This differs from ItemOID in case alone, and names bind without regard to case, so it makes
  // the binding ambiguous.
  twice.push_back(text_leaf("itemoid"));
  std::vector<testing::ElementSpec> integer_value = coordinate_leaves(false, false);
  // Index 10 is Value and index 6 below is FormRepeatKey, by their places in kCoordinates.
  integer_value[10] = testing::leaf_element("Value", 2);
  std::vector<testing::ElementSpec> repeated = coordinate_leaves(false, false);
  repeated[6] = text_leaf("FormRepeatKey", 2);
  std::vector<testing::ElementSpec> missing = coordinate_leaves(false, false);
  missing.pop_back();
  const Case refused[] = {
      {"two ItemOID columns", twice},
      {"an INT64 Value", integer_value},
      {"a repeated FormRepeatKey", repeated},
      {"no Value", missing},
  };
  for (const Case& c : refused) {
    const auto admitted = admit_parquet_source(flat_file(c.leaves), true);
    ASSERT_FALSE(admitted.has_value()) << c.what;
    EXPECT_TRUE(std::holds_alternative<parquet_read_error::OdmLayout>(admitted.error())) << c.what;
  }
}

TEST(OdmLongLayout, IndicesNameTheCoordinateLeaves) {
  const auto leaves = coordinate_leaves(false, true);
  const std::string file = flat_file(leaves);
  // A Parquet file has a 4-byte magic in front, and a 4-byte footer length and another 4-byte
  // magic behind, 12 bytes in all. Cutting these off leaves just the metadata because this file
  // holds no pages before its footer.
  const FooterResult<FileMetadata> metadata =
      decode_file_metadata(std::string_view(file).substr(4, file.size() - 12));
  ASSERT_TRUE(metadata.has_value());
  std::vector<ArrowField> fields;
  for (const SchemaLeaf& leaf : metadata->schema.leaves) {
    fields.push_back(ArrowField{leaf.path[0], arrow_type(ArrowTypeId::Utf8), true, false});
  }
  const auto indices = resolve_odm_long_columns(fields, metadata->schema.leaves, {});
  ASSERT_TRUE(indices.has_value());
  for (std::size_t coordinate = 0; coordinate < indices->size(); ++coordinate) {
    // The leaves are reversed, so coordinate 0 is at leaf 10 and coordinate 10 at leaf 0.
    EXPECT_EQ((*indices)[coordinate], 10 - coordinate) << kCoordinates[coordinate];
  }
}

}  // namespace
}  // namespace quelt::parquet
