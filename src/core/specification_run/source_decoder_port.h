// The source decoder as the run driver sees it: the operations that turn an
// input's bytes, or a table the host registered for it, into a column
// table, whole or partition by partition. The readers live with the
// adapters; their failures reach the driver as opaque records that say
// only whether the run may go on decoding its other inputs.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/column_table/column_table.h"
#include "core/copy_expansion/producer_schema.h"
#include "core/source_declaration/source_declaration.h"

namespace quelt {

// How an input is read: its reader's settings and, when the input comes
// from another specification, the schema that specification promises.
struct SourceInterpretation {
  SourceDeclaration declaration;
  std::optional<ProducerSchema> producer_schema;
};

// What the decoder knows of a failure; the caller that reports it knows
// the concrete record.
class DecodeFailureDetail {
 public:
  virtual ~DecodeFailureDetail();
};

struct InputDecodeFailure {
  // A failure of the input's data, reported as a condition of that input:
  // the run goes on decoding its other inputs. Any other failure (a budget,
  // an internal failure, a reader that is not there) stops decoding.
  bool decoding_goes_on = false;
  std::shared_ptr<const DecodeFailureDetail> detail;
};

// What the decoder keeps of a scan to decode row ranges again later.
class SourceScanState {
 public:
  virtual ~SourceScanState();
};

// A scanned input: the decoder's state and the columns every partition
// decodes to.
struct ScannedSource {
  std::shared_ptr<const SourceScanState> state;
  std::vector<ColumnField> columns;
};

namespace source_scan_answer {
struct Failed {
  InputDecodeFailure failure;
};
// The input's format is not read by partitions: decode it whole.
struct NotScannable {};
}  // namespace source_scan_answer

using SourceScanAnswer =
    std::variant<ScannedSource, source_scan_answer::Failed, source_scan_answer::NotScannable>;

// Receives each partition (only borrowed) and the input row of its first row.
using ScannedPartitionSink = std::function<void(const ColumnTable& partition, std::uint64_t first_row)>;

class SourceDecoder {
 public:
  // The input's column list read ahead of decoding; none when the format
  // cannot tell it without decoding, or reading it fails.
  virtual std::optional<std::vector<ColumnField>> decode_source_input(
      const SourceInterpretation& input, std::string_view bytes, bool odm_long) const = 0;
  virtual std::expected<ColumnTable, InputDecodeFailure> decode_tabular_source(
      const SourceInterpretation& input, std::string_view bytes, bool odm_long) const = 0;
  // The whole decode of an input outside the ODM layout, with the columns
  // that `selection` does not keep released: left out of the decode where
  // the format allows it. The failures are those of decode_tabular_source.
  virtual std::expected<ColumnTable, InputDecodeFailure> decode_selected_columns(
      const SourceInterpretation& input, std::string_view bytes,
      const KeptColumns& selection) const;
  // Reads the input partition by partition of `partition_rows` rows (above
  // 0), handing each to `sink` in row order. `read`, when given, flags the
  // fields the run reads (one per field): the others may be left out of the
  // partitions, released, and decoded again from the bytes when read.
  virtual SourceScanAnswer scan_source_partitions(const SourceInterpretation& input,
                                                  std::string_view bytes, bool odm_long,
                                                  std::uint64_t partition_rows,
                                                  const ScannedPartitionSink& sink,
                                                  const std::vector<bool>* read) const = 0;
  // Rows [first_row, end_row) of a scanned input, from the bytes it was
  // scanned from.
  virtual std::expected<ColumnTable, InputDecodeFailure> decode_source_partition(
      const ScannedSource& scan, std::string_view bytes, std::uint64_t first_row,
      std::uint64_t end_row) const = 0;
  // A table the host registered for the input, brought to the input's
  // shape; none when the decoder declines it.
  virtual std::optional<std::expected<ColumnTable, InputDecodeFailure>> decode_provided_table(
      const SourceInterpretation& input, const std::shared_ptr<const ColumnTable>& provided,
      bool odm_long) const = 0;

 protected:
  ~SourceDecoder() = default;
};

}  // namespace quelt
