// A stand-in behind the decoder port: Parquet and ODM XML are read by the
// engine's own readers, save that a test may make the decoding of scanned
// ranges fail.
#pragma once

#include <optional>

#include "adapters/source_decoding/format_readers.h"

namespace quelt::testing {

class FakeFormatReaders final : public SourceFormatReaders {
 public:
  // Set to fail every later decode of a scanned range.
  std::optional<ParquetReadError> partition_failure;

  std::expected<ColumnTable, ParquetReadError> decode_parquet_partition(
      const ParquetScanState& state, std::string_view bytes, std::uint64_t first_row,
      std::uint64_t end_row) const override;
  std::expected<ColumnTable, OdmReadError> read_odm_clinical_items(
      std::string_view bytes) const override;
};

// A Parquet file of the engine's own writer holding `table`.
std::string parquet_file_of(const ColumnTable& table);

}  // namespace quelt::testing
