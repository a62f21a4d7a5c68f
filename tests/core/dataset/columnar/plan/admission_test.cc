/*
 * Tests the checks on size and shape that come before a run computes anything: output geometry,
 * input limits, agreement of the tables with the plan, project functions and recorded output rows.
 * The tables state their fields and a row count but hold no cells, so tables of many million rows
 * cost almost no memory. The plan lists the expected fields in driver_sources, the primary first
 * and the extra inputs after it, and failures number the inputs the same way: 0 is the primary, 1
 * the first extra. check_plan_inputs compares tables with the plan, and run_admit_stage reports
 * the same mismatch as its own failure and adds the limits.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/plan/admission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dataset/columnar/plan/plan_inputs.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "support/fake_plan_view.h"
#include "support/fake_run_ports.h"

namespace quelt {
namespace {

using testing::FakePlanView;
using testing::FakeRowSource;

// Names the columns C0, C1 and so on. Building the plan's fields and the table's fields with the
// same count gives equal schemas, so that a case fails for its size and not for a mismatch.
std::vector<FieldDescriptor> admit_int_fields(std::uint64_t count) {
  std::vector<FieldDescriptor> fields;
  for (std::uint64_t column = 0; column < count; ++column) {
    fields.push_back({"C" + std::to_string(column), ColumnType::Int});
  }
  return fields;
}

// Builds the complete expected error, so a comparison covers the input number, the resource, the
// limit and the measured value together.
ExecutionError admit_input_limit(std::uint64_t input, LimitResource resource, std::uint64_t limit,
                           std::uint64_t actual) {
  return ExecutionError(execution_failure::InputLimit{input, resource, limit, actual});
}

TEST(OutputGeometry, Limits) {
  struct Case {
    const char* name;
    std::uint64_t rows;
    std::uint64_t columns;
    std::optional<ExecutionError> failure;
  };
  // The cell limit is the product of rows and columns: 625,000 x 1,024 and 10,000,000 x 64 are
  // both exactly 640,000,000 and pass. 700,000 x 1,000 breaks it although rows and columns are
  // each within their own limits. The case of 1,025 columns has no rows, so the column limit holds
  // even for an output without cells.
  const Case cases[] = {
      {"at every limit", 625000, 1024, std::nullopt},
      {"10,000,000 rows", 10000000, 64, std::nullopt},
      {"one row more", 10000001, 1,
       ExecutionError(execution_failure::Limit{LimitResource::OutputRows, 10000000, 10000001})},
      {"one column more", 0, 1025,
       ExecutionError(execution_failure::PathLimit{
           {"output.columns"}, LimitResource::OutputColumns, 1024, 1025})},
      {"cells", 700000, 1000,
       ExecutionError(execution_failure::Limit{LimitResource::OutputCells, 640000000, 700000000})},
  };
  for (const Case& c : cases) {
    const auto status = check_output_geometry(c.rows, c.columns);
    // An empty failure means the geometry must be accepted. The ASSERT stops the test before
    // error() is called on a status that holds no error.
    if (c.failure) {
      ASSERT_FALSE(status.has_value()) << c.name;
      EXPECT_EQ(status.error(), *c.failure) << c.name;
    } else {
      EXPECT_TRUE(status.has_value()) << c.name;
    }
  }
}

// One plan with its tables. extras leaves out the primary, and an empty failure means that the
// stage must admit the run.
struct AdmitCase {
  const char* name;
  std::uint64_t primary_rows;
  std::uint64_t primary_columns;
  std::uint64_t extras;
  std::uint64_t output_columns;
  std::optional<ExecutionError> failure;
};

TEST(AdmitStage, InputAndSourceLimits) {
  // Some cases break two limits or sit on the edge of one. With 20,000,000 rows and 1,025 columns
  // the column limit is the one reported. The source limit of 64 counts the primary, so 63 extra
  // inputs fit and 64 make 65.
  const AdmitCase cases[] = {
      {"exactly at the limits", 10000000, 64, 0, 4, std::nullopt},
      {"a row too many", 10000001, 1, 0, 4, admit_input_limit(0, LimitResource::Rows, 10000000, 10000001)},
      {"columns come first", 20000000, 1025, 0, 4,
       admit_input_limit(0, LimitResource::Columns, 1024, 1025)},
      {"1,000 columns of 700,000 rows fail on cells", 700000, 1000, 0, 4,
       admit_input_limit(0, LimitResource::Cells, 640000000, 700000000)},
      {"63 extra inputs", 1, 1, 63, 4, std::nullopt},
      {"64 extra inputs", 1, 1, 64, 4,
       ExecutionError(execution_failure::Limit{LimitResource::Sources, 64, 65})},
      {"an output of 1,025 columns", 1, 1, 0, 1025,
       ExecutionError(execution_failure::PathLimit{
           {"output.columns"}, LimitResource::OutputColumns, 1024, 1025})},
  };
  for (const AdmitCase& c : cases) {
    FakePlanView plan;
    // The region carries the number of output columns under test and the number of driver sources,
    // which is the extra inputs plus one for the primary. It has to agree with the driver_sources
    // pushed below.
    plan.output = PlanRegion{0, 0, 0, static_cast<std::uint32_t>(c.output_columns), 0,
                             static_cast<std::uint32_t>(c.extras + 1), 0, 0, false, {}, {}};
    plan.driver_sources.push_back(admit_int_fields(c.primary_columns));
    std::vector<FakeRowSource> extra_tables;
    for (std::uint64_t extra = 0; extra < c.extras; ++extra) {
      plan.driver_sources.push_back(admit_int_fields(1));
      // Extra tables are one column by five rows, far below the size limits, so that their number
      // is what the cases test.
      extra_tables.emplace_back(admit_int_fields(1), std::vector<std::vector<OwnedCell>>{}, 5);
    }
    // The pointers are collected in a second loop because extra_tables may move its elements while
    // it grows. Taking addresses during the first loop would leave dangling pointers.
    std::vector<const RowSource*> extras;
    for (const FakeRowSource& table : extra_tables) extras.push_back(&table);
    const FakeRowSource primary(admit_int_fields(c.primary_columns), {}, c.primary_rows);
    RunState run(plan, primary, extras, nullptr, nullptr, HashSeed{1}, engine_reach());
    // No partition lengths are given, so the primary is measured by its own row count.
    const auto status = run_admit_stage(run, std::nullopt);
    if (c.failure) {
      ASSERT_FALSE(status.has_value()) << c.name;
      EXPECT_EQ(status.error(), *c.failure) << c.name;
    } else {
      EXPECT_TRUE(status.has_value()) << c.name;
    }
  }
}

TEST(AdmitStage, SchemasPartitionsFunctionsAndTheRowCap) {
  FakePlanView plan;
  plan.output = PlanRegion{0, 0, 0, 2, 0, 2, 0, 0, false, {}, {}};
  const std::vector<FieldDescriptor> extra_fields{
      {"A", ColumnType::Str}, {"B", ColumnType::Str}, {"C", ColumnType::Date}};
  plan.driver_sources = {admit_int_fields(2), extra_fields};
  const FakeRowSource primary(admit_int_fields(2), {}, 3);
  // Differs from the planned fields in one type, DateTime for Date in column 2, while names, order
  // and count agree. The first extra table is input 1, which is the number in the failure.
  auto other_kind = extra_fields;
  other_kind[2].type = ColumnType::DateTime;
  const FakeRowSource extra(other_kind, {}, 3);
  RunState mismatched(plan, primary, {&extra}, nullptr, nullptr, HashSeed{1}, engine_reach());
  EXPECT_EQ(run_admit_stage(mismatched, std::nullopt).error(),
            ExecutionError(execution_failure::InputUnavailable{1}));

  const FakeRowSource fitting(extra_fields, {}, 3);
  RunState run(plan, primary, {&fitting}, nullptr, nullptr, HashSeed{1}, engine_reach());
  // The lengths describe the primary, so the second one is reported against input 0, even though
  // the table itself has three rows. The first length of 10 passes.
  const std::uint64_t partitions[] = {10, 10000001};
  EXPECT_EQ(run_admit_stage(run, partitions).error(),
            admit_input_limit(0, LimitResource::Rows, 10000000, 10000001));
  // The same run is admitted after its earlier failure, so a refusal over partition lengths leaves
  // nothing behind that blocks a second try.
  EXPECT_TRUE(run_admit_stage(run, std::nullopt).has_value());

  // The plan now needs a function that the fake port does not provide. Tables and limits still
  // fit, so the missing function is what ends the stage.
  plan.functions = {"f"};
  testing::FakeFunctions functions;
  RunState without(plan, primary, {&fitting}, functions.port(), nullptr, HashSeed{1},
                   engine_reach());
  EXPECT_EQ(run_admit_stage(without, std::nullopt).error(),
            ExecutionError(execution_failure::ProjectFunction{"f"}));

  // A row cap limits what is handed out, not the frame that is built.
  run.row_cap = 100;
  // The reported limit is 10,000,000 and not the cap of 100.
  EXPECT_EQ(record_output_rows(run, 2, 0, 20000000).error(),
            ExecutionError(execution_failure::Limit{LimitResource::OutputRows, 10000000, 20000000}));
  // UINT64_MAX plus 1 does not fit in 64 bits, so the failure carries no actual count. A sum that
  // wrapped to 0 would look like an empty output and pass the limit.
  EXPECT_EQ(record_output_rows(run, 2, UINT64_MAX, 1).error(),
            ExecutionError(execution_failure::Limit{LimitResource::OutputRows, 10000000, std::nullopt}));
  run.row_cap = 0;
  // In Marking mode the 20,000,000 rows refused above are accepted.
  run.mode = RunMode::Marking;
  ASSERT_TRUE(record_output_rows(run, 2, 0, 20000000).has_value());
  ASSERT_TRUE(record_output_rows(run, 2, 0, 5).has_value());
  // Two calls were made but one mark remains, with the 5 rows of the later call, so the list does
  // not grow with each call for the same place.
  EXPECT_EQ(run.marks.row_counts, (std::vector<RowCountMark>{{0, 5}}));
  EXPECT_TRUE(new_row_mask(0, 1)->empty());
}

// An input table read partition by partition.
class AdmitScannedRows final : public RowSource {
 public:
  AdmitScannedRows(std::vector<FieldDescriptor> fields, std::vector<RowRange> partitions)
      : fields_(std::move(fields)), partitions_(std::move(partitions)) {}
  std::span<const FieldDescriptor> fields() const override { return fields_; }
  // The end of the last range is the total, so the ranges must be given in ascending order and
  // start at 0.
  std::uint64_t row_count() const override { return partitions_.empty() ? 0 : partitions_.back().end; }
  std::span<const RowRange> scanned_partitions() const override { return partitions_; }
  std::expected<CellRef, OutOfBounds> read_cell(std::uint64_t row,
                                                std::uint64_t column) const override {
    // Reading a cell fails at any position, so this source serves checks that look at fields,
    // counts and partitions.
    return std::unexpected(OutOfBounds{row, column});
  }

 private:
  std::vector<FieldDescriptor> fields_;
  // Half-open ranges: {0, 10000000} is followed by {10000000, 20000000}, with no row shared or
  // left out.
  std::vector<RowRange> partitions_;
};

TEST(PlanInputs, EachMismatchNamesTheInput) {
  const std::vector<FieldDescriptor> primary_fields{{"A", ColumnType::Str}, {"B", ColumnType::Int}};
  const std::vector<FieldDescriptor> extra_fields{{"K", ColumnType::Str}, {"D", ColumnType::Date}};
  FakePlanView plan;
  // Driver sources: the primary, two extra inputs, and one pair relation
  // that the run builds itself.
  plan.output = PlanRegion{0, 0, 0, 2, 0, 4, 0, 1, false, {}, {}};
  plan.driver_sources = {primary_fields, extra_fields, extra_fields, {}};
  plan.relations = {RelationSourceKind::Pair};
  // Four driver sources less the primary and less the one pair relation leave two tables that the
  // caller must supply.
  ASSERT_EQ(expected_extra_inputs(plan), 2u);

  // Takes the fields by value and returns the changed copy, so extra_fields stays intact for the
  // other cases.
  const auto with_field = [](std::vector<FieldDescriptor> fields, std::size_t index,
                             FieldDescriptor field) {
    fields[index] = std::move(field);
    return fields;
  };
  struct Case {
    const char* name;
    std::vector<FieldDescriptor> primary;
    std::vector<std::vector<FieldDescriptor>> extras;
    std::optional<std::uint64_t> unavailable;
  };
  // The expected number is that of the first input that does not fit: with no extra table it is 1,
  // with one table it is 2. Names are compared with their case, as "K" against "k" fails, and by
  // position, as the same two fields swapped fail as well. A table beyond the planned ones is
  // ignored even though its fields match nothing in the plan.
  const Case cases[] = {
      {"every input fits", primary_fields, {extra_fields, extra_fields}, std::nullopt},
      {"a surplus table is not read", primary_fields,
       {extra_fields, extra_fields, primary_fields}, std::nullopt},
      {"the second extra input is missing", primary_fields, {extra_fields}, 2},
      {"no extra input at all", primary_fields, {}, 1},
      {"the primary input has a column too many",
       {primary_fields[0], primary_fields[1], {"C", ColumnType::Str}},
       {extra_fields, extra_fields}, 0},
      {"a column is renamed", primary_fields,
       {extra_fields, with_field(extra_fields, 0, {"k", ColumnType::Str})}, 2},
      {"a column has another type", primary_fields,
       {with_field(extra_fields, 1, {"D", ColumnType::DateTime}), extra_fields}, 1},
      {"columns in another order", primary_fields, {{extra_fields[1], extra_fields[0]}, extra_fields},
       1},
  };
  for (const Case& c : cases) {
    const FakeRowSource primary(c.primary, {}, 1);
    std::vector<FakeRowSource> tables;
    tables.reserve(c.extras.size());
    for (const auto& fields : c.extras) tables.emplace_back(fields, std::vector<std::vector<OwnedCell>>{}, 1);
    std::vector<const RowSource*> extras;
    for (const FakeRowSource& table : tables) extras.push_back(&table);
    const auto checked = check_plan_inputs(plan, primary, extras);
    if (c.unavailable) {
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_EQ(checked.error(), ExecutionError(execution_failure::InputUnavailable{*c.unavailable}))
          << c.name;
      // The Admit stage ends with the same failure.
      RunState run(plan, primary, extras, nullptr, nullptr, HashSeed{1}, engine_reach());
      const auto admitted = run_admit_stage(run, std::nullopt);
      ASSERT_FALSE(admitted.has_value()) << c.name;
      EXPECT_EQ(admitted.error(), checked.error()) << c.name;
    } else {
      EXPECT_TRUE(checked.has_value()) << c.name;
    }
  }
}

// The scanned driver is also listed among the inputs: the limits bind each
// of its partitions, never their sum.
TEST(AdmitStage, AnInputReadByPartitionsIsMeasuredPerPartition) {
  FakePlanView plan;
  plan.output = PlanRegion{0, 0, 0, 2, 0, 2, 0, 0, false, {}, {}};
  plan.driver_sources = {admit_int_fields(2), admit_int_fields(2)};
  // Both lengths are exactly at the row limit, while their sum of 20,000,000 would be over it. The
  // extra table has the same two partitions, so this run passes only if neither input is summed.
  const std::vector<std::uint64_t> partition_lengths{10000000, 10000000};
  const AdmitScannedRows primary(admit_int_fields(2), {{0, 10000000}, {10000000, 20000000}});
  const AdmitScannedRows scanned(admit_int_fields(2), {{0, 10000000}, {10000000, 20000000}});
  RunState run(plan, primary, {&scanned}, nullptr, nullptr, HashSeed{1}, engine_reach());
  EXPECT_TRUE(run_admit_stage(run, partition_lengths).has_value());

  // The second partition runs from 10 to 10,000,011, which is 10,000,001 rows, one too many. The
  // primary's lengths still fit, so the failure names input 1.
  const AdmitScannedRows oversized(admit_int_fields(2), {{0, 10}, {10, 10000011}});
  RunState too_long(plan, primary, {&oversized}, nullptr, nullptr, HashSeed{1}, engine_reach());
  EXPECT_EQ(run_admit_stage(too_long, partition_lengths).error(),
            admit_input_limit(1, LimitResource::Rows, 10000000, 10000001));
  // The same rows held whole are one table beyond the limit.
  const FakeRowSource whole(admit_int_fields(2), {}, 20000000);
  RunState held(plan, primary, {&whole}, nullptr, nullptr, HashSeed{1}, engine_reach());
  EXPECT_EQ(run_admit_stage(held, partition_lengths).error(),
            admit_input_limit(1, LimitResource::Rows, 10000000, 20000000));
}

}  // namespace
}  // namespace quelt
