/*
 * Runs a plan over an input held as partitions, decoding them one by one instead of loading the
 * whole input. A caller can first ask which keys such a scan would partition on, and no answer
 * means the plan does not allow it. The run itself passes admission and the refusal check before
 * its chunks start. Rows are then reached in two ways: a chunk that runs has its partition decoded
 * for it, while reads by whole-input row number go through a view that keeps a single decoded
 * partition.
 */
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

// Decodes each partition as its chunk comes to run.
class ScanPartitionProvider final : public ChunkRowProvider {
 public:
  ScanPartitionProvider(const PartitionScan& scan, const RowSource& whole)
      : scan_(scan), whole_(whole) {}
  std::expected<std::unique_ptr<RowSource>, ExecutionError> chunk_rows(const RowRange& range,
                                                                       bool runs) override {
    // A chunk that does not run still gets a row source of the right range, cut from the
    // whole-input view rather than decoded up front.
    if (!runs) return std::make_unique<RowSlice>(whole_, range.start, row_range_length(range));
    std::unique_ptr<RowSource> rows = scan_.decoder->decode_partition(range);
    // A null result from the decoder ends the run as stopped, not as a decoding fault.
    if (!rows) return std::unexpected(ExecutionError(execution_failure::Stopped{}));
    const std::span<const FieldDescriptor> fields = rows->fields();
    // The decoded fields must equal the scan's in number, order and content; the failure carries
    // the fields actually found.
    if (!std::equal(fields.begin(), fields.end(), scan_.fields.begin(), scan_.fields.end())) {
      return std::unexpected(ExecutionError(execution_failure::FrameFault{
          std::vector<FieldDescriptor>(fields.begin(), fields.end())}));
    }
    return rows;
  }

 private:
  // Both references are borrowed, so the scan and the whole-input view must outlive this provider.
  const PartitionScan& scan_;
  const RowSource& whole_;
};

}  // namespace

ScannedPartitionRows::ScannedPartitionRows(std::span<const RowRange> partitions,
                                           std::span<const FieldDescriptor> fields,
                                           PartitionDecoder& decoder)
    : partitions_(partitions), fields_(fields), decoder_(decoder) {
  // The row count is the highest end, not the sum of lengths: partitions [0,4) and [6,10) give 10
  // rows, though rows 4 and 5 lie in neither.
  for (const RowRange& range : partitions_) rows_ = std::max(rows_, range.end);
}

ScannedPartitionRows::~ScannedPartitionRows() = default;

// Returns a borrowed pointer that lasts only until a row of another partition is asked for.
// `index` is set only when a partition is found. Although const, the call replaces the cached
// partition, so calls on one object must not overlap.
const RowSource* ScannedPartitionRows::decoded_partition(std::uint64_t row,
                                                         std::size_t& index) const {
  // Reads come in runs over one partition: the decoded one is asked first.
  if (cached_ && cached_index_ < partitions_.size()) {
    const RowRange& held = partitions_[cached_index_];
    if (row >= held.start && row < held.end) {
      index = cached_index_;
      return cached_.get();
    }
  }
  // The partitions lie in row order: the one holding the row is the first
  // that ends past it.
  const auto found = std::upper_bound(partitions_.begin(), partitions_.end(), row,
                                      [](std::uint64_t value, const RowRange& range) { return value < range.end; });
  // The search looks only at ends, so a gap needs the start check: with [0,4) and [6,10), row 5
  // finds the second partition but lies before its start.
  if (found == partitions_.end() || row < found->start) return nullptr;
  index = static_cast<std::size_t>(found - partitions_.begin());
  if (!cached_ || cached_index_ != index) {
    // The old partition is released before the next is decoded, so this cache never holds two at
    // once.
    cached_.reset();
    cached_ = decoder_.decode_partition(*found);
    cached_index_ = index;
  }
  return cached_.get();
}

std::expected<CellRef, OutOfBounds> ScannedPartitionRows::read_cell(std::uint64_t row,
                                                                    std::uint64_t column) const {
  std::size_t index = 0;
  const RowSource* rows = decoded_partition(row, index);
  if (rows == nullptr) return std::unexpected(OutOfBounds{row, column});
  // Decoded rows count from zero within their partition: row 7 of [6,10) is read as row 1.
  return rows->read_cell(row - partitions_[index].start, column);
}

std::optional<PartitionPiece> ScannedPartitionRows::partition_at(std::uint64_t row) const {
  std::size_t index = 0;
  const RowSource* rows = decoded_partition(row, index);
  if (rows == nullptr) return std::nullopt;
  // The piece points into the cached partition and goes stale once another one replaces it.
  return PartitionPiece{rows, partitions_[index].start, partitions_[index].end, 0};
}

std::optional<std::vector<std::uint64_t>> query_partition_scan(const PlanView& plan,
                                                               std::uint64_t bound) {
  // The bound is cut to the number of output key columns: a bound of 5 with 3 keys gives 3.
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
  // Declared before the run state and the provider, so that it is destroyed after them.
  const ScannedPartitionRows whole(scan.partitions, scan.fields, *scan.decoder);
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
  // The cap is the longest partition, since each is decoded separately: lengths 4 and 6 give 6.
  // With no partitions, or only empty ones, it stays at 1.
  main.row_cap = std::max<std::uint64_t>(longest, 1);
  ScanPartitionProvider partitions(scan, whole);
  return run_plan_chunks(plan, inputs, main, sink, key_count, scan.partitions, partitions);
}

}  // namespace quelt
