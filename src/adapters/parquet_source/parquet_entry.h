// The entry points through which the engine reads a Parquet source: a whole
// table (plain or in the long ODM layout), a scan that opens a source and
// hands over its partitions one by one, the rows of a range of an opened
// source, and the description of a file's schema.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "adapters/parquet_source/column_chunks.h"
#include "adapters/parquet_source/parquet_read_error.h"
#include "adapters/parquet_source/read_driver.h"
#include "adapters/parquet_source/type_name.h"
#include "core/column_table/column_table.h"

namespace quelt::parquet {

// A source a scan opened and checked; row ranges of it decode again from
// the same bytes, which its owner keeps alive.
class OpenedParquetSource final : public ParquetScanState {
 public:
  explicit OpenedParquetSource(ParsedParquetFile file) : file_(std::move(file)) {}
  const ParsedParquetFile& file() const { return file_; }

 private:
  ParsedParquetFile file_;
};

using PartitionVisitor = std::function<void(const ColumnTable& table, std::uint64_t first_row)>;

std::expected<ColumnTable, ParquetReadError> read_parquet_table(std::string_view bytes,
                                                                const ReadLimits& limits = {});
std::expected<ColumnTable, ParquetReadError> read_parquet_flat_odm_table(
    std::string_view bytes, const ReadLimits& limits = {});

// The visitor sees each partition in order until the first failure; the
// scan's failure is the one with the smallest ordering key.
std::expected<std::unique_ptr<OpenedParquetSource>, ParquetReadError> scan_parquet_partitions(
    std::string_view bytes, bool odm_long, std::uint64_t partition_rows,
    const PartitionVisitor& visitor, const ReadLimits& limits = {});

// Rows [first_row, end_row) of an opened source; `bytes` are the bytes it
// was opened on.
std::expected<ColumnTable, ParquetReadError> decode_parquet_partition(
    const OpenedParquetSource& source, std::string_view bytes, std::uint64_t first_row,
    std::uint64_t end_row);

std::expected<std::vector<LeafDescription>, ParquetReadError> describe_parquet_source_schema(
    std::string_view bytes);

}  // namespace quelt::parquet
