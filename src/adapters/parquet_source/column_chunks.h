// The decoding of column chunks: every page of every leaf of a range of row
// groups is decompressed, split, its levels decoded and its values decoded
// in the encoding it names, and every count the file states is checked
// against what its pages hold. Only the leaves selected keep their values;
// the others are checked in full and counted. The check every page gets
// before any field is admitted runs here too, so that a whole read hands
// each page from the check to the decode.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/parquet_source/arrow_type.h"
#include "adapters/parquet_source/footer.h"
#include "adapters/parquet_source/framing.h"
#include "adapters/parquet_source/parquet_read_error.h"
#include "core/column_table/columns.h"
#include "core/large_blocks.h"

namespace quelt::parquet {

struct ReadLimits {
  // The bytes one text column of a partition may hold; past it a column
  // stores nothing more but goes on counting and checking.
  std::uint64_t text_bytes = 2'147'483'647;
};

// The values of one selected leaf, one slot per row, in row order.
struct DecodedColumn {
  enum class Kind : std::uint8_t { Int32, Int64, Double, Bytes };
  Kind kind = Kind::Int64;
  LargeVector<std::int32_t> int32;
  LargeVector<std::int64_t> int64;
  LargeVector<double> doubles;
  // Bytes: slot i is bytes[ends[i], ends[i + 1]).
  LargeVector<std::uint64_t> ends{0};
  LargeBytes bytes;
  Validity validity;
  std::uint64_t slots = 0;
  // Bytes: the lengths of every present value added up.
  std::uint64_t text_total = 0;
  // Bytes: the total passed the limit; from then on nothing is stored.
  bool text_overflow = false;
  // Bytes: some present value is not UTF-8.
  bool invalid_utf8 = false;
};

// One element per leaf: the decoded column of a selected leaf, none
// otherwise.
using DecodedColumns = std::vector<std::optional<DecodedColumn>>;

// `arrow_fields` (the file's Arrow schema) gives the sizes of fixed-size
// lists, whose instances are checked against their levels.
std::expected<DecodedColumns, ParquetReadError> decode_row_group_columns(
    std::string_view bytes, const FileLayout& layout, const FileMetadata& footer,
    std::span<const std::uint8_t> selection, std::span<const ArrowField> arrow_fields,
    std::uint64_t first, std::uint64_t end, const ReadLimits& limits);

// The values of every row group to decode in the pass that checks the
// pages, as decode_row_group_columns decodes them.
struct PageValuesWanted {
  std::span<const std::uint8_t> selection;
  std::span<const ArrowField> arrow_fields;
  ReadLimits limits;
};

struct CheckedPages {
  // With values wanted: the columns, or the first failure of their decode,
  // which the reader reports only once the checks after this pass are done.
  std::optional<std::expected<DecodedColumns, ParquetReadError>> decoded;
};

// The check of every page of every column chunk, in file order, before any
// field is admitted: each page is decompressed, the rows it takes from its
// row group counted (a chunk takes them all) and its levels and values
// checked; the first page that fails gives the failure. With `wanted`, each
// payload goes on to the decode of the values, so that a whole read
// decompresses every page once; the decode stops at its first failure while
// the check goes on to the last page.
std::expected<CheckedPages, ParquetReadError> check_file_pages(std::string_view bytes,
                                                               const FileLayout& layout,
                                                               const FileMetadata& footer,
                                                               const PageValuesWanted* wanted);

}  // namespace quelt::parquet
