// The Arrow data types of a Parquet file as the reader models them: the
// types its Parquet schema converts to, refined by the Arrow schema a writer
// embeds, and their names in the notation Arrow's own tools print ("int64",
// "timestamp[us, tz=UTC]", "dictionary<values=string, indices=int32,
// ordered=0>"), which the closed profile's `layouts` and the refusal of an
// unsupported field use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quelt::parquet {

enum class ArrowTypeId : std::uint8_t {
  Null,
  Bool,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  HalfFloat,
  Float,
  Double,
  Date32,
  Date64,
  Time32,
  Time64,
  Timestamp,
  Duration,
  Interval,
  Binary,
  LargeBinary,
  BinaryView,
  FixedSizeBinary,
  Utf8,
  LargeUtf8,
  Utf8View,
  List,
  ListView,
  LargeList,
  LargeListView,
  FixedSizeList,
  Struct,
  Union,
  Dictionary,
  Decimal128,
  Decimal256,
  Map,
  RunEndEncoded,
};

enum class ArrowTimeUnit : std::uint8_t { Second, Milli, Micro, Nano };
enum class ArrowIntervalUnit : std::uint8_t { YearMonth, DayTime, MonthDayNano };

struct ArrowField;

struct ArrowType {
  ArrowTypeId id = ArrowTypeId::Null;
  // Time32, Time64, Timestamp, Duration.
  ArrowTimeUnit unit = ArrowTimeUnit::Second;
  // Timestamp; an empty zone is no zone.
  std::optional<std::string> timezone;
  ArrowIntervalUnit interval = ArrowIntervalUnit::YearMonth;
  // FixedSizeBinary's byte width, FixedSizeList's size.
  std::int32_t size = 0;
  // Decimal128, Decimal256.
  std::uint8_t precision = 0;
  std::int8_t scale = 0;
  // Map.
  bool keys_sorted = false;
  // Union: dense or sparse, and each child's type code.
  bool dense = false;
  std::vector<std::int8_t> type_codes;
  // List kinds: the element; Struct and Union: the members; Map: the entries
  // struct; RunEndEncoded: run ends then values.
  std::vector<ArrowField> children;
  // Dictionary: the index type, then the value type.
  std::vector<ArrowType> dictionary;

  bool operator==(const ArrowType& other) const;
};

struct ArrowField {
  std::string name;
  ArrowType type;
  bool nullable = true;
  bool dictionary_ordered = false;

  bool operator==(const ArrowField& other) const;
};

ArrowType arrow_type(ArrowTypeId id);
// The integer of 8, 16, 32 or 64 bits; none for another width.
std::optional<ArrowType> arrow_integer(int bits, bool is_signed);
ArrowType arrow_timestamp(ArrowTimeUnit unit, std::optional<std::string> timezone = std::nullopt);
ArrowType arrow_decimal(ArrowTypeId id, std::uint8_t precision, std::int8_t scale);
ArrowType arrow_list(ArrowTypeId id, ArrowField element, std::int32_t size = 0);
ArrowType arrow_struct(std::vector<ArrowField> members);
ArrowType arrow_dictionary(ArrowType index, ArrowType value);

// How an embedded Arrow schema laid out a type the model reads another way:
// a list view read as a list, a large list view read as a large list, a 32-
// or 64-bit decimal read as a 128-bit one. `path` holds the child positions
// below the field.
struct LayoutHint {
  enum class Kind : std::uint8_t { ListView, LargeListView, Decimal };
  std::vector<std::uint64_t> path;
  Kind kind = Kind::ListView;
  std::int32_t bits = 0;
  std::uint8_t precision = 0;
  std::int8_t scale = 0;
};

// The path below the field being named, and that field's hints.
struct ArrowNamingContext {
  std::vector<std::uint64_t> path;
  std::span<const LayoutHint> hints;
};

std::string arrow_type_name(ArrowNamingContext& context, const ArrowType& type,
                            const std::string& field_name, bool dictionary_ordered);
// "name: type", with " not null" for a field that is not nullable.
std::string field_type_text(ArrowNamingContext& context, const ArrowField& field);

}  // namespace quelt::parquet
