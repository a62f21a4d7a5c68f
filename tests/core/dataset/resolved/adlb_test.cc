// The ADLB benchmark's specification run on the engine over a sample of the
// benchmark's study, every output value checked against the rows the study
// derives apart from the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "../bench/adlb/adlb_study.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "support/specification_execution.h"

namespace quelt::resolved {
namespace {

using testing::InputRows;

// A file that can't be opened is not reported here: the text comes back empty, and the plan is
// then built from that.
std::string adlb_specification_text() {
  // The benchmark's folder lies beside the tests'.
  std::ifstream file(std::string(QUELT_FIXTURES) + "/../../bench/adlb/adlb.yaml", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Cuts the formatted date at fixed positions, so it relies on a four-digit year first and
// two-digit month and day after one separator each. From "2014-01-02" it takes "2014", "01" and
// "02", and stoi reads the leading zeros as decimal.
OwnedCell adlb_date_cell(std::int64_t days) {
  const std::string text = adlb::format_date(days);
  return CalendarDate{static_cast<std::uint16_t>(std::stoi(text.substr(0, 4))),
                      static_cast<std::uint8_t>(std::stoi(text.substr(5, 2))),
                      static_cast<std::uint8_t>(std::stoi(text.substr(8, 2)))};
}

// Inputs and expected rows both pass through here, so an empty text means a missing value on
// either side and never an empty string cell.
OwnedCell adlb_text_cell(const std::string& text) {
  if (text.empty()) return Missing{};
  return text;
}

// The contained type picks the cell's alternative: an integer stays an integer cell and a double a
// float cell. That matters in adlb_cells_agree, where an integer and a float of equal value do not
// agree. An empty optional becomes Missing, not zero.
template <class T>
OwnedCell adlb_optional_cell(const std::optional<T>& value) {
  if (!value) return Missing{};
  return *value;
}

// The two tables as a reader of the study's CSV files types them: texts,
// integers, the numeric result as float, ADSL's TRTSDT as a date; an empty
// field is missing.
std::vector<InputRows> adlb_inputs(const adlb::Study& study) {
  // Columns are matched to cells by position alone. The field list, the count of 16 and the cells
  // array below must change together.
  InputRows lab{"LB",
                {{"STUDYID", ColumnType::Str},
                 {"DOMAIN", ColumnType::Str},
                 {"USUBJID", ColumnType::Str},
                 {"LBSEQ", ColumnType::Int},
                 {"LBTESTCD", ColumnType::Str},
                 {"LBTEST", ColumnType::Str},
                 {"LBCAT", ColumnType::Str},
                 {"LBORRES", ColumnType::Str},
                 {"LBORRESU", ColumnType::Str},
                 {"LBSTRESN", ColumnType::Float},
                 {"LBSTRESU", ColumnType::Str},
                 {"LBSTNRLO", ColumnType::Int},
                 {"LBSTNRHI", ColumnType::Int},
                 {"VISITNUM", ColumnType::Int},
                 {"VISIT", ColumnType::Str},
                 {"LBDTC", ColumnType::Str}},
                std::vector<std::vector<OwnedCell>>(16)};
  for (const adlb::LabRecord& record : study.lab) {
    // One record's cells in the order of the fields above. Study, domain and units are constants,
    // and VISIT is made from the number, so visit 3 reads "VISIT 3".
    const OwnedCell cells[] = {std::string("STUDY1"),
                               std::string("LB"),
                               record.usubjid,
                               record.lbseq,
                               record.lbtestcd,
                               record.lbtest,
                               record.lbcat,
                               adlb_text_cell(record.lborres),
                               std::string("mmol/L"),
                               adlb_optional_cell(record.lbstresn),
                               std::string("mmol/L"),
                               record.lbstnrlo,
                               record.lbstnrhi,
                               record.visitnum,
                               "VISIT " + std::to_string(record.visitnum),
                               adlb_text_cell(record.lbdtc)};
    // The bound is the table's column count, not the array's length, so a seventeenth column needs
    // a seventeenth cell or this reads past the array.
    for (std::size_t column = 0; column < lab.columns.size(); ++column) {
      lab.columns[column].push_back(cells[column]);
    }
  }
  // The pushes below address these four columns by index, so index 2 must stay TRTSDT, the one
  // that takes a date cell.
  InputRows subjects{"ADSL",
                     {{"STUDYID", ColumnType::Str},
                      {"USUBJID", ColumnType::Str},
                      {"TRTSDT", ColumnType::Date},
                      {"TRT01A", ColumnType::Str}},
                     std::vector<std::vector<OwnedCell>>(4)};
  for (const adlb::SubjectRecord& subject : study.subjects) {
    subjects.columns[0].push_back(std::string("STUDY1"));
    subjects.columns[1].push_back(subject.usubjid);
    subjects.columns[2].push_back(adlb_date_cell(subject.trtsdt));
    subjects.columns[3].push_back(subject.trt01a);
  }
  return {std::move(lab), std::move(subjects)};
}

// The output columns in the specification's order, as the reference
// derives them.
std::vector<OwnedCell> adlb_expected_row(const adlb::AdlbRecord& record) {
  // A day number that is absent must become Missing before the conversion, which needs a real day
  // to format.
  const auto date = [](const std::optional<std::int64_t>& days) {
    return days ? adlb_date_cell(*days) : OwnedCell(Missing{});
  };
  // The test compares these sixteen values with the output by position. Reordering or adding a
  // column in the specification needs the same change here.
  return {std::string("STUDY1"),
          record.usubjid,
          record.lbseq,
          record.paramcd,
          date(record.trtsdt),
          adlb_text_cell(record.trt01a),
          date(record.adt),
          adlb_text_cell(record.adtf),
          adlb_optional_cell(record.aval),
          adlb_optional_cell(record.ady),
          adlb_text_cell(record.anrind),
          adlb_text_cell(record.ablfl),
          adlb_optional_cell(record.base),
          adlb_optional_cell(record.chg),
          adlb_optional_cell(record.pchg),
          adlb_optional_cell(record.avalmaxp)};
}

// Floats agree to the last few bits (a percentage divides what the
// reference divides, perhaps in another order); every other value exactly.
bool adlb_cells_agree(const OwnedCell& expected, const OwnedCell& actual) {
  const auto* want = std::get_if<double>(&expected);
  const auto* got = std::get_if<double>(&actual);
  // Only a pair of floats gets the tolerance. A float against Missing or an integer falls through
  // to exact comparison and disagrees, so a lost value is not excused.
  if (want != nullptr && got != nullptr) {
    // The allowance is relative above 1 and absolute below: an expected 250 allows 2.5e-7, an
    // expected 0.01 allows 1e-9. NaN makes the comparison false, so it disagrees even with NaN.
    return std::fabs(*want - *got) <= 1e-9 * std::max(1.0, std::fabs(*want));
  }
  return expected == actual;
}

std::string adlb_cell_text(const OwnedCell& cell) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Missing>) {
          return "<missing>";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return "'" + value + "'";
        } else if constexpr (std::is_same_v<T, CalendarDate>) {
          return std::to_string(value.year) + "-" + std::to_string(value.month) + "-" +
                 std::to_string(value.day);
        } else if constexpr (std::is_same_v<T, DateTime>) {
          return "datetime";
        } else {
          std::ostringstream out;
          // Seventeen significant digits tell any two different doubles apart; the default six
          // could print an expected and an actual value alike in a failure message.
          out.precision(17);
          out << value;
          return out.str();
        }
      },
      cell);
}

// The reference and the engine start from the same generated study, and rows are paired by
// position, so the engine's row order is checked along with its values.
TEST(AdlbDerivation, EveryValueAgreesWithTheReferenceDerivation) {
  const adlb::Study study = adlb::generate_study(2000);
  const std::vector<adlb::AdlbRecord> reference = adlb::derive_adlb(study);
  const std::vector<InputRows> inputs = adlb_inputs(study);
  auto plan = testing::engine_plan_of_text(adlb_specification_text(), inputs);
  // The plan is dereferenced next, so a failure must end the test here and show the planner's
  // error.
  ASSERT_TRUE(plan.has_value()) << plan.error();
  const ExecutionResult result = testing::execute_engine_plan(*plan, inputs);
  ASSERT_TRUE(result.outcome.has_value())
      << testing::execution_result_text(*plan, result);
  const DerivedOutput& output = *result.outcome;
  const PlanRegion region = plan->region(0);
  // Both counts must hold before the loops, which index the reference by output row and the
  // region's columns by output column.
  ASSERT_EQ(output.rows, reference.size());
  ASSERT_EQ(output.columns.size(), region.columns.size());

  std::uint64_t mismatches = 0;
  std::uint64_t changes = 0;
  std::uint64_t baselines = 0;
  for (std::uint64_t row = 0; row < output.rows; ++row) {
    const std::vector<OwnedCell> expected = adlb_expected_row(reference[row]);
    ASSERT_EQ(expected.size(), output.columns.size());
    // These tallies come from the reference, not the engine, so they measure what the sample
    // covers even when the engine's values are wrong.
    if (reference[row].chg) ++changes;
    if (!reference[row].ablfl.empty()) ++baselines;
    for (std::size_t column = 0; column < expected.size(); ++column) {
      const OwnedCell actual = own_cell(read_column_cell(output.columns[column], row));
      if (adlb_cells_agree(expected[column], actual)) continue;
      // The first few disagreements say enough; the count says how many.
      if (++mismatches <= 10) {
        // ADD_FAILURE does not stop the test, so the loops go on and later disagreements are still
        // counted after the tenth message.
        ADD_FAILURE() << "row " << row << " (" << reference[row].usubjid << " LBSEQ "
                      << reference[row].lbseq << ") " << region.columns[column].name
                      << ": expected " << adlb_cell_text(expected[column]) << ", got "
                      << adlb_cell_text(actual);
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // The sample holds groups with a baseline and later records, so BASE,
  // CHG and PCHG are checked on real values, not only on missing ones.
  EXPECT_GT(baselines, 20u);
  // A change is counted where the reference holds a CHG value. A sample with too few would let the
  // comparison pass mostly on Missing against Missing.
  EXPECT_GT(changes, 20u);
}

}  // namespace
}  // namespace quelt::resolved
