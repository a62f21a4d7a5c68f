/*
 * Builds small composed datasets with held artifacts, measures them and checks the widths written
 * back into the column records. Each test fills a Measured, which keeps the define and the plan in
 * step, then calls measure_transport_lengths once and reads the updated columns. Two results are
 * told apart throughout: measured_length, the number found in the data, and length, the declared
 * text that a measurement may replace. The last two tests cover a measurement that fails and a
 * plan that does not match the define.
 */
#include "core/submission_transport/transport_lengths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/internal_error.h"
#include "core/submission_composition/composed_define.h"
#include "transport_fixture.h"

namespace quelt {
namespace {

using transport_testing::artifact_of;
using transport_testing::column_of;

// The path is built from dataset.name because the parameter has already been moved from at that
// point.
ComposedDataset named_dataset(std::string name, std::vector<ComposedColumn> columns) {
  ComposedDataset dataset;
  dataset.name = std::move(name);
  dataset.artifact = "out/" + dataset.name + ".csv";
  dataset.columns = std::move(columns);
  return dataset;
}

// The width is counted in bytes, and a width of 0 would give an empty text rather than Missing.
OwnedCell text_of(std::size_t bytes) { return std::string(bytes, 'x'); }

// Entry i of the plan belongs to dataset i of the define. Adding through add keeps the two the
// same length, which the measurement requires.
struct Measured {
  ComposedDefine define;
  TransportPlan plan;

  // The artifact is built before the dataset is moved into the define, since its headers are read
  // from the dataset's columns.
  void add(ComposedDataset dataset, std::optional<std::vector<std::vector<OwnedCell>>> cells) {
    if (cells) {
      plan.emplace_back(artifact_of(dataset, *cells));
    } else {
      // The empty entry holds the dataset's place, so later datasets still line up with their
      // artifacts.
      plan.emplace_back(std::nullopt);
    }
    define.datasets.push_back(std::move(dataset));
  }
  const ComposedColumn& column(std::size_t dataset, std::size_t column) const {
    return define.datasets[dataset].columns[column];
  }
};

// USUBJID and QVAL each occur in several datasets with different widths, so a pooled width can be
// told from one dataset's own. QVAL is in both ordinary and SUPP datasets, which must not
// influence each other.
TEST(TransportLengths, WidthsPoolByNameOutsideSupplementalDatasets) {
  Measured m;
  m.add(named_dataset("AE", {column_of("USUBJID", ColumnType::Str), column_of("QVAL", ColumnType::Str)}),
        std::vector<std::vector<OwnedCell>>{{text_of(11), text_of(3)}, {text_of(5), Missing{}}});
  m.add(named_dataset("DM", {column_of("USUBJID", ColumnType::Str)}),
        std::vector<std::vector<OwnedCell>>{{text_of(14)}});
  m.add(named_dataset("SUPPAE", {column_of("QVAL", ColumnType::Str)}),
        std::vector<std::vector<OwnedCell>>{{text_of(40)}});
  m.add(named_dataset("SUPPDM", {column_of("QVAL", ColumnType::Str)}),
        std::vector<std::vector<OwnedCell>>{{text_of(200)}});
  // Three bytes do not make a supplemental name.
  m.add(named_dataset("SUP", {column_of("QVAL", ColumnType::Str)}),
        std::vector<std::vector<OwnedCell>>{{text_of(9)}});
  ASSERT_TRUE(measure_transport_lengths(m.define, m.plan));
  // USUBJID is 11 bytes at most in AE and 14 in DM, and both columns take the larger.
  EXPECT_EQ(m.column(0, 0).measured_length, 14U);
  EXPECT_EQ(m.column(1, 0).measured_length, 14U);
  EXPECT_EQ(m.column(1, 0).length, "14");
  // The two supplemental datasets keep their own widths, 40 and 200; pooling them would give 200
  // for both.
  EXPECT_EQ(m.column(2, 0).measured_length, 40U);
  EXPECT_EQ(m.column(3, 0).measured_length, 200U);
  // QVAL pools AE's 5 bytes with SUP's 9. Were SUP treated as supplemental, AE would stay at 5;
  // were the SUPP datasets pooled in, it would be 200.
  EXPECT_EQ(m.column(0, 1).measured_length, 9U);
  EXPECT_EQ(m.column(4, 0).measured_length, 9U);
}

// Each column of AE stands for one edge case, and the expectations follow in column order.
TEST(TransportLengths, EdgeWidths) {
  Measured m;
  // The model decides whether date columns are measured; the ADaM test below has the opposite
  // outcome.
  m.define.section.model = SectionModel::Sdtm;
  ComposedColumn declared = column_of("AETERM", ColumnType::Str);
  declared.length = "200";
  ComposedColumn date = column_of("AESTDTC", ColumnType::Date);
  date.length = "10";
  ComposedColumn number = column_of("AESEQ", ColumnType::Int);
  number.length = "8";
  m.add(named_dataset("AE", {column_of("AEMISS", ColumnType::Str), column_of("AEACC", ColumnType::Str),
                          declared, date, column_of("AEDTM", ColumnType::DateTime), number}),
        std::vector<std::vector<OwnedCell>>{{Missing{}, Missing{}},
                                            {std::string("\xC3\xA9"), Missing{}},
                                            {text_of(12), text_of(3)},
                                            {CalendarDate{2020, 1, 2}, Missing{}},
                                            {DateTime{CalendarDate{2020, 1, 2}, 3, 4, 5}, Missing{}},
                                            {std::int64_t{123456789}, std::int64_t{1}}});
  // A dataset without an artifact.
  m.add(named_dataset("CM", {column_of("CMONLY", ColumnType::Str)}), std::nullopt);
  ASSERT_TRUE(measure_transport_lengths(m.define, m.plan));
  // A column with nothing but missing values still gets width 1, never 0.
  EXPECT_EQ(m.column(0, 0).measured_length, 1U);
  EXPECT_EQ(m.column(0, 0).length, "1");
  // The single accented letter is two bytes in UTF-8, so bytes are counted, not characters.
  EXPECT_EQ(m.column(0, 1).measured_length, 2U);
  // The declared 200 gives way to the widest value found, 12.
  EXPECT_EQ(m.column(0, 2).length, "12");
  // A date is measured as its ISO text: 2020-01-02 has 10 characters.
  EXPECT_EQ(m.column(0, 3).measured_length, 10U);
  EXPECT_EQ(m.column(0, 3).length, "10");
  // The text 2020-01-02T03:04:05 has 19 characters. The measurement is recorded, yet no length is
  // filled in for a datetime that declared none.
  EXPECT_EQ(m.column(0, 4).measured_length, 19U);
  EXPECT_EQ(m.column(0, 4).length, std::nullopt);
  // Numbers are not measured, so the declared 8 survives even though 123456789 has nine digits.
  EXPECT_EQ(m.column(0, 5).measured_length, std::nullopt);
  EXPECT_EQ(m.column(0, 5).length, "8");
  // Without an artifact, and with no other dataset to pool with, the column falls back to width 1.
  EXPECT_EQ(m.column(1, 0).measured_length, 1U);
}

TEST(TransportLengths, AdamDatesAreNotMeasured) {
  Measured m;
  m.define.section.model = SectionModel::Adam;
  ComposedColumn date = column_of("ADT", ColumnType::Date);
  date.data_type = DefineDataType::Integer;  // an integer SAS date
  date.length = "8";
  m.add(named_dataset("ADSL", {date, column_of("ADTM", ColumnType::DateTime)}),
        std::vector<std::vector<OwnedCell>>{{CalendarDate{2020, 1, 2}},
                                            {DateTime{CalendarDate{2020, 1, 2}, 3, 4, 5}}});
  ASSERT_TRUE(measure_transport_lengths(m.define, m.plan));
  // Neither column is measured, whether its data type was overwritten or left as the fixture gave
  // it, and the declared 8 stays.
  EXPECT_EQ(m.column(0, 0).measured_length, std::nullopt);
  EXPECT_EQ(m.column(0, 0).length, "8");
  EXPECT_EQ(m.column(0, 1).measured_length, std::nullopt);
}

// Entries are measured over the rows each selects in its own dataset, every
// selecting entry updated; the column's width is pooled.
TEST(TransportLengths, EntriesTakeTheWidestValueOfTheirOwnRows) {
  Measured m;
  ComposedColumn result = column_of("LBORRES", ColumnType::Str);
  ComposedValueEntry weight;
  weight.column = column_of("LBORRES", ColumnType::Str);
  // The condition refers to its column by position, here 0 for LBTESTCD, and the last flag negates
  // it.
  weight.where.push_back(CompiledWhereCondition{{"WEIGHT"}, 0, false});
  ComposedValueEntry not_height = weight;
  not_height.where[0] = CompiledWhereCondition{{"HEIGHT"}, 0, true};
  ComposedValueEntry numeric = weight;
  // The copy keeps the WEIGHT condition, so it selects the same row as the first entry and differs
  // only in being numeric.
  numeric.column.data_type = DefineDataType::Float;
  numeric.column.length = "5";
  result.value_level = {weight, not_height, numeric};
  m.add(named_dataset("LB", {column_of("LBTESTCD", ColumnType::Str), result}),
        std::vector<std::vector<OwnedCell>>{
            {std::string("WEIGHT"), std::string("HEIGHT"), std::string("BMI")},
            {text_of(8), text_of(20), text_of(3)}});
  m.add(named_dataset("VS", {column_of("LBORRES", ColumnType::Str)}),
        std::vector<std::vector<OwnedCell>>{{text_of(40)}});
  ASSERT_TRUE(measure_transport_lengths(m.define, m.plan));
  // The widest value in LB is 20 bytes, but VS has a column of the same name with 40.
  EXPECT_EQ(m.column(0, 1).measured_length, 40U);
  // Only the WEIGHT row is selected, so its 8 bytes count and neither the 20 of HEIGHT nor the
  // pooled 40 does.
  EXPECT_EQ(m.column(0, 1).value_level[0].column.length, "8");
  // The negated entry selects WEIGHT and BMI, and the larger of 8 and 3 is 8.
  EXPECT_EQ(m.column(0, 1).value_level[1].column.length, "8");
  // A numeric entry keeps its declared length although its row holds 8 bytes of text.
  EXPECT_EQ(m.column(0, 1).value_level[2].column.length, "5");
}

TEST(TransportLengths, AFailureLeavesTheRecordsUnchanged) {
  Measured m;
  ComposedColumn declared = column_of("USUBJID", ColumnType::Str);
  declared.length = "20";
  m.add(named_dataset("DM", {declared}), std::vector<std::vector<OwnedCell>>{{text_of(5)}});
  m.add(named_dataset("AE", {declared}), std::vector<std::vector<OwnedCell>>{{text_of(5)}});
  // The artifact declares a row its table does not hold.
  const HeldArtifact held = *m.plan[1];
  // The copy in held is needed because emplace destroys the old artifact before it builds the new
  // one; arguments borrowed from the old one could dangle.
  m.plan[1].emplace(held.headers(), 2, held.cells());
  const auto result = measure_transport_lengths(m.define, m.plan);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().spec_path, "datasets.AE.artifact");
  EXPECT_EQ(to_compact_json(*result.error().context.find("detail")), R"("held artifact access")");
  // DM comes first and is measurable by itself, yet nothing was written to it. Lengths may
  // therefore be stored only once every dataset has been measured.
  EXPECT_EQ(m.column(0, 0).measured_length, std::nullopt);
  EXPECT_EQ(m.column(0, 0).length, "20");
}

TEST(TransportLengths, APlanOfAnotherLengthIsABrokenInvariant) {
  Measured m;
  // One plan entry faces two datasets, because the second is pushed into the define directly
  // instead of through add. Such a mismatch throws, unlike an unreadable artifact, which comes
  // back as an error result.
  m.add(named_dataset("DM", {column_of("USUBJID", ColumnType::Str)}), std::nullopt);
  m.define.datasets.push_back(named_dataset("AE", {column_of("USUBJID", ColumnType::Str)}));
  EXPECT_THROW((void)measure_transport_lengths(m.define, m.plan), InternalError);
}

}  // namespace
}  // namespace quelt
