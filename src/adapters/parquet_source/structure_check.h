// The structure check of a Parquet footer (FileMetaData) and of each page
// header against the format's Thrift definition: every defined field with
// its own wire type and at most once per struct, lists within fixed bounds
// and sizes, fields the format does not define stepped over while the UTF-8
// texts they hold are collected. The walk runs on bytes the compact reader
// has already parsed within its depth limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "adapters/parquet_source/compact.h"

namespace quelt::parquet {

enum class ParquetRecordKind : std::uint8_t { FileMetaData, PageHeader };

struct StructureInvalid {
  friend bool operator==(const StructureInvalid&, const StructureInvalid&) = default;
};

struct StructureSummary {
  bool column_orders_present = false;
  std::uint64_t column_orders_count = 0;
  // The most sorting columns any row group lists.
  std::uint64_t max_sorting_columns = 0;
  // Positions of the schema elements whose VARIANT, GEOMETRY or GEOGRAPHY
  // annotation reads as no logical type, ascending.
  std::vector<std::uint64_t> annotated_schema_ordinals;
  // [start, end) of each UTF-8 text held in an undefined field, relative to
  // the start of the walked struct.
  std::vector<std::pair<std::size_t, std::size_t>> text_ranges;
};

// `record` is the Struct value of a FileMetaData or a PageHeader.
std::expected<StructureSummary, StructureInvalid> check_parquet_record(const CompactValue& record,
                                                                       ParquetRecordKind kind);

// Whether a schema element annotated VARIANT (16), GEOMETRY (17) or
// GEOGRAPHY (18) reads with no logical type (yes), or makes the file invalid
// (no).
std::expected<bool, StructureInvalid> admit_new_logical_type(const CompactValue& element,
                                                             std::int16_t member_id);

}  // namespace quelt::parquet
