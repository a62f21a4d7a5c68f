#include "core/dataset/columnar/execution/partition_scan_execution.h"

#include <algorithm>
#include <span>
#include <utility>

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/plan/admission.h"
#include "core/dataset/columnar/execution/partitions.h"
#include "core/dataset/columnar/execution/plan_execution_internal.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/relation_plan.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

// Every driver row of the scan, for the reads of the whole run (the checks
// over the merged output). A read decodes the partition that holds the row
// and keeps it until a row of another partition is read.
class ScannedDriverRows final : public RowSource {
 public:
  explicit ScannedDriverRows(const PartitionScan& scan) : scan_(scan) {
    for (const RowRange& range : scan.partitions) rows_ = std::max(rows_, range.end);
  }
  std::span<const FieldDescriptor> fields() const override { return scan_.fields; }
  std::uint64_t row_count() const override { return rows_; }
  std::span<const RowRange> scanned_partitions() const override { return scan_.partitions; }
  std::expected<CellRef, OutOfBounds> read_cell(std::uint64_t row,
                                                std::uint64_t column) const override {
    const auto found = std::find_if(scan_.partitions.begin(), scan_.partitions.end(),
                                    [&](const RowRange& range) { return row >= range.start && row < range.end; });
    if (found == scan_.partitions.end()) return std::unexpected(OutOfBounds{row, column});
    const std::size_t index = static_cast<std::size_t>(found - scan_.partitions.begin());
    if (!cached_ || cached_index_ != index) {
      cached_ = scan_.decoder->decode_partition(*found);
      cached_index_ = index;
      if (!cached_) return std::unexpected(OutOfBounds{row, column});
    }
    return cached_->read_cell(row - found->start, column);
  }

 private:
  const PartitionScan& scan_;
  std::uint64_t rows_ = 0;
  mutable std::unique_ptr<RowSource> cached_;
  mutable std::size_t cached_index_ = 0;
};

// Decodes each partition as its chunk comes to run.
class ScanPartitionProvider final : public ChunkRowProvider {
 public:
  ScanPartitionProvider(const PartitionScan& scan, const RowSource& whole)
      : scan_(scan), whole_(whole) {}
  std::expected<std::unique_ptr<RowSource>, ExecutionError> chunk_rows(const RowRange& range,
                                                                       bool runs) override {
    if (!runs) return std::make_unique<RowSlice>(whole_, range.start, row_range_length(range));
    std::unique_ptr<RowSource> rows = scan_.decoder->decode_partition(range);
    if (!rows) return std::unexpected(ExecutionError(execution_failure::Stopped{}));
    const std::span<const FieldDescriptor> fields = rows->fields();
    if (!std::equal(fields.begin(), fields.end(), scan_.fields.begin(), scan_.fields.end())) {
      return std::unexpected(ExecutionError(execution_failure::FrameFault{
          std::vector<FieldDescriptor>(fields.begin(), fields.end())}));
    }
    return rows;
  }

 private:
  const PartitionScan& scan_;
  const RowSource& whole_;
};

}  // namespace

std::optional<std::vector<std::uint64_t>> query_partition_scan(const PlanView& plan,
                                                               std::uint64_t bound) {
  const std::uint64_t key_count =
      bound == 0 ? 0 : std::min<std::uint64_t>(bound, plan.output_key_columns().size());
  if (plan.partition_check(key_count)) return std::nullopt;
  // A pair joins every driver record, which a scan never holds at once.
  const PlanRegion region = plan.region(0);
  for (std::uint32_t relation = region.first_relation; relation < region.end_relation; ++relation) {
    if (plan.relation(relation).declaration.source == RelationSourceKind::Pair) return std::nullopt;
  }
  return plan.partition_keys(key_count);
}

ExecutionResult execute_plan_by_partition_scan(const PlanView& plan, const PartitionScan& scan,
                                               const PlanRunInputs& inputs,
                                               std::uint64_t partition_key_cap) {
  QUELT_CHECK(scan.decoder != nullptr, "a partition scan has its decoder");
  const std::uint64_t key_count =
      std::min<std::uint64_t>(partition_key_cap, plan.output_key_columns().size());
  PhaseTrackingSink sink(inputs.progress);
  sink.start(RunPhase::Admission);
  const ScannedDriverRows whole(scan);
  RunState main = new_plan_run(plan, inputs, whole);

  std::vector<std::uint64_t> lengths;
  lengths.reserve(scan.partitions.size());
  std::uint64_t longest = 0;
  for (const RowRange& range : scan.partitions) {
    lengths.push_back(row_range_length(range));
    longest = std::max(longest, lengths.back());
  }
  if (auto admitted = run_admit_stage(main, lengths); !admitted) {
    return fail_plan_run(plan, main, sink, std::move(admitted).error());
  }
  if (std::optional<ExecutionError> refusal = partition_refusal(plan, key_count)) {
    return fail_plan_run(plan, main, sink, std::move(*refusal));
  }
  main.row_cap = std::max<std::uint64_t>(longest, 1);
  ScanPartitionProvider partitions(scan, whole);
  return run_plan_chunks(plan, inputs, main, sink, key_count, scan.partitions, partitions);
}

}  // namespace quelt
