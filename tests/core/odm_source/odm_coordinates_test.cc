/*
 * Checks how stored columns are tied to the metadata coordinates by name. The name matchers come
 * in exact and case-insensitive forms; bind_odm_coordinate_columns finds each coordinate's column
 * position or returns a list of faults. A fault can then be turned into a source problem that
 * names the dataset. Most binding cases start from canonical_columns() and alter it to provoke
 * particular faults.
 */
#include "core/odm_source/odm_coordinates.h"

#include <gtest/gtest.h>

#include "core/internal_error.h"

namespace quelt {
namespace {

namespace fault = odm_coordinate_fault;
using S = StoredType;

// Builds one text column per coordinate in enum order, so an index into the result equals the
// coordinate's code; the fault cases below rely on this.
std::vector<StoredColumn> canonical_columns() {
  std::vector<StoredColumn> columns;
  for (std::size_t code = 0; code < kMetadataCoordinateCount; ++code) {
    columns.push_back({metadata_coordinate_name(static_cast<MetadataCoordinate>(code)), S::Str});
  }
  return columns;
}

TEST(OdmCoordinates, NameMatchers) {
  EXPECT_EQ(parse_metadata_coordinate("StudyOID"), MetadataCoordinate::StudyOID);
  EXPECT_EQ(parse_metadata_coordinate("studyoid"), std::nullopt);
  EXPECT_EQ(odm_key_column_from_name("Value"), MetadataCoordinate::Value);
  for (const char* name : {"studyoid", "STUDYOID", "StudyOid"}) {
    EXPECT_EQ(match_metadata_coordinate_ignoring_case(name), MetadataCoordinate::StudyOID) << name;
  }
  // Folding covers letter case alone: spaces, an added underscore or a missing letter still
  // prevent a match.
  for (const char* name : {"StudyOID ", " StudyOID", "Study_OID", "StudyOI", ""}) {
    EXPECT_EQ(match_metadata_coordinate_ignoring_case(name), std::nullopt) << name;
  }
  // Only A-Z fold: a byte 0x80 or above must be equal unchanged.
  EXPECT_EQ(match_metadata_coordinate_ignoring_case("Valu\xC3"), std::nullopt);
}

TEST(OdmCoordinates, BindsWhateverTheOrderAndCase) {
  // Reversed, with mixed case and extra columns between them.
  std::vector<std::string> names = {"ItemName",
                                    "value",
                                    "ITEMOID",
                                    "itemgrouprepeatkey",
                                    "ItemGroupOID",
                                    "SourceOrdinal",
                                    "formrepeatkey",
                                    "FORMOID",
                                    "studyeventrepeatkey",
                                    "StudyEventOid",
                                    "subjectkey",
                                    "MetaDataVersionOID",
                                    "studyoid"};
  std::vector<StoredColumn> columns;
  for (const std::string& name : names) columns.push_back({name, S::Str});
  columns[0].type = S::Int;  // an extra column of any type is ignored
  const auto binding = bind_odm_coordinate_columns(columns);
  ASSERT_TRUE(binding);
  // Entry i is the position of coordinate i, in canonical order: StudyOID is last in the list,
  // hence 12, and Value is at 1. Positions 0 and 5 are absent because ItemName and SourceOrdinal
  // are no coordinates.
  EXPECT_EQ(*binding, (OdmCoordinateBinding{12, 11, 10, 9, 8, 7, 6, 4, 3, 2, 1}));
}

TEST(OdmCoordinates, FaultsInTheirOrder) {
  using Faults = std::vector<OdmCoordinateFault>;
  std::vector<std::string_view> all;
  for (const StoredColumn& column : canonical_columns()) all.push_back(column.name);
  // With no columns at all, a single Missing fault lists every coordinate in canonical order.
  EXPECT_EQ(bind_odm_coordinate_columns({}).error(), (Faults{fault::Missing{all}}));

  // Missing ItemOID and Value, SubjectKey twice, StudyOID of type date.
  std::vector<StoredColumn> columns = canonical_columns();
  // Cutting to nine columns drops codes 9 and 10, ItemOID and Value.
  columns.resize(9);
  columns[0].type = S::Date;
  // This column is also of type Int, yet only the Duplicate fault is expected for SubjectKey.
  columns.push_back({"subjectKEY", S::Int});
  // The fault groups come in a fixed order: Missing, then Duplicate, then Type.
  EXPECT_EQ(bind_odm_coordinate_columns(columns).error(),
            (Faults{fault::Missing{{"ItemOID", "Value"}},
                    fault::Duplicate{"SubjectKey", {"SubjectKey", "subjectKEY"}},
                    fault::Type{"StudyOID", "StudyOID", S::Date}}));

  // Duplicates in the order of each coordinate's first column; a duplicated
  // coordinate gets no Type fault; a lone Value of type int does.
  std::vector<StoredColumn> reordered = canonical_columns();
  // This puts ItemOID at position 0, ahead of FormOID at 5, so its duplicate is reported first
  // even though formoid is appended before ITEMOID.
  std::swap(reordered[0], reordered[9]);
  reordered[10].type = S::Int;
  reordered.push_back({"formoid", S::Float});
  reordered.push_back({"ITEMOID", S::Str});
  EXPECT_EQ(bind_odm_coordinate_columns(reordered).error(),
            (Faults{fault::Duplicate{"ItemOID", {"ItemOID", "ITEMOID"}},
                    fault::Duplicate{"FormOID", {"FormOID", "formoid"}},
                    fault::Type{"Value", "Value", S::Int}}));
}

TEST(OdmCoordinates, FaultsBecomeSourceProblems) {
  const SourceProblem problem =
      odm_coordinate_fault_problem(fault::Type{"Value", "Value", S::Int}, "ODM1");
  // The reference points into problem, a named local that outlives it.
  const auto& type = std::get<source_problem::FieldType>(problem);
  EXPECT_EQ(type.dataset, "ODM1");
  EXPECT_EQ(type.stored_field, "Value");
  EXPECT_EQ(type.stored_type, S::Int);
  // This one is taken by value because the variant is a temporary that ends with the statement.
  const auto missing = std::get<source_problem::FieldsMissing>(
      odm_coordinate_fault_problem(fault::Missing{{"ItemOID"}}, "ODM1"));
  EXPECT_EQ(missing.fields, std::vector<std::string>{"ItemOID"});
}

}  // namespace
}  // namespace quelt
