/*
 * Checks that coordinate names match whole and case-sensitively, that sorting by coordinate keeps
 * equal entries in order, and that qualified names such as ODM.Value select coordinate positions.
 * The tests cast plain positions from 0 to the enum, so its values must run without gaps.
 */
#include "core/column_table/metadata_coordinate.h"

#include <gtest/gtest.h>

#include "core/internal_error.h"

namespace quelt {
namespace {

TEST(MetadataCoordinate, NamesMatchExactly) {
  EXPECT_EQ(coordinate_of_name("StudyOID"), MetadataCoordinate::StudyOID);
  EXPECT_EQ(coordinate_of_name("Value"), MetadataCoordinate::Value);
  EXPECT_EQ(coordinate_of_name("studyoid"), std::nullopt);
  EXPECT_EQ(coordinate_of_name("StudyOIDX"), std::nullopt);
  EXPECT_EQ(coordinate_of_name("Study"), std::nullopt);
  for (std::size_t position = 0; position < kMetadataCoordinateCount; ++position) {
    const auto coordinate = static_cast<MetadataCoordinate>(position);
    EXPECT_EQ(coordinate_of_name(metadata_coordinate_name(coordinate)), coordinate);
  }
}

TEST(MetadataCoordinate, OrderPutsOtherNamesFirstAndIsStable) {
  struct Named {
    std::string name;
    int tag;
  };
  // Tags record the starting order. AESEQ and USUBJID are no coordinates and lead as 1, 3; the
  // equal StudyOID entries stay 2, 4.
  std::vector<Named> entries = {
      {"ItemOID", 0}, {"AESEQ", 1}, {"StudyOID", 2}, {"USUBJID", 3}, {"StudyOID", 4}};
  order_by_coordinate(entries, [](const Named& entry) -> std::string_view { return entry.name; });
  std::vector<int> tags;
  for (const Named& entry : entries) tags.push_back(entry.tag);
  EXPECT_EQ(tags, (std::vector<int>{1, 3, 2, 4, 0}));
}

TEST(MetadataCoordinate, ReferencedCoordinatesOfASource) {
  const std::vector<std::string> names = {"ODM.SubjectKey", "ODM.Value", "ODMX.FormOID",
                                          "ODM.ItemOIDX"};
  std::vector<std::uint64_t> candidates;
  for (std::uint64_t position = 0; position < kMetadataCoordinateCount; ++position) {
    candidates.push_back(position);
  }
  // ODMX and ItemOIDX miss because both parts must match whole; SubjectKey is position 2 and Value
  // 10.
  EXPECT_EQ(referenced_coordinates("ODM", names, candidates), (std::vector<std::uint64_t>{2, 10}));
  // The result follows the candidates' order, not the enum's.
  const std::vector<std::uint64_t> reversed = {10, 2};
  EXPECT_EQ(referenced_coordinates("ODM", names, reversed), reversed);
  // A position past the last coordinate throws instead of being skipped.
  const std::vector<std::uint64_t> beyond = {11};
  EXPECT_THROW(referenced_coordinates("ODM", names, beyond), InternalError);
}

}  // namespace
}  // namespace quelt
