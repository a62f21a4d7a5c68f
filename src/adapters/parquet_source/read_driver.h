// The Parquet reading driver: a whole source held in memory is framed, its
// footer and embedded Arrow schema decoded, every row group, column chunk
// and page checked (refused and unselected columns included), the budgets
// applied, the leaves to decode selected and the fields admitted; then the
// values of one partition are decoded on request. A whole read decodes them
// in the pass that checks the pages instead, each page decompressed once.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "adapters/parquet_source/arrow_type.h"
#include "adapters/parquet_source/column_chunks.h"
#include "adapters/parquet_source/footer.h"
#include "adapters/parquet_source/framing.h"
#include "adapters/parquet_source/parquet_admission.h"
#include "adapters/parquet_source/parquet_read_error.h"

namespace quelt::parquet {

// Row groups [first, end) and the rows they hold.
struct PartitionRows {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  std::uint64_t rows = 0;
};

using AdmittedColumns = std::vector<std::pair<std::string, ColumnType>>;
// The ODM leaves, the admitted columns, or the admission's refusal held
// back until every page has decoded.
using ParquetAdmission = std::variant<OdmColumnIndices, AdmittedColumns, ParquetReadError>;

struct ParsedParquetFile {
  std::string_view bytes;
  FileLayout layout;
  FileMetadata footer;
  ParquetAdmission admission;
  // One flag per schema leaf: its values are kept.
  std::vector<std::uint8_t> selection;
  std::vector<PartitionRows> partitions;
  std::vector<ArrowField> hinted;
  bool rows_agree = false;
  ReadLimits limits;
};

std::expected<ParsedParquetFile, ParquetReadError> parse_parquet_file(
    std::string_view bytes, bool odm_long, std::uint64_t partition_rows,
    const ReadLimits& limits = {});

// A file read whole: parsed, with the values of its one partition decoded
// in the pass that checks its pages, or the failure of that decode, which
// comes after every failure of the parse.
struct ParsedWholeFile {
  ParsedParquetFile file;
  std::expected<DecodedColumns, ParquetReadError> columns;
};

std::expected<ParsedWholeFile, ParquetReadError> parse_whole_parquet_file(
    std::string_view bytes, bool odm_long, const ReadLimits& limits = {});

// The decoded columns of partition `index`, one element per leaf.
std::expected<DecodedColumns, ParquetReadError> decode_partition_values(
    const ParsedParquetFile& file, std::size_t index);
// The same over `bytes`, the bytes the file was parsed from, held again by
// a later caller.
std::expected<DecodedColumns, ParquetReadError> decode_partition_values(
    const ParsedParquetFile& file, std::size_t index, std::string_view bytes);

}  // namespace quelt::parquet
