// The source decoder a specification run reads its inputs through: source
// decoding and partition scans behind the run driver's port, with each
// failure kept whole for the reports and classed by whether the run may go
// on decoding its other inputs.
#pragma once

#include <memory>

#include "adapters/source_decoding/partition_scan.h"
#include "adapters/source_decoding/source_decoding.h"
#include "core/specification_run/source_decoder_port.h"

namespace quelt {

// Whether decoding goes on after the failure: exactly for the failures of
// the input's data, each reported as a condition of that input; a budget,
// an internal failure or a reader that cannot run stops it.
bool decoding_goes_on(const SourceDecodeFailure& failure);

class SourceDecodeFailureDetail final : public DecodeFailureDetail {
 public:
  explicit SourceDecodeFailureDetail(SourceDecodeFailure failure) : failure_(std::move(failure)) {}
  const SourceDecodeFailure& failure() const noexcept { return failure_; }

 private:
  SourceDecodeFailure failure_;
};

InputDecodeFailure input_decode_failure(SourceDecodeFailure failure);
// The decoding failure a run recorded; null for a failure of another decoder.
const SourceDecodeFailure* source_decode_failure_of(const InputDecodeFailure& failure);

class RunSourceDecoder final : public SourceDecoder {
 public:
  // The readers outlive the decoder.
  explicit RunSourceDecoder(const SourceFormatReaders& readers) : readers_(readers) {}

  std::optional<std::vector<ColumnField>> decode_source_input(const SourceInterpretation& input,
                                                              std::string_view bytes,
                                                              bool odm_long) const override;
  std::expected<ColumnTable, InputDecodeFailure> decode_tabular_source(
      const SourceInterpretation& input, std::string_view bytes, bool odm_long) const override;
  std::expected<ColumnTable, InputDecodeFailure> decode_selected_columns(
      const SourceInterpretation& input, std::string_view bytes,
      const KeptColumns& selection) const override;
  SourceScanAnswer scan_source_partitions(const SourceInterpretation& input, std::string_view bytes,
                                          bool odm_long, std::uint64_t partition_rows,
                                          const ScannedPartitionSink& sink,
                                          const std::vector<bool>* read) const override;
  std::expected<ColumnTable, InputDecodeFailure> decode_source_partition(
      const ScannedSource& scan, std::string_view bytes, std::uint64_t first_row,
      std::uint64_t end_row) const override;
  std::optional<std::expected<ColumnTable, InputDecodeFailure>> decode_provided_table(
      const SourceInterpretation& input, const std::shared_ptr<const ColumnTable>& provided,
      bool odm_long) const override;

 private:
  const SourceFormatReaders& readers_;
};

}  // namespace quelt
