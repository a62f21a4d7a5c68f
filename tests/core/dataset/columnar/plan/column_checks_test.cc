/*
 * Covers the small helpers behind column checks: text conditions and the structures built from
 * them, key cells, row groups, output column flags, check records and sample cells. A clause joins
 * its conditions with "and", a condition set asks whether one of its clauses holds, and an outcome
 * table maps clauses to results with a fallback. The frame tests store cells first and then ask
 * about single rows, while the plan tests fill a FakePlanView by hand and change its template
 * between calls.
 */
#include "core/dataset/columnar/plan/column_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "core/dataset/columnar/buffers/cell_order.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/group.h"
#include "core/internal_error.h"
#include "core/plan/plan_records.h"
#include "support/column_cells.h"
#include "support/fake_plan_view.h"

namespace quelt {
namespace {

// Takes a list of columns. The first one sets the row count, so the others must have the same
// length, and an empty list gives a frame without rows. Rows are appended before cells are stored,
// because storing addresses rows by number.
Frame check_frame(std::vector<std::vector<OwnedCell>> columns) {
  Frame frame = new_frame_builder(columns.size());
  const std::uint64_t rows = columns.empty() ? 0 : columns[0].size();
  for (std::uint64_t row = 0; row < rows; ++row)
    append_builder_row(frame, 0, RowOriginKind::DriverRow, row, {});
  std::vector<std::uint64_t> all(rows);
  std::iota(all.begin(), all.end(), std::uint64_t{0});
  for (std::uint64_t column = 0; column < columns.size(); ++column) {
    store_column_rows(frame, all, column, testing::buffer_of(columns[column]));
  }
  return frame;
}

TEST(ColumnChecks, TextConditionsClausesAndOutcomes) {
  // Rows: Str B, Str b, missing, Int 1.
  const Frame frame = check_frame(
      {{std::string("B"), std::string("b"), Missing{}, std::int64_t{1}}});
  // A condition holds a list of texts, a column number and a flag that negates the test.
  // Comparison respects case, so of the four rows just "B" is in the list; "b", Missing and the
  // integer 1 are not, and the negated condition holds for them.
  const TextCondition in_ab{{"A", "B"}, 0, false};
  const TextCondition not_ab{{"A", "B"}, 0, true};
  const TextCondition no_values{{}, 0, false};
  for (std::uint64_t row = 0; row < 4; ++row) {
    const bool is_b = row == 0;
    EXPECT_EQ(clause_holds(std::vector{in_ab}, frame, row), is_b) << row;
    EXPECT_EQ(clause_holds(std::vector{not_ab}, frame, row), !is_b) << row;
    EXPECT_FALSE(clause_holds(std::vector{no_values}, frame, row)) << row;
    EXPECT_TRUE(clause_holds({}, frame, row)) << "an empty clause holds";
    // The two conditions contradict each other, so no row can satisfy both.
    EXPECT_FALSE(clause_holds(std::vector{in_ab, not_ab}, frame, row));
  }
  // The frame has one column, so column 1 does not exist. That is an internal error and not a
  // condition that merely fails.
  EXPECT_THROW(clause_holds(std::vector{TextCondition{{"A"}, 1, false}}, frame, 0),
               InternalError);

  // The flag is the answer wanted from "does some clause hold". With no clauses that answer is no,
  // so the set matches when the flag is false and fails when it is true.
  EXPECT_FALSE(condition_set_matches(ConditionSet{{}, true}, frame, 0));
  EXPECT_TRUE(condition_set_matches(ConditionSet{{}, false}, frame, 0));
  const ConditionSet either{{{not_ab}, {in_ab}}, true};
  EXPECT_TRUE(condition_set_matches(either, frame, 0));
  EXPECT_TRUE(condition_set_matches(either, frame, 2));
  const ConditionSet only_b{{{in_ab}}, false};
  EXPECT_FALSE(condition_set_matches(only_b, frame, 0));
  EXPECT_TRUE(condition_set_matches(only_b, frame, 1));

  // Row 0 holds "B": the first clause fails and the second gives true. Row 1 holds "b", so the
  // first clause already applies and gives false.
  const OutcomeTable table{{{{not_ab}, false}, {{in_ab}, true}}, false};
  EXPECT_TRUE(select_clause_outcome(table, frame, 0)) << "the second entry matches";
  EXPECT_FALSE(select_clause_outcome(table, frame, 1));
  EXPECT_TRUE(select_clause_outcome(OutcomeTable{{{{in_ab}, false}}, true}, frame, 1))
      << "the fallback";
  EXPECT_FALSE(select_clause_outcome(OutcomeTable{{{{}, false}}, true}, frame, 1))
      << "an entry without conditions holds";
}

TEST(ColumnChecks, KeyCellsNeedCompletedKeys) {
  // Column 1 is completed at row 0 only.
  Frame frame = new_frame_builder(2);
  for (std::uint64_t row = 0; row < 2; ++row)
    append_builder_row(frame, 0, RowOriginKind::DriverRow, row, {});
  const std::vector<std::uint64_t> rows{0, 1};
  store_column_rows(frame, rows, 0, testing::buffer_of({std::int64_t{7}, std::int64_t{8}}));
  write_frame_owned_cell(frame, 0, 1, std::string("x"));
  // The cells come back in the order of this list and not in column order, so the text from column
  // 1 precedes the 7 from column 0.
  const std::vector<std::uint64_t> keys{1, 0};
  const auto first = complete_key_cells(frame, keys, 0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->cells, (std::vector<OwnedCell>{std::string("x"), std::int64_t{7}}));
  EXPECT_EQ(first->row, 0u);
  // Column 1 was not written at row 1. complete_key_cells returns nothing for such a key, whereas
  // collect_key_cells puts Missing in its place.
  EXPECT_FALSE(complete_key_cells(frame, keys, 1).has_value());
  EXPECT_EQ(collect_key_cells(frame, keys, 1), (std::vector<OwnedCell>{Missing{}, std::int64_t{8}}));
}

TEST(ColumnChecks, GroupCheckRows) {
  const Frame frame = check_frame({{std::string("a"), std::string("b"), std::string("a")},
                                   {std::int64_t{1}, std::int64_t{1}, std::int64_t{1}}});
  // Column 1 is the same in all rows, so adding it to the key changes nothing: rows 0 and 2 share
  // "a" and row 1 is alone. The columns are 0 and 1, so selecting column 2 is refused, as is an
  // empty selection.
  const std::vector<std::uint64_t> first{0}, both{1, 0}, none{}, outside{2};
  EXPECT_EQ(group_check_rows(frame, first, 0).value(), (CheckRowGroups{{0, 2}, {1}}));
  EXPECT_EQ(group_check_rows(frame, both, 0).value(), (CheckRowGroups{{0, 2}, {1}}));
  EXPECT_EQ(group_check_rows(frame, none, 0).error(),
            CheckGroupingFailure(ColumnSelection(column_selection::Empty{})));
  EXPECT_EQ(group_check_rows(frame, outside, 0).error(),
            CheckGroupingFailure(ColumnSelection(column_selection::OutOfRange{0, 2})));

  // The first list holds offsets into the second, and each neighbouring pair bounds one group: 0
  // to 2 gives {4, 1}, 2 to 2 is empty and 2 to 3 gives {0}.
  EXPECT_EQ(collect_row_groups(RowGroups{{0, 2, 2, 3}, {4, 1, 0}}),
            (CheckRowGroups{{4, 1}, {}, {0}}));
  EXPECT_TRUE(collect_row_groups(RowGroups{}).empty());
}

TEST(ColumnChecks, OutputColumnsAndCheckRecords) {
  testing::FakePlanView plan;
  EXPECT_THROW(collect_output_column_ids(plan), InternalError);
  // The template spans columns 10, 11 and 12 and regions 0 and 1, which bind {10, 11} and {11,
  // 12}. Column 11 is bound in both regions and is the one flagged with 1.
  plan.templates.push_back({ColumnId{10}, ColumnId{13}, 0, 2});
  plan.regions = {{0, 2}, {2, 4}};
  plan.bindings = {ColumnId{10}, ColumnId{11}, ColumnId{11}, ColumnId{12}};
  EXPECT_EQ(collect_output_column_ids(plan), (std::vector<std::uint8_t>{0, 1, 0}));
  // With no regions left there is none that lacks a column, so all three flags are 1.
  plan.templates[0].end_region = 0;
  EXPECT_EQ(collect_output_column_ids(plan), (std::vector<std::uint8_t>{1, 1, 1}));
  // The end lies below the start, which counts as an empty column range and not as an error.
  plan.templates[0] = {ColumnId{10}, ColumnId{9}, 0, 0};
  EXPECT_TRUE(collect_output_column_ids(plan).empty());
  plan.templates[0] = {ColumnId{10}, ColumnId{12}, 0, 2};
  EXPECT_THROW(collect_output_column_ids(plan), InternalError) << "binding 12 is outside";

  plan.checks = {{PlanCheckKind::Mandatory, "A", 0},
                 {PlanCheckKind::WholeKey, "B", 1},
                 {PlanCheckKind::AllowedValues, "A", 1}};
  EXPECT_EQ(check_declaration(plan, CheckId{0}).kind, PlanCheckKind::Mandatory);
  // Record 1 exists but is of kind WholeKey and is refused as a declaration. Id 3 is one past the
  // last record.
  EXPECT_THROW(check_declaration(plan, CheckId{1}), InternalError);
  EXPECT_THROW(check_declaration(plan, CheckId{3}), InternalError);
  // Two records are named "A", and the flag 0 of the first wins over the flag 1 of the second. An
  // unknown name gives false, and "a" is unknown because case counts.
  EXPECT_FALSE(check_flag_by_name(plan, "A")) << "the first record named A";
  EXPECT_TRUE(check_flag_by_name(plan, "B"));
  EXPECT_FALSE(check_flag_by_name(plan, "a"));
}

TEST(ColumnChecks, SampleCells) {
  EXPECT_EQ(sample_cell(ColumnType::Str), OwnedCell(std::string("sample")));
  EXPECT_EQ(sample_cell(ColumnType::Int), OwnedCell(std::int64_t{0}));
  EXPECT_EQ(sample_cell(ColumnType::Float), OwnedCell(0.0));
  EXPECT_EQ(sample_cell(ColumnType::Date), OwnedCell(CalendarDate{2000, 1, 1}));
  EXPECT_EQ(sample_cell(ColumnType::DateTime), OwnedCell(DateTime{CalendarDate{2000, 1, 1}, 0, 0, 0}));
}

}  // namespace
}  // namespace quelt
