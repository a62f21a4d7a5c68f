// The decoding of column chunks: every page of every leaf of a range of row
// groups is decompressed, split, its levels decoded and its values decoded
// in the encoding it names, and every count the file states is checked
// against what its pages hold. Only the leaves selected keep their values;
// the others are checked in full and counted.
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
// otherwise. `arrow_fields` (the file's Arrow schema) gives the sizes of
// fixed-size lists, whose instances are checked against their levels.
std::expected<std::vector<std::optional<DecodedColumn>>, ParquetReadError> decode_row_group_columns(
    std::string_view bytes, const FileLayout& layout, const FileMetadata& footer,
    std::span<const std::uint8_t> selection, std::span<const ArrowField> arrow_fields,
    std::uint64_t first, std::uint64_t end, const ReadLimits& limits);

}  // namespace quelt::parquet
