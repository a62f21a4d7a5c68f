/*
 * Walks one record in Thrift's compact encoding, a file footer or a page header, against tables of
 * the fields it may hold. It refuses wrong wire types, repeated known fields and lists that are
 * too long for their bound or for the bytes left. The walk is recursive and shares one cursor that
 * moves past each value, so every branch must consume exactly its own value. Fields that the
 * tables lack are stepped over, and their readable text is noted in the shared summary together
 * with list counts and the ordinals of certain schema elements. A failure carries no detail and
 * ends the check.
 */
#include "adapters/parquet_source/structure_check.h"

#include <span>

#include "adapters/parquet_source/closed_profile.h"
#include "core/value/utf8_code_point.h"

namespace quelt::parquet {

namespace {

// Each kind stands for one field table. A new kind needs its table and a case in record_fields,
// and an entry in element_sizes if its list elements have a known least size. EmptyStruct knows no
// fields, so whatever it contains is handled as unknown.
enum class ThriftRecord : std::uint8_t {
  FileMetaData,
  SchemaElement,
  LogicalType,
  DecimalType,
  TimeType,
  TimeUnit,
  IntType,
  VariantType,
  GeometryType,
  GeographyType,
  RowGroup,
  SortingColumn,
  ColumnChunk,
  ColumnMetaData,
  Statistics,
  PageEncodingStats,
  SizeStatistics,
  GeospatialStatistics,
  BoundingBox,
  KeyValue,
  ColumnOrder,
  EncryptionAlgorithm,
  AesGcm,
  ColumnCryptoMetaData,
  EncryptionWithColumnKey,
  PageHeader,
  DataPageHeader,
  DataPageHeaderV2,
  DictionaryPageHeader,
  EmptyStruct,
};

// Sets and maps have no entry, so a known field can never be one; they are met only inside unknown
// fields.
enum class ThriftWire : std::uint8_t { Bool, Byte, I16, I32, I64, Double, Binary, Struct, List };

enum class ListBound : std::uint8_t { None, Small, Large, EncodingStats };

// One row of a field table. The id must lie between 0 and 31, because walk_struct uses it as a bit
// number in a 32-bit mask; the largest one listed is 18.
struct ThriftFieldDef {
  std::int16_t id;
  ThriftWire wire;
  // The struct's kind, or the kind of a list's struct elements.
  ThriftRecord record = ThriftRecord::EmptyStruct;
  // The element type and the bound matter for lists alone. A list row has to name its element
  // type, or it would expect booleans.
  ThriftWire element = ThriftWire::Bool;
  ListBound bound = ListBound::None;
};

using W = ThriftWire;
using R = ThriftRecord;

// In these tables, parts left out at the end of a row take their defaults. Field 5 here is a list
// of KeyValue structs with the Large bound, while the lists in fields 2, 4 and 7 have no fixed
// bound and are held by the bytes left.
constexpr ThriftFieldDef kFileMetaDataFields[] = {
    {1, W::I32},
    {2, W::List, R::SchemaElement, W::Struct},
    {3, W::I64},
    {4, W::List, R::RowGroup, W::Struct},
    {5, W::List, R::KeyValue, W::Struct, ListBound::Large},
    {6, W::Binary},
    {7, W::List, R::ColumnOrder, W::Struct},
    {8, W::Struct, R::EncryptionAlgorithm},
    {9, W::Binary},
};
constexpr ThriftFieldDef kSchemaElementFields[] = {
    {1, W::I32}, {2, W::I32}, {3, W::I32}, {4, W::Binary}, {5, W::I32},
    {6, W::I32}, {7, W::I32}, {8, W::I32}, {9, W::I32},    {10, W::Struct, R::LogicalType},
};
// Id 9 has no row, so a member with that id counts as unknown. The members from 16 up are those
// that walk_struct passes on to admit_new_logical_type.
constexpr ThriftFieldDef kLogicalTypeFields[] = {
    {1, W::Struct, R::EmptyStruct},    {2, W::Struct, R::EmptyStruct},
    {3, W::Struct, R::EmptyStruct},    {4, W::Struct, R::EmptyStruct},
    {5, W::Struct, R::DecimalType},    {6, W::Struct, R::EmptyStruct},
    {7, W::Struct, R::TimeType},       {8, W::Struct, R::TimeType},
    {10, W::Struct, R::IntType},       {11, W::Struct, R::EmptyStruct},
    {12, W::Struct, R::EmptyStruct},   {13, W::Struct, R::EmptyStruct},
    {14, W::Struct, R::EmptyStruct},   {15, W::Struct, R::EmptyStruct},
    {16, W::Struct, R::VariantType},   {17, W::Struct, R::GeometryType},
    {18, W::Struct, R::GeographyType},
};
constexpr ThriftFieldDef kDecimalTypeFields[] = {{1, W::I32}, {2, W::I32}};
constexpr ThriftFieldDef kTimeTypeFields[] = {{1, W::Bool}, {2, W::Struct, R::TimeUnit}};
constexpr ThriftFieldDef kTimeUnitFields[] = {
    {1, W::Struct, R::EmptyStruct}, {2, W::Struct, R::EmptyStruct}, {3, W::Struct, R::EmptyStruct}};
constexpr ThriftFieldDef kIntTypeFields[] = {{1, W::Byte}, {2, W::Bool}};
constexpr ThriftFieldDef kVariantTypeFields[] = {{1, W::Byte}};
constexpr ThriftFieldDef kGeometryTypeFields[] = {{1, W::Binary}};
constexpr ThriftFieldDef kGeographyTypeFields[] = {{1, W::Binary}, {2, W::I32}};
constexpr ThriftFieldDef kRowGroupFields[] = {
    {1, W::List, R::ColumnChunk, W::Struct},
    {2, W::I64},
    {3, W::I64},
    {4, W::List, R::SortingColumn, W::Struct},
    {5, W::I64},
    {6, W::I64},
    {7, W::I16},
};
constexpr ThriftFieldDef kSortingColumnFields[] = {{1, W::I32}, {2, W::Bool}, {3, W::Bool}};
constexpr ThriftFieldDef kColumnChunkFields[] = {
    {1, W::Binary},
    {2, W::I64},
    {3, W::Struct, R::ColumnMetaData},
    {4, W::I64},
    {5, W::I32},
    {6, W::I64},
    {7, W::I32},
    {8, W::Struct, R::ColumnCryptoMetaData},
    {9, W::Binary},
};
// Three different bounds apply here: Small for field 3, Large for field 8 and the encoding
// statistics limit for field 13. Field 2 is held by the bytes left alone.
constexpr ThriftFieldDef kColumnMetaDataFields[] = {
    {1, W::I32},
    {2, W::List, R::EmptyStruct, W::I32},
    {3, W::List, R::EmptyStruct, W::Binary, ListBound::Small},
    {4, W::I32},
    {5, W::I64},
    {6, W::I64},
    {7, W::I64},
    {8, W::List, R::KeyValue, W::Struct, ListBound::Large},
    {9, W::I64},
    {10, W::I64},
    {11, W::I64},
    {12, W::Struct, R::Statistics},
    {13, W::List, R::PageEncodingStats, W::Struct, ListBound::EncodingStats},
    {14, W::I64},
    {15, W::I32},
    {16, W::Struct, R::SizeStatistics},
    {17, W::Struct, R::GeospatialStatistics},
};
constexpr ThriftFieldDef kStatisticsFields[] = {
    {1, W::Binary}, {2, W::Binary}, {3, W::I64},  {4, W::I64},
    {5, W::Binary}, {6, W::Binary}, {7, W::Bool}, {8, W::Bool},
};
constexpr ThriftFieldDef kPageEncodingStatsFields[] = {{1, W::I32}, {2, W::I32}, {3, W::I32}};
constexpr ThriftFieldDef kSizeStatisticsFields[] = {
    {1, W::I64},
    {2, W::List, R::EmptyStruct, W::I64, ListBound::Small},
    {3, W::List, R::EmptyStruct, W::I64, ListBound::Small},
};
constexpr ThriftFieldDef kGeospatialStatisticsFields[] = {
    {1, W::Struct, R::BoundingBox},
    {2, W::List, R::EmptyStruct, W::I32, ListBound::Large},
};
constexpr ThriftFieldDef kBoundingBoxFields[] = {
    {1, W::Double}, {2, W::Double}, {3, W::Double}, {4, W::Double},
    {5, W::Double}, {6, W::Double}, {7, W::Double}, {8, W::Double},
};
constexpr ThriftFieldDef kKeyValueFields[] = {{1, W::Binary}, {2, W::Binary}};
constexpr ThriftFieldDef kColumnOrderFields[] = {{1, W::Struct, R::EmptyStruct},
                                                 {2, W::Struct, R::EmptyStruct}};
constexpr ThriftFieldDef kEncryptionAlgorithmFields[] = {{1, W::Struct, R::AesGcm},
                                                         {2, W::Struct, R::AesGcm}};
constexpr ThriftFieldDef kAesGcmFields[] = {{1, W::Binary}, {2, W::Binary}, {3, W::Bool}};
constexpr ThriftFieldDef kColumnCryptoMetaDataFields[] = {
    {1, W::Struct, R::EmptyStruct}, {2, W::Struct, R::EncryptionWithColumnKey}};
constexpr ThriftFieldDef kEncryptionWithColumnKeyFields[] = {
    {1, W::List, R::EmptyStruct, W::Binary, ListBound::Small}, {2, W::Binary}};
// Field 6 is declared as an empty struct, so anything inside it is stepped over as unknown rather
// than refused.
constexpr ThriftFieldDef kPageHeaderFields[] = {
    {1, W::I32},
    {2, W::I32},
    {3, W::I32},
    {4, W::I32},
    {5, W::Struct, R::DataPageHeader},
    {6, W::Struct, R::EmptyStruct},
    {7, W::Struct, R::DictionaryPageHeader},
    {8, W::Struct, R::DataPageHeaderV2},
};
constexpr ThriftFieldDef kDataPageHeaderFields[] = {
    {1, W::I32}, {2, W::I32}, {3, W::I32}, {4, W::I32}, {5, W::Struct, R::Statistics}};
constexpr ThriftFieldDef kDataPageHeaderV2Fields[] = {
    {1, W::I32}, {2, W::I32}, {3, W::I32},  {4, W::I32},
    {5, W::I32}, {6, W::I32}, {7, W::Bool}, {8, W::Struct, R::Statistics},
};
constexpr ThriftFieldDef kDictionaryPageHeaderFields[] = {{1, W::I32}, {2, W::I32}, {3, W::Bool}};

// The spans refer to constants that live as long as the program. The switch has no default, so a
// compiler can warn when a new kind lacks its case.
std::span<const ThriftFieldDef> record_fields(ThriftRecord record) {
  switch (record) {
    case R::FileMetaData:
      return kFileMetaDataFields;
    case R::SchemaElement:
      return kSchemaElementFields;
    case R::LogicalType:
      return kLogicalTypeFields;
    case R::DecimalType:
      return kDecimalTypeFields;
    case R::TimeType:
      return kTimeTypeFields;
    case R::TimeUnit:
      return kTimeUnitFields;
    case R::IntType:
      return kIntTypeFields;
    case R::VariantType:
      return kVariantTypeFields;
    case R::GeometryType:
      return kGeometryTypeFields;
    case R::GeographyType:
      return kGeographyTypeFields;
    case R::RowGroup:
      return kRowGroupFields;
    case R::SortingColumn:
      return kSortingColumnFields;
    case R::ColumnChunk:
      return kColumnChunkFields;
    case R::ColumnMetaData:
      return kColumnMetaDataFields;
    case R::Statistics:
      return kStatisticsFields;
    case R::PageEncodingStats:
      return kPageEncodingStatsFields;
    case R::SizeStatistics:
      return kSizeStatisticsFields;
    case R::GeospatialStatistics:
      return kGeospatialStatisticsFields;
    case R::BoundingBox:
      return kBoundingBoxFields;
    case R::KeyValue:
      return kKeyValueFields;
    case R::ColumnOrder:
      return kColumnOrderFields;
    case R::EncryptionAlgorithm:
      return kEncryptionAlgorithmFields;
    case R::AesGcm:
      return kAesGcmFields;
    case R::ColumnCryptoMetaData:
      return kColumnCryptoMetaDataFields;
    case R::EncryptionWithColumnKey:
      return kEncryptionWithColumnKeyFields;
    case R::PageHeader:
      return kPageHeaderFields;
    case R::DataPageHeader:
      return kDataPageHeaderFields;
    case R::DataPageHeaderV2:
      return kDataPageHeaderV2Fields;
    case R::DictionaryPageHeader:
      return kDictionaryPageHeaderFields;
    case R::EmptyStruct:
      return {};
  }
  return {};
}

// The fewest bytes the first element of a list of these records takes, and
// each further one.
std::pair<std::uint64_t, std::uint64_t> element_sizes(ThriftWire element, ThriftRecord record) {
  // These sizes are lower bounds used to test a list's count. One set too high would refuse valid
  // records; one set too low merely lets more lists through to the element walk.
  if (element != W::Struct) return {1, 1};
  switch (record) {
    case R::SchemaElement:
      return {3, 5};
    case R::RowGroup:
    case R::PageEncodingStats:
      return {7, 7};
    case R::SortingColumn:
      return {5, 5};
    case R::ColumnChunk:
    case R::KeyValue:
      return {3, 3};
    case R::ColumnOrder:
      return {2, 2};
    default:
      return {1, 1};
  }
}

bool wire_matches(ThriftWire wire, std::uint8_t type) {
  switch (wire) {
    // The compact encoding puts a boolean field's value into its type, so both types are booleans.
    case W::Bool:
      return type == kCompactBoolTrue || type == kCompactBoolFalse;
    case W::Byte:
      return type == kCompactByte;
    case W::I16:
      return type == kCompactI16;
    case W::I32:
      return type == kCompactI32;
    case W::I64:
      return type == kCompactI64;
    case W::Double:
      return type == kCompactDouble;
    case W::Binary:
      return type == kCompactBinary;
    case W::Struct:
      return type == kCompactStruct;
    case W::List:
      return type == kCompactList;
  }
  return false;
}

bool element_matches(ThriftWire wire, std::uint8_t type) {
  // A boolean list element is declared with type 1 only.
  if (wire == W::Bool) return type == kCompactBoolTrue;
  return wire_matches(wire, type);
}

// StructureInvalid holds no data, so one constant serves each function here, whatever its result
// type.
const auto kStructureInvalid = std::unexpected(StructureInvalid{});

// What walk_struct tells its caller about a struct. Fields missing from the table are not counted,
// and the first id is the first in the bytes, not the lowest.
struct StructWalk {
  std::uint64_t defined_fields = 0;
  std::optional<std::int16_t> first_defined;
};

// One walk of a record: the cursor covers the whole record, so the bytes
// left always run to its end.
class StructureWalker {
 public:
  StructureWalker(std::string_view record, StructureSummary& summary)
      : record_(record), summary_(summary) {}

  std::expected<StructWalk, StructureInvalid> walk_struct(CompactCursor& cursor,
                                                          ThriftRecord record);

 private:
  // The list's element count.
  std::expected<std::uint64_t, StructureInvalid> walk_list(CompactCursor& cursor,
                                                           const ThriftFieldDef& field);
  std::expected<void, StructureInvalid> collect_unknown_text(CompactCursor& cursor,
                                                             std::uint8_t type);
  std::uint64_t list_bound(ListBound bound) const;

  // Offsets in the summary are measured from the start of this view, and schema elements are cut
  // out of it, so cursor and view must cover the same bytes.
  std::string_view record_;
  StructureSummary& summary_;
  // The number of SchemaElement structs met so far; the first has ordinal 0.
  std::uint64_t schema_ordinal_ = 0;
};

std::uint64_t StructureWalker::list_bound(ListBound bound) const {
  switch (bound) {
    case ListBound::None:
      // No count is too large here, but walk_list still compares it with the bytes left.
      return UINT64_MAX;
    case ListBound::Small:
      return 128;
    case ListBound::Large:
      return 1024;
    case ListBound::EncodingStats:
      return encoding_stats_limit();
  }
  return UINT64_MAX;
}

std::expected<StructWalk, StructureInvalid> StructureWalker::walk_struct(CompactCursor& cursor,
                                                                         ThriftRecord record) {
  const std::size_t start = cursor.position;
  const std::span<const ThriftFieldDef> fields = record_fields(record);
  std::uint32_t seen = 0;
  StructWalk walk;
  std::optional<StructWalk> logical_type;
  // The ordinal is kept before the counter moves on, since it is needed after the element's fields
  // have been walked.
  const std::uint64_t ordinal = schema_ordinal_;
  if (record == R::SchemaElement) ++schema_ordinal_;
  std::int16_t previous = 0;
  while (true) {
    const CompactResult<std::optional<CompactFieldHeader>> header =
        read_compact_field_header(cursor, previous);
    if (!header) return kStructureInvalid;
    if (!*header) break;
    const auto [id, type] = **header;
    // A compact header may give its id as a step from the one before, so unknown fields must
    // update this as well: after an unknown id 30, a step of 1 means 31.
    previous = id;
    const ThriftFieldDef* field = nullptr;
    for (const ThriftFieldDef& candidate : fields) {
      if (candidate.id == id) field = &candidate;
    }
    // Unknown fields may appear, and even repeat; they need only be well formed.
    if (field == nullptr) {
      if (!collect_unknown_text(cursor, type)) return kStructureInvalid;
      continue;
    }
    // The id has matched a table row by now, so the shift stays within 32 bits. Id 10 gives 1024.
    const std::uint32_t bit = std::uint32_t{1} << id;
    if ((seen & bit) != 0) return kStructureInvalid;
    seen |= bit;
    ++walk.defined_fields;
    if (!walk.first_defined) walk.first_defined = id;
    if (!wire_matches(field->wire, type)) return kStructureInvalid;
    if (field->wire == W::Struct) {
      // No table leads back to its own record, so recursion through known fields ends after a few
      // levels.
      std::expected<StructWalk, StructureInvalid> inner = walk_struct(cursor, field->record);
      if (!inner) return kStructureInvalid;
      // Judging the logical type waits until the element ends, because it depends on other fields
      // of the element as well.
      if (record == R::SchemaElement && id == 10) logical_type = *inner;
    } else if (field->wire == W::List) {
      const std::expected<std::uint64_t, StructureInvalid> count = walk_list(cursor, *field);
      if (!count) return kStructureInvalid;
      if (record == R::FileMetaData && id == 7) {
        // Set for an empty list too, so a list with no entries differs from an absent one.
        summary_.column_orders_present = true;
        summary_.column_orders_count = *count;
      }
      // The largest count over the row groups is kept: 2, 5 and 3 give 5.
      if (record == R::RowGroup && id == 4 && *count > summary_.max_sorting_columns) {
        summary_.max_sorting_columns = *count;
      }
    } else if (!read_compact_value(cursor, type, 0)) {
      return kStructureInvalid;
    }
  }
  // The logical type works as a union, so just one known member may be set for this step. With
  // none, with two or more, or with an id below 16, the element passes without being noted.
  if (logical_type && logical_type->defined_fields == 1 && logical_type->first_defined &&
      *logical_type->first_defined >= 16) {
    CompactValue element;
    element.kind = CompactKind::Struct;
    // The slice runs from the first field header past the stop byte, so it can be searched as a
    // complete struct.
    element.bytes = record_.substr(start, cursor.position - start);
    const std::expected<bool, StructureInvalid> admitted =
        admit_new_logical_type(element, *logical_type->first_defined);
    if (!admitted) return kStructureInvalid;
    // Schema elements do not nest in one another, so these ordinals come out in ascending order.
    if (*admitted) summary_.annotated_schema_ordinals.push_back(ordinal);
  }
  return walk;
}

std::expected<std::uint64_t, StructureInvalid> StructureWalker::walk_list(
    CompactCursor& cursor, const ThriftFieldDef& field) {
  const CompactResult<CompactListHeader> header = read_compact_list_header(cursor);
  if (!header) return kStructureInvalid;
  const std::uint64_t count = header->count;
  // An empty list is accepted before its element type is looked at.
  if (count == 0) return count;
  if (!element_matches(field.element, header->element_type)) return kStructureInvalid;
  if (count > list_bound(field.bound)) return kStructureInvalid;
  const auto [first, further] = element_sizes(field.element, field.record);
  const std::uint64_t left = cursor.left();
  // Tested before any element is read, so an absurd count fails at once. Four row groups need 7 +
  // 3 * 7 = 28 bytes: with 27 left, 20 / 7 is 2, less than 3, and the list is refused. Dividing
  // avoids the overflow that multiplying a huge count could bring, and testing `first` beforehand
  // keeps the subtraction from wrapping.
  if (left < first || (left - first) / further < count - 1) return kStructureInvalid;
  const std::size_t elements_at = cursor.position;
  for (std::uint64_t index = 0; index < count; ++index) {
    if (field.element == W::Struct) {
      // Elements share the schema counter and the summary, so they must be walked in order.
      if (!walk_struct(cursor, field.record)) return kStructureInvalid;
    } else if (field.element == W::Bool) {
      // A boolean in a list takes a byte of its own, while a boolean field has its value in the
      // header; hence the different reader.
      const CompactResult<CompactValue> element =
          read_compact_map_element(cursor, kCompactBoolTrue, 0);
      if (!element) return kStructureInvalid;
    } else if (!read_compact_value(cursor, header->element_type, 0)) {
      return kStructureInvalid;
    }
  }
  const std::uint64_t taken = cursor.position - elements_at;
  // The same sum on the bytes really used. Two empty KeyValue structs take one byte each, so 2 is
  // below the least 3 and they are refused even if many bytes follow the list.
  if (taken < first || (taken - first) / further < count - 1) return kStructureInvalid;
  return count;
}

// Steps over the value of an unknown field, going into lists, sets and structs to note their text.
// Maps fall to the default case, so text within them is stepped over without being noted.
std::expected<void, StructureInvalid> StructureWalker::collect_unknown_text(CompactCursor& cursor,
                                                                            std::uint8_t type) {
  switch (type) {
    case kCompactBinary: {
      const CompactResult<CompactValue> value = read_compact_value(cursor, type, 0);
      if (!value) return kStructureInvalid;
      // Bytes that are not UTF-8 are no error here; they are just left out of the ranges.
      if (!first_non_utf8_byte(value->bytes)) {
        // The subtraction works because the value's bytes are a view into the record, not a copy.
        // Five bytes of text at offset 40 are noted as 40 to 45, with the end excluded.
        const auto begin = static_cast<std::size_t>(value->bytes.data() - record_.data());
        summary_.text_ranges.emplace_back(begin, begin + value->bytes.size());
      }
      return {};
    }
    case kCompactList:
    case kCompactSet: {
      const CompactResult<CompactListHeader> header = read_compact_list_header(cursor);
      if (!header) return kStructureInvalid;
      for (std::uint64_t index = 0; index < header->count; ++index) {
        if (header->element_type == kCompactBoolTrue) {
          if (!read_compact_map_element(cursor, kCompactBoolTrue, 0)) return kStructureInvalid;
        } else if (!collect_unknown_text(cursor, header->element_type)) {
          return kStructureInvalid;
        }
      }
      return {};
    }
    case kCompactStruct: {
      // Each nested struct counts its ids from zero again.
      std::int16_t previous = 0;
      while (true) {
        const CompactResult<std::optional<CompactFieldHeader>> header =
            read_compact_field_header(cursor, previous);
        if (!header) return kStructureInvalid;
        // The stop mark ends this struct and leaves the cursor at whatever follows it.
        if (!*header) return {};
        previous = (*header)->id;
        if (!collect_unknown_text(cursor, (*header)->type)) return kStructureInvalid;
      }
    }
    default:
      if (!read_compact_value(cursor, type, 0)) return kStructureInvalid;
      return {};
  }
}

}  // namespace

std::expected<StructureSummary, StructureInvalid> check_parquet_record(const CompactValue& record,
                                                                       ParquetRecordKind kind) {
  if (record.kind != CompactKind::Struct) return kStructureInvalid;
  StructureSummary summary;
  StructureWalker walker(record.bytes, summary);
  // The cursor and the walker get the same bytes, which makes cursor positions valid offsets into
  // the walker's record.
  CompactCursor cursor = CompactCursor::over(record.bytes);
  // Any kind other than FileMetaData is walked as a page header.
  const ThriftRecord root =
      kind == ParquetRecordKind::FileMetaData ? R::FileMetaData : R::PageHeader;
  if (!walker.walk_struct(cursor, root)) return kStructureInvalid;
  return summary;
}

// Decides whether a schema element with a logical type member from 16 up is to be noted: true
// notes its ordinal, false accepts it without noting, and an error fails the record. The element
// must be the complete struct, since fields 1, 5, 6 and 10 are looked up in it.
std::expected<bool, StructureInvalid> admit_new_logical_type(const CompactValue& element,
                                                             std::int16_t member_id) {
  const CompactResult<std::optional<CompactValue>> logical = find_compact_field(element, 10);
  if (!logical || !*logical) return kStructureInvalid;
  // Member 16 skips the text test below and follows its own rule once a physical type is present.
  bool annotated = member_id == 16;
  if (!annotated) {
    const CompactResult<std::optional<CompactValue>> member =
        find_compact_field(**logical, member_id);
    if (!member) return kStructureInvalid;
    if (*member) {
      const CompactResult<std::optional<CompactValue>> crs = find_compact_field(**member, 1);
      if (!crs) return kStructureInvalid;
      // Field 1 of the member may be absent. If it is there but not UTF-8, the element is not
      // noted, whatever its other fields say.
      if (*crs && (*crs)->kind == CompactKind::Binary && first_non_utf8_byte((*crs)->bytes)) {
        return false;
      }
    }
  }
  const CompactResult<std::optional<CompactValue>> children = find_compact_field(element, 5);
  if (!children) return kStructureInvalid;
  // A child count other than zero marks a group, which is noted for any member. An absent count
  // and a count of 0 both go on to the type tests.
  if (*children && ((*children)->kind != CompactKind::Int || (*children)->integer != 0)) {
    return true;
  }
  const CompactResult<std::optional<CompactValue>> type = find_compact_field(element, 1);
  if (!type) return kStructureInvalid;
  // With neither children nor a physical type, the element is noted too.
  if (!*type) return true;
  // A leaf with a physical type is never noted for member 16.
  if (annotated) return false;
  const CompactResult<std::optional<CompactValue>> converted = find_compact_field(element, 6);
  if (!converted) return kStructureInvalid;
  // Type 6 is BYTE_ARRAY in the Parquet format. Such a leaf is noted if it has no converted type;
  // with one, or with another physical type, the answer is false.
  return (*type)->kind == CompactKind::Int && (*type)->integer == 6 && !*converted;
}

}  // namespace quelt::parquet
