// Running a plan over a driver input read partition by partition: the
// partitions of the scan are the chunks, each decoded only when it runs, so
// that the whole input is never held decoded at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/execution/plan_execution.h"
#include "core/dataset/row_cut.h"

namespace quelt {

// Decodes rows [start, end) of the scanned driver input; none when decoding
// failed, the decoder keeping the failure for its caller to report.
class PartitionDecoder {
 public:
  virtual std::unique_ptr<RowSource> decode_partition(const RowRange& range) = 0;

 protected:
  ~PartitionDecoder() = default;
};

// Every row of a scanned input, for reads of the input as a whole: a read
// decodes the partition that holds the row and keeps it until a row of
// another partition is read. Borrows the partitions, fields and decoder.
class ScannedPartitionRows final : public RowSource {
 public:
  ScannedPartitionRows(std::span<const RowRange> partitions, std::span<const FieldDescriptor> fields,
                       PartitionDecoder& decoder);
  ~ScannedPartitionRows() override;
  std::span<const FieldDescriptor> fields() const override { return fields_; }
  std::uint64_t row_count() const override { return rows_; }
  std::span<const RowRange> scanned_partitions() const override { return partitions_; }
  std::expected<CellRef, OutOfBounds> read_cell(std::uint64_t row,
                                                std::uint64_t column) const override;
  std::optional<PartitionPiece> partition_at(std::uint64_t row) const override;

 private:
  // The decoded partition holding the row and its position; none past the
  // partitions or when it does not decode.
  const RowSource* decoded_partition(std::uint64_t row, std::size_t& index) const;

  std::span<const RowRange> partitions_;
  std::span<const FieldDescriptor> fields_;
  PartitionDecoder& decoder_;
  std::uint64_t rows_ = 0;
  mutable std::unique_ptr<RowSource> cached_;
  mutable std::size_t cached_index_ = 0;
};

// The partitions of the driver input in row order, the fields every
// partition decodes to, and the decoder of a partition.
struct PartitionScan {
  std::vector<RowRange> partitions;
  std::vector<FieldDescriptor> fields;
  PartitionDecoder* decoder = nullptr;
};

// Whether the plan runs by partitions with the leading output keys bounded
// by `bound` (0: none), and the driver fields a row cut keeps groups of
// (empty: a cut by size); none when it cannot.
std::optional<std::vector<std::uint64_t>> query_partition_scan(const PlanView& plan,
                                                               std::uint64_t bound);

// The row-phase executor's chunked run with the scan's partitions as its
// chunks: no fall back and no new cut, the row cap always the longest
// partition (at least 1). The driver rows of `inputs` are not read. A
// partition that fails to decode stops the run; one whose fields differ
// from the scan's fails it as input that does not fit the plan.
ExecutionResult execute_plan_by_partition_scan(const PlanView& plan, const PartitionScan& scan,
                                               const PlanRunInputs& inputs,
                                               std::uint64_t partition_key_cap);

}  // namespace quelt
