// The decoded footer of a Parquet file: the schema as nodes and leaves, the
// row groups with their column chunks, and the key-value metadata. Decoding
// is strict: every field used carries its expected kind, every code is one
// the closed profile lists, and a leaf's physical, logical and converted
// types agree. Any breach makes the file invalid.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/parquet_source/closed_profile.h"
#include "adapters/parquet_source/compact.h"

namespace quelt::parquet {

// The file's converted-type code plus one; None is a leaf without one.
enum class ConvertedType : std::uint8_t {
  None,
  Utf8,
  Map,
  MapKeyValue,
  List,
  Enum,
  Decimal,
  Date,
  TimeMillis,
  TimeMicros,
  TimestampMillis,
  TimestampMicros,
  Uint8,
  Uint16,
  Uint32,
  Uint64,
  Int8,
  Int16,
  Int32,
  Int64,
  Json,
  Bson,
  Interval,
};
// "NONE", "UTF8", "TIMESTAMP_MICROS", ...
std::string_view converted_type_name(ConvertedType converted) noexcept;

enum class TimeUnit : std::uint8_t { Millis, Micros, Nanos };

enum class LogicalTag : std::uint8_t {
  String,
  Map,
  List,
  Enum,
  Decimal,
  Date,
  Time,
  Timestamp,
  Integer,
  Unknown,
  Json,
  Bson,
  Uuid,
  Float16,
};

struct LogicalType {
  LogicalTag tag = LogicalTag::String;
  // Decimal.
  std::int32_t scale = 0;
  std::int32_t precision = 0;
  // Time and Timestamp.
  TimeUnit unit = TimeUnit::Millis;
  bool utc = false;
  // Integer.
  std::int8_t bits = 0;
  bool is_signed = false;
  friend bool operator==(const LogicalType&, const LogicalType&) = default;
};

enum class Repetition : std::uint8_t { Required, Optional, Repeated, None };

struct SchemaElement {
  std::optional<std::int64_t> type;
  std::optional<std::int64_t> type_length;
  std::optional<std::int64_t> repetition_type;
  std::optional<std::int64_t> num_children;
  std::optional<std::int64_t> converted_type;
  std::optional<std::int64_t> scale;
  std::optional<std::int64_t> precision;
  std::string name;
  std::optional<LogicalType> logical;
};

struct SchemaNode {
  std::string name;
  Repetition repetition = Repetition::None;
  std::optional<LogicalType> logical;
  ConvertedType converted = ConvertedType::None;
  // A group's children (node positions), or a column's leaf position.
  std::vector<std::uint64_t> children;
  std::optional<std::uint64_t> leaf;
};

struct SchemaLeaf {
  std::vector<std::string> path;
  std::uint64_t node = 0;
  // The position of the top-level field the leaf belongs to.
  std::uint64_t root_position = 0;
  std::optional<LogicalType> logical;
  std::int32_t type_length = -1;
  std::int32_t precision = -1;
  std::int32_t scale = -1;
  std::int16_t max_definition_level = 0;
  std::int16_t max_repetition_level = 0;
  Physical physical = Physical::Boolean;
  ConvertedType converted = ConvertedType::None;
};

struct ParquetSchema {
  std::vector<SchemaNode> nodes;
  std::vector<SchemaLeaf> leaves;
};

struct ColumnChunkMeta {
  std::optional<std::int64_t> dictionary_page_offset;
  std::vector<Encoding> encodings;
  std::int64_t num_values = 0;
  std::int64_t data_page_offset = 0;
  std::int64_t total_compressed_size = 0;
  Codec codec = Codec::Uncompressed;
};

struct RowGroupMeta {
  std::vector<ColumnChunkMeta> columns;
  std::int64_t num_rows = 0;
};

struct KeyValueEntry {
  std::string key;
  std::optional<std::string> value;
  friend bool operator==(const KeyValueEntry&, const KeyValueEntry&) = default;
};

struct FileMetadata {
  std::vector<KeyValueEntry> key_values;
  ParquetSchema schema;
  std::vector<RowGroupMeta> row_groups;
  std::int64_t num_rows = 0;
};

struct FooterInvalid {
  friend bool operator==(const FooterInvalid&, const FooterInvalid&) = default;
};
template <typename T>
using FooterResult = std::expected<T, FooterInvalid>;

FooterResult<FileMetadata> decode_file_metadata(std::string_view footer);
FooterResult<ParquetSchema> decode_schema(const CompactValue& schema_list);
FooterResult<SchemaElement> decode_schema_element(const CompactValue& element);
FooterResult<std::optional<LogicalType>> decode_logical_type(
    const std::optional<CompactValue>& logical, const CompactValue& element);
FooterResult<RowGroupMeta> decode_row_group(const CompactValue& row_group, std::uint64_t leaves);
FooterResult<ColumnChunkMeta> decode_column_chunk(const CompactValue& chunk);
FooterResult<void> check_statistics(const CompactValue& statistics, Physical physical);
FooterResult<void> check_column_type(std::int32_t type_length, std::int32_t scale,
                                     std::int32_t precision,
                                     const std::optional<LogicalType>& logical,
                                     ConvertedType converted, Physical physical);
// The converted type itself when there is one, else the one the logical
// type derives.
ConvertedType converted_type_of(ConvertedType converted, const std::optional<LogicalType>& logical);

// The key-value entries of a list of KeyValue structs.
FooterResult<std::vector<KeyValueEntry>> collect_key_values(const CompactValue& list);

}  // namespace quelt::parquet
