/*
 * Runs a plan over lab rows that a decoder supplies partition by partition, and compares the
 * result with a run that is given the same 25 rows whole. `CopyingDecoder` cuts its partitions
 * from the table the whole run reads, so a difference can only come from the way the rows are
 * scanned. The other tests cover a decode that returns null, decoded fields that differ from the
 * scan's, and plans for which the scan query gives no answer.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/execution/partition_scan_execution.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/plan/run_events.h"
#include "support/fake_plan_view.h"
#include "support/fake_run_ports.h"
#include "support/lab_partition_plan.h"

namespace quelt {
namespace {

using testing::FakeRowSource;
using testing::part_cell;
using testing::part_date;
using testing::part_text;
using testing::PartitionPlan;
using testing::subject_rows;

// 25 lab rows of five subjects with five rows each; AVAL of row 7 missing.
std::vector<std::vector<OwnedCell>> scanned_lab_columns() {
  // Row 7 shows the pattern: subject S2 (7 / 5 + 1), test ALT as the row is odd, day 3 (7 % 5 + 1)
  // and a missing value. Row 8 has 8 * 1.5 + 1 = 13.
  std::vector<std::vector<OwnedCell>> columns(4);
  for (int row = 0; row < 25; ++row) {
    columns[0].push_back(std::string("S") + std::to_string(row / 5 + 1));
    columns[1].push_back(part_text(row % 2 == 0 ? "HGB" : "ALT"));
    columns[2].push_back(part_date(1, row % 5 + 1));
    columns[3].push_back(row == 7 ? OwnedCell{Missing{}} : OwnedCell{row * 1.5 + 1});
  }
  return columns;
}

// Decodes a partition by copying its rows out of the whole table; counts
// the decodes and fails the one numbered `failing` (from 1).
class CopyingDecoder final : public PartitionDecoder {
 public:
  std::vector<std::vector<OwnedCell>> columns = scanned_lab_columns();
  // Handed to each decoded source as its fields. A test can change them without touching the
  // cells, to make the decoder disagree with the scan.
  std::vector<FieldDescriptor> fields = testing::kLabFields;
  std::uint64_t decodes = 0;
  std::uint64_t failing = 0;

  std::unique_ptr<RowSource> decode_partition(const RowRange& range) override {
    // The counter goes up before the comparison, so the failed call is counted too, and `failing`
    // at 0 matches no call.
    if (++decodes == failing) return nullptr;
    std::vector<std::vector<OwnedCell>> part(columns.size());
    for (std::size_t column = 0; column < columns.size(); ++column) {
      // The range is half open: {20, 25} copies rows 20 to 24. Copying leaves the whole table
      // intact for later decodes.
      part[column].assign(columns[column].begin() + static_cast<std::ptrdiff_t>(range.start),
                          columns[column].begin() + static_cast<std::ptrdiff_t>(range.end));
    }
    return std::make_unique<FakeRowSource>(fields, std::move(part), range.end - range.start);
  }
};

// Keeps progress events only, as "first word:second word", and ignores the other events. The scan
// of `kPartitionsOfTen` gives "3:5" for its last partition, which has five rows.
class PartitionTrace final : public RunEventSink {
 public:
  std::vector<std::string> partitions;
  void run_event(const RunEvent& event) override {
    if (const auto* progress = std::get_if<run_event::Progress>(&event)) {
      partitions.push_back(std::to_string(progress->words[0]) + ":" + std::to_string(progress->words[1]));
    }
  }
};

std::string output_rows(const DerivedOutput& output) {
  std::ostringstream out;
  for (std::uint64_t row = 0; row < output.rows; ++row) {
    for (std::size_t column = 0; column < output.columns.size(); ++column) {
      out << (column ? " " : "") << part_cell(read_column_cell(output.columns[column], row));
    }
    out << "\n";
  }
  return out.str();
}

// Contiguous ranges that cover all 25 rows. With five rows to a subject, the cuts at 10 and 20
// fall between subjects.
const std::vector<RowRange> kPartitionsOfTen{{0, 10}, {10, 20}, {20, 25}};

TEST(PartitionScanExecution, ScannedPartitionsMatchTheUnscannedRun) {
  PartitionPlan built;
  built.plan.cut_fields = std::vector<std::uint64_t>{0};
  const FakeRowSource subjects = subject_rows();
  const FakeRowSource lab(testing::kLabFields, scanned_lab_columns(), 25);
  const ExecutionResult whole =
      execute_plan_unpartitioned(built.plan, PlanRunInputs{&lab, {&subjects}, nullptr, nullptr, nullptr, HashSeed{3}});
  ASSERT_TRUE(whole.outcome.has_value());

  CopyingDecoder decoder;
  PartitionTrace trace;
  const PartitionScan scan{kPartitionsOfTen, testing::kLabFields, &decoder};
  // The driver rows are null in these inputs because they come through the scan; the subjects are
  // still passed whole.
  const ExecutionResult scanned = execute_plan_by_partition_scan(
      built.plan, scan, PlanRunInputs{nullptr, {&subjects}, nullptr, nullptr, &trace, HashSeed{3}}, 1);
  ASSERT_TRUE(scanned.outcome.has_value());
  EXPECT_EQ(output_rows(*scanned.outcome), output_rows(*whole.outcome));
  EXPECT_EQ(scanned.handler_counts, whole.handler_counts);
  EXPECT_EQ(scanned.findings, whole.findings);
  // The cap equals the longest partition, ten rows, and not the 25 of the table.
  EXPECT_EQ(scanned.outcome->row_cap, 10u);
  EXPECT_EQ(trace.partitions, (std::vector<std::string>{"1:10", "2:10", "3:5"}));
  EXPECT_EQ(decoder.decodes, 3u);
}

TEST(PartitionScanExecution, AFailedDecodeStopsAndOtherFieldsFail) {
  const PartitionPlan built;
  const FakeRowSource subjects = subject_rows();
  const PlanRunInputs inputs{nullptr, {&subjects}, nullptr, nullptr, nullptr, HashSeed{3}};

  CopyingDecoder failing;
  // The second decode fails, so the run ends as stopped, without handler counts, and the third
  // partition is never asked for: `decodes` stays at 2.
  failing.failing = 2;
  const ExecutionResult stopped = execute_plan_by_partition_scan(
      built.plan, PartitionScan{kPartitionsOfTen, testing::kLabFields, &failing}, inputs, 0);
  ASSERT_FALSE(stopped.outcome.has_value());
  EXPECT_TRUE(stopped.outcome.error().stopped());
  EXPECT_TRUE(stopped.handler_counts.empty());
  EXPECT_EQ(failing.decodes, 2u);

  // One value kind differs from the scan's fields.
  CopyingDecoder other_kind;
  // The scan still announces `kLabFields`, so the two disagree on column 3. The error carries the
  // decoder's fields, not the announced ones.
  other_kind.fields[3].type = ColumnType::Str;
  const ExecutionResult misfit = execute_plan_by_partition_scan(
      built.plan, PartitionScan{kPartitionsOfTen, testing::kLabFields, &other_kind}, inputs, 0);
  ASSERT_FALSE(misfit.outcome.has_value());
  EXPECT_EQ(misfit.outcome.error(),
            ExecutionError(execution_failure::FrameFault{other_kind.fields}));
}

// An empty list and no list are different answers: the first plan can be scanned with no cut
// fields, the second cannot be scanned. In the last case cut field 0 is available, yet the
// refusing stage alone is enough to give no answer.
TEST(PartitionScanExecution, TheQueryBoundsTheKeysAndHonoursARefusal) {
  PartitionPlan built;
  built.plan.cut_fields = std::vector<std::uint64_t>{};
  EXPECT_EQ(query_partition_scan(built.plan, 0), std::vector<std::uint64_t>{});
  built.plan.cut_fields = std::nullopt;
  EXPECT_EQ(query_partition_scan(built.plan, 2), std::nullopt);
  built.plan.cut_fields = std::vector<std::uint64_t>{0};
  built.plan.refusing_stage = RowStage{row_stage::Window{BindingId{5}}};
  EXPECT_EQ(query_partition_scan(built.plan, 1), std::nullopt);
}

}  // namespace
}  // namespace quelt
