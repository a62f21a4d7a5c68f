/*
 * Default implementations of the Parquet half of the reader interface, forwarding to the parquet
 * functions and passing their errors through. Scanning and partition decoding work as a pair: the
 * scan returns an opaque state, and decoding takes that state back along with the file's bytes to
 * read a row range.
 */
#include "adapters/source_decoding/format_readers.h"

#include "adapters/parquet_source/parquet_admission.h"
#include "adapters/parquet_source/parquet_entry.h"
#include "core/internal_error.h"

namespace quelt {

std::expected<ColumnTable, ParquetReadError> SourceFormatReaders::read_parquet_table(
    std::string_view bytes, bool odm_long) const {
  return odm_long ? parquet::read_parquet_flat_odm_table(bytes)
                  : parquet::read_parquet_table(bytes);
}

std::expected<std::vector<ColumnField>, ParquetReadError>
SourceFormatReaders::admit_parquet_profile(std::string_view bytes, bool odm_long) const {
  return parquet::admit_parquet_source(bytes, odm_long);
}

std::expected<std::shared_ptr<const ParquetScanState>, ParquetReadError>
SourceFormatReaders::scan_parquet_partitions(std::string_view bytes, bool odm_long,
                                             std::uint64_t partition_rows,
                                             const PartitionSink& sink) const {
  // The reader hands over partitions until the first that fails; a failed
  // scan's caller discards what it was handed.
  auto opened = parquet::scan_parquet_partitions(bytes, odm_long, partition_rows, sink);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // The concrete type is hidden behind the base class here, and decode_parquet_partition recovers
  // it.
  return std::shared_ptr<const ParquetScanState>(std::move(*opened));
}

std::expected<ColumnTable, ParquetReadError> SourceFormatReaders::decode_parquet_partition(
    const ParquetScanState& state, std::string_view bytes, std::uint64_t first_row,
    std::uint64_t end_row) const {
  // The pointer form of the cast yields null for any other state type, which the check below turns
  // into an internal error. A subclass that overrides the scan with its own state type must
  // therefore override this method too.
  const auto* opened = dynamic_cast<const parquet::OpenedParquetSource*>(&state);
  QUELT_CHECK(opened != nullptr, "a Parquet partition decodes from the reader's own scan");
  return parquet::decode_parquet_partition(*opened, bytes, first_row, end_row);
}

}  // namespace quelt
