/*
 * Turns the bytes of a Parquet file into a layout: the footer's byte range, the pages with their
 * payload ranges, and partitions of consecutive row groups. The footer is located from the file's
 * tail and checked first; control then descends from row groups to column chunks to page headers.
 * Page payloads are bounded here but not decompressed or decoded. One framer object carries the
 * running totals for rows, chunks, pages and expanded bytes through the walk. The first failure
 * ends it, as FramingInvalid for broken structure or LimitExceeded for a bound that was passed.
 */
#include "adapters/parquet_source/framing.h"

#include <algorithm>
#include <cstring>

#include "adapters/parquet_source/closed_profile.h"
#include "adapters/parquet_source/structure_check.h"

namespace quelt::parquet {

namespace {

constexpr std::string_view kParquetMagic = "PAR1";
// Bounds the stack of open groups in count_schema_leaves, and so the nesting depth it accepts.
constexpr std::size_t kMaxSchemaStack = 127;

// An std::unexpected converts to a std::expected of any value type with this error, so functions
// with different results can all return this one constant.
const auto kFramingInvalid = std::unexpected(FramingFailure{FramingInvalid{}});

std::unexpected<FramingFailure> over_limit(const char* resource, std::uint64_t limit,
                                           std::uint64_t actual) {
  return std::unexpected(FramingFailure{LimitExceeded{resource, limit, actual}});
}

bool int_at_least_zero(const std::optional<CompactValue>& slot) {
  return slot && slot->kind == CompactKind::Int && slot->integer >= 0;
}
bool is_int(const std::optional<CompactValue>& slot) {
  return slot && slot->kind == CompactKind::Int;
}

// Folds "not a struct" and "struct that does not read" into one empty result, which callers turn
// into FramingInvalid. The slots are indexed by Thrift field id.
std::optional<CompactSlots> struct_slots(const CompactValue& value) {
  if (value.kind != CompactKind::Struct) return std::nullopt;
  CompactResult<CompactSlots> slots = read_compact_struct(value);
  if (!slots) return std::nullopt;
  return std::move(*slots);
}

// Lets a nested optional field be opened in one step; an absent field gives the same empty result
// as a malformed one.
std::optional<CompactSlots> struct_slots(const std::optional<CompactValue>& value) {
  if (!value) return std::nullopt;
  return struct_slots(*value);
}

}  // namespace

// Scales the budget with the file length, raises it to the floor, then caps it at the limit, so
// the limit wins even over the floor. With a factor of 10, a floor of 100 and a limit of 500, a
// length of 5 gives 100, 30 gives 300 and 80 gives 500. A product that overflows counts as the
// limit.
std::uint64_t expanded_bytes_budget(std::uint64_t length, std::uint64_t limit) {
  std::uint64_t vouched = 0;
  if (__builtin_mul_overflow(length, kExpandedBytesPerFileByte, &vouched)) vouched = limit;
  return std::min(limit, std::max(kExpandedBytesFloor, vouched));
}

namespace {

// Holds the state of one walk. It keeps a view of the bytes and a reference to the limits, so both
// must outlive it, and frame() moves the layout out, so an object serves a single call.
class FileFramer {
 public:
  FileFramer(std::string_view bytes, std::uint64_t target, const FramingLimits& limits)
      : bytes_(bytes), target_(target), limits_(limits) {}

  std::expected<FileLayout, FramingFailure> frame();

 private:
  std::expected<void, FramingFailure> frame_row_group(const CompactValue& row_group);
  std::expected<void, FramingFailure> frame_column_chunk(const CompactValue& chunk,
                                                         std::uint64_t column);
  std::expected<std::uint64_t, FramingFailure> frame_page(std::uint64_t position,
                                                          std::uint64_t chunk_end,
                                                          std::int64_t codec, std::uint64_t column);

  std::string_view bytes_;
  std::uint64_t target_;
  const FramingLimits& limits_;
  // Upper bound for column chunk data; set before any row group is framed.
  std::uint64_t footer_start_ = 0;
  FileLayout layout_;
  // Position of the row group being framed, and the number of row groups once the loop in frame()
  // ends.
  std::uint64_t row_group_ = 0;
  std::uint64_t partition_first_ = 0;
  // Rows gathered in the open partition; back to zero when a new one starts.
  std::uint64_t partition_rows_ = 0;
  // Counts over the whole file, as does expanded_bytes_; neither is reset between row groups or
  // partitions.
  std::uint64_t column_chunks_ = 0;
  std::uint64_t expanded_bytes_ = 0;
};

std::expected<FileLayout, FramingFailure> FileFramer::frame() {
  const std::uint64_t length = bytes_.size();
  if (length > kSourceBytesLimit)
    return over_limit(kSourceBytesResource, kSourceBytesLimit, length);
  // Twelve bytes are the least that hold the leading magic, the four-byte footer length and the
  // trailing magic without overlap. The reads at length - 8 below depend on this check.
  if (length < 12 || !bytes_.starts_with(kParquetMagic) || !bytes_.ends_with(kParquetMagic)) {
    return kFramingInvalid;
  }
  // The length is little-endian whatever the host's byte order: bytes 2C 01 00 00 give 44 + 256 =
  // 300. In a file of 1000 bytes the footer then spans 692 up to 992.
  std::uint32_t footer_length = 0;
  for (std::size_t index = 0; index < 4; ++index) {
    footer_length |=
        static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes_[length - 8 + index]))
        << (8 * index);
  }
  // Must come before the subtraction below, which would wrap around for a footer longer than the
  // file.
  if (footer_length > length - 8) return kFramingInvalid;
  footer_start_ = length - 8 - footer_length;
  // The footer may not overlap the leading magic.
  if (footer_start_ < 4) return kFramingInvalid;
  layout_.footer = {footer_start_, length - 8};
  const CompactResult<ParsedCompactStruct> footer =
      parse_compact_struct(bytes_.substr(footer_start_, footer_length));
  if (!footer) return kFramingInvalid;
  // The whole record is checked before single fields are used, and the summary supplies the
  // annotated schema positions, column orders and sorting columns needed below.
  const std::expected<StructureSummary, StructureInvalid> summary =
      check_parquet_record(footer->value, ParquetRecordKind::FileMetaData);
  if (!summary) return kFramingInvalid;
  const std::optional<CompactSlots> metadata = struct_slots(footer->value);
  if (!metadata) return kFramingInvalid;
  const CompactSlots& fields = *metadata;
  if (!int_at_least_zero(fields[3])) return kFramingInvalid;
  if (!fields[4] || fields[4]->kind != CompactKind::List) return kFramingInvalid;
  if (!fields[2] || fields[2]->kind != CompactKind::List) return kFramingInvalid;
  std::expected<SchemaLeafCount, FramingFailure> leaves =
      count_schema_leaves(*fields[2], summary->annotated_schema_ordinals);
  if (!leaves) return std::unexpected(std::move(leaves).error());
  layout_.columns = leaves->columns;
  layout_.annotated_leaf_ordinals = std::move(leaves->annotated_leaf_ordinals);
  const auto num_rows = static_cast<std::uint64_t>(fields[3]->integer);
  // Without a partition target the file is a single partition, so its declared row count is held
  // to the table limits before any row group is read. With a target, frame_row_group applies the
  // limits to each partition instead. Rows are bounded before they are multiplied by the columns.
  if (target_ == 0) {
    if (num_rows > kTableRowsLimit)
      return over_limit(kTableRowsResource, kTableRowsLimit, num_rows);
    if (num_rows * layout_.columns > kTableCellsLimit) {
      return over_limit(kTableCellsResource, kTableCellsLimit, num_rows * layout_.columns);
    }
  }
  // This count comes from the list itself, so an excessive number of row groups is refused before
  // the first is framed.
  const std::uint64_t row_groups = fields[4]->count;
  if (row_groups > kTableRowsLimit)
    return over_limit(kTableRowsResource, kTableRowsLimit, row_groups);
  if (summary->column_orders_present && summary->column_orders_count != layout_.columns) {
    return kFramingInvalid;
  }
  if (summary->max_sorting_columns > layout_.columns) return kFramingInvalid;
  CompactListCursor cursor = CompactListCursor::over(*fields[4]);
  while (true) {
    // The outer result is empty when the element is malformed, the inner optional when the list
    // has ended.
    const CompactResult<std::optional<CompactValue>> row_group = next_compact_list_element(cursor);
    if (!row_group) return kFramingInvalid;
    if (!*row_group) break;
    std::expected<void, FramingFailure> framed = frame_row_group(**row_group);
    if (!framed) return std::unexpected(std::move(framed).error());
    ++row_group_;
  }
  // The last partition is still open when the loop ends. A file without row groups gets the single
  // partition 0, 0.
  layout_.partitions.push_back(Partition{partition_first_, row_group_});
  // A member is not moved implicitly on return, so without std::move the whole layout would be
  // copied.
  return std::move(layout_);
}

std::expected<void, FramingFailure> FileFramer::frame_row_group(const CompactValue& row_group) {
  const std::optional<CompactSlots> slots = struct_slots(row_group);
  if (!slots) return kFramingInvalid;
  const CompactSlots& fields = *slots;
  if (!int_at_least_zero(fields[3])) return kFramingInvalid;
  const auto rows = static_cast<std::uint64_t>(fields[3]->integer);
  // Partitions are filled greedily and row groups are never split. With a target of 100 and groups
  // of 60, 30 and 50 rows, the third would make 140, so partition 0, 2 is closed and the next
  // starts at group 2; the second number is one past the last group. Requiring rows in the open
  // partition lets a group larger than the target stand alone instead of leaving an empty
  // partition before it.
  if (target_ > 0 && partition_rows_ > 0 && partition_rows_ + rows > target_) {
    layout_.partitions.push_back(Partition{partition_first_, row_group_});
    partition_first_ = row_group_;
    partition_rows_ = 0;
  }
  partition_rows_ += rows;
  if (!fields[1] || fields[1]->kind != CompactKind::List) return kFramingInvalid;
  const std::uint64_t columns = fields[1]->count;
  if (columns > kColumnsLimit) return over_limit(kColumnsResource, kColumnsLimit, columns);
  // Tested after the possible split, so the limits cover the open partition including this group.
  // With no target nothing is ever split, and they cover all row groups so far.
  if (partition_rows_ > kTableRowsLimit) {
    return over_limit(kTableRowsResource, kTableRowsLimit, partition_rows_);
  }
  if (columns * partition_rows_ > kTableCellsLimit) {
    return over_limit(kTableCellsResource, kTableCellsLimit, columns * partition_rows_);
  }
  CompactListCursor cursor = CompactListCursor::over(*fields[1]);
  for (std::uint64_t column = 0;; ++column) {
    const CompactResult<std::optional<CompactValue>> chunk = next_compact_list_element(cursor);
    if (!chunk) return kFramingInvalid;
    if (!*chunk) return {};
    if (++column_chunks_ > limits_.column_chunks) {
      return over_limit(kColumnChunksResource, limits_.column_chunks, column_chunks_);
    }
    std::expected<void, FramingFailure> framed = frame_column_chunk(**chunk, column);
    if (!framed) return framed;
  }
}

// Walks the chunk's pages from its first byte to its last. The pages must fill the chunk exactly,
// since each next position is the end of the previous payload.
std::expected<void, FramingFailure> FileFramer::frame_column_chunk(const CompactValue& chunk,
                                                                   std::uint64_t column) {
  const std::optional<CompactSlots> slots = struct_slots(chunk);
  if (!slots) return kFramingInvalid;
  const std::optional<CompactSlots> meta = struct_slots((*slots)[3]);
  if (!meta) return kFramingInvalid;
  const CompactSlots& fields = *meta;
  if (!is_int(fields[4]) || !int_at_least_zero(fields[9]) || !int_at_least_zero(fields[7])) {
    return kFramingInvalid;
  }
  if (fields[11] && !int_at_least_zero(fields[11])) return kFramingInvalid;
  // A dictionary page precedes the data pages, so its offset, when present, is where the chunk
  // begins. With field 11 at 4, field 9 at 900 and field 7 at 2000, the chunk spans 4 up to 2004.
  const auto start =
      static_cast<std::uint64_t>(fields[11] ? fields[11]->integer : fields[9]->integer);
  const auto size = static_cast<std::uint64_t>(fields[7]->integer);
  if (size > UINT64_MAX - start) return kFramingInvalid;
  const std::uint64_t end = start + size;
  if (end > footer_start_) return kFramingInvalid;
  // An empty chunk has no pages and is accepted before its start is compared with the leading
  // magic, so a start of 0 passes here.
  if (size == 0) return {};
  if (start < 4) return kFramingInvalid;
  std::uint64_t position = start;
  // The loop ends because a header that passes frame_page takes up bytes, and its payload cannot
  // pass the chunk's end.
  while (position < end) {
    const std::expected<std::uint64_t, FramingFailure> next =
        frame_page(position, end, fields[4]->integer, column);
    if (!next) return std::unexpected(next.error());
    position = *next;
  }
  return {};
}

// Frames the page whose header starts at position, appends its entry and returns the offset just
// past its payload, where the next header is expected.
std::expected<std::uint64_t, FramingFailure> FileFramer::frame_page(std::uint64_t position,
                                                                    std::uint64_t chunk_end,
                                                                    std::int64_t codec,
                                                                    std::uint64_t column) {
  // Sets, maps and uuids of the header are read in their canonical forms;
  // the rewrite keeps every length, so the offsets below hold for the file.
  const CompactResult<CanonicalParsedStruct> canonical =
      parse_canonical_compact_struct(bytes_.substr(position, chunk_end - position));
  if (!canonical) return kFramingInvalid;
  const ParsedCompactStruct* header = &canonical->parsed;
  std::expected<StructureSummary, StructureInvalid> summary =
      check_parquet_record(header->value, ParquetRecordKind::PageHeader);
  if (!summary) return kFramingInvalid;
  // The summary's ranges count from the start of the header and are shifted to file offsets: 10 to
  // 18 in a header at 500 becomes 510 to 518.
  for (const auto& [text_start, text_end] : summary->text_ranges) {
    layout_.text_ranges.push_back(ByteRange{position + text_start, position + text_end});
  }
  const std::optional<CompactSlots> slots = struct_slots(header->value);
  if (!slots) return kFramingInvalid;
  const CompactSlots& fields = *slots;
  if (!int_at_least_zero(fields[2]) || !int_at_least_zero(fields[3]) || !is_int(fields[1])) {
    return kFramingInvalid;
  }
  const std::optional<PageType> type = page_type_for_code(fields[1]->integer);
  if (!type) return kFramingInvalid;
  PageEntry page;
  page.codec = codec;
  page.column = column;
  page.row_group = row_group_;
  page.header_offset = position;
  page.uncompressed_page_size = static_cast<std::uint64_t>(fields[2]->integer);
  const auto compressed_size = static_cast<std::uint64_t>(fields[3]->integer);
  // Two fields of the entry change meaning with the page kind: for a version 1 page they hold the
  // level encodings, for version 2 the null count and the byte length of the definition levels.
  switch (*type) {
    case PageType::DataPage: {
      const std::optional<CompactSlots> data = struct_slots(fields[5]);
      if (!data || !is_int((*data)[2]) || !int_at_least_zero((*data)[1]) || !is_int((*data)[3]) ||
          !is_int((*data)[4])) {
        return kFramingInvalid;
      }
      page.kind = PageKind::DataV1;
      page.encoding = (*data)[2]->integer;
      page.num_values = (*data)[1]->integer;
      page.definition_encoding_or_nulls = (*data)[3]->integer;
      page.repetition_encoding_or_definition_bytes = (*data)[4]->integer;
      break;
    }
    case PageType::IndexPage:
      page.kind = PageKind::Index;
      break;
    case PageType::DictionaryPage: {
      const std::optional<CompactSlots> dictionary = struct_slots(fields[7]);
      if (!dictionary || !is_int((*dictionary)[2]) || !int_at_least_zero((*dictionary)[1])) {
        return kFramingInvalid;
      }
      page.kind = PageKind::Dictionary;
      page.encoding = (*dictionary)[2]->integer;
      page.num_values = (*dictionary)[1]->integer;
      break;
    }
    case PageType::DataPageV2: {
      const std::optional<CompactSlots> data = struct_slots(fields[8]);
      if (!data || !is_int((*data)[4])) return kFramingInvalid;
      for (const std::size_t id : {1, 2, 5, 6}) {
        if (!int_at_least_zero((*data)[id])) return kFramingInvalid;
      }
      // Both lengths are non-negative signed values, so their unsigned sum cannot wrap.
      const auto level_bytes = static_cast<std::uint64_t>((*data)[5]->integer) +
                               static_cast<std::uint64_t>((*data)[6]->integer);
      // Version 2 pages store their levels uncompressed ahead of the values, and both page sizes
      // include them, so the levels must fit in each.
      if (level_bytes > compressed_size || level_bytes > page.uncompressed_page_size) {
        return kFramingInvalid;
      }
      if ((*data)[7] && (*data)[7]->kind != CompactKind::Bool) return kFramingInvalid;
      page.kind = PageKind::DataV2;
      page.encoding = (*data)[4]->integer;
      page.num_values = (*data)[1]->integer;
      page.definition_encoding_or_nulls = (*data)[2]->integer;
      page.repetition_encoding_or_definition_bytes = (*data)[5]->integer;
      page.repetition_bytes = (*data)[6]->integer;
      page.level_bytes = level_bytes;
      // An absent flag means compressed, the default in the Parquet format.
      page.compressed = !(*data)[7] || (*data)[7]->boolean;
      break;
    }
  }
  page.payload_start = position + header->length;
  // Comparing with the space left avoids adding an unchecked size to an offset. With a chunk
  // ending at 1000 and a 30-byte header at 400, the payload starts at 430 and may take at most 570
  // bytes.
  if (compressed_size > chunk_end - page.payload_start) return kFramingInvalid;
  page.payload_end = page.payload_start + compressed_size;
  if (layout_.pages.size() + 1 > limits_.pages) {
    return over_limit(kPagesResource, limits_.pages, layout_.pages.size() + 1);
  }
  // Compares the page with what is left of the budget. With a limit of 1000 and 700 used, a page
  // of 300 passes and one of 301 fails, reporting 1001. This uses the size the header declares, so
  // it precedes any decompression.
  if (page.uncompressed_page_size >
      limits_.expanded_bytes - std::min(limits_.expanded_bytes, expanded_bytes_)) {
    return over_limit(kExpandedBytesResource, limits_.expanded_bytes,
                      expanded_bytes_ + page.uncompressed_page_size);
  }
  expanded_bytes_ += page.uncompressed_page_size;
  layout_.pages.push_back(page);
  return page.payload_end;
}

}  // namespace

// Walks the flattened, depth-first schema without recursion, keeping for each open group the
// children still to come. For a root of 2 children, a group of 1, its leaf and a last leaf, the
// stack goes 2; 1, 1; 1, 0; 0, and two columns are counted if both leaves have a type.
std::expected<SchemaLeafCount, FramingFailure> count_schema_leaves(
    const CompactValue& schema_list, const std::vector<std::uint64_t>& annotated_schema_ordinals) {
  SchemaLeafCount count;
  std::vector<std::uint64_t> pending;
  // Sum of the stack's entries, kept alongside so that the size check below need not add them up.
  std::uint64_t pending_total = 0;
  std::uint64_t leaf_total = 0;
  const std::uint64_t elements = schema_list.count;
  CompactListCursor cursor = CompactListCursor::over(schema_list);
  for (std::uint64_t position = 0;; ++position) {
    const CompactResult<std::optional<CompactValue>> element = next_compact_list_element(cursor);
    if (!element) return kFramingInvalid;
    if (!*element) break;
    while (!pending.empty() && pending.back() == 0) pending.pop_back();
    // Finished groups have just been popped, so the top of the stack is this element's parent. The
    // root finds the stack empty.
    if (!pending.empty()) {
      --pending.back();
      --pending_total;
    }
    if (pending.size() > kMaxSchemaStack) return kFramingInvalid;
    const CompactResult<std::optional<CompactValue>> children = find_compact_field(**element, 5);
    if (!children) return kFramingInvalid;
    if (*children && ((*children)->kind != CompactKind::Int || (*children)->integer < 0)) {
      return kFramingInvalid;
    }
    const std::uint64_t child_count =
        *children ? static_cast<std::uint64_t>((*children)->integer) : 0;
    // The root is never a leaf, even without children. Any other childless element counts towards
    // the column limit, but only one with an integer type becomes a column.
    if (position > 0 && child_count == 0) {
      ++leaf_total;
      const CompactResult<std::optional<CompactValue>> type = find_compact_field(**element, 1);
      if (!type) return kFramingInvalid;
      if (*type && (*type)->kind == CompactKind::Int) {
        // Binary search needs the annotated positions in ascending order. The ordinal is stored
        // before the column count rises, so it is zero-based: an annotated second column is
        // recorded as 1.
        if (std::ranges::binary_search(annotated_schema_ordinals, position)) {
          count.annotated_leaf_ordinals.push_back(count.columns);
        }
        ++count.columns;
      }
    }
    if (*children) {
      // The elements left must cover both the children already promised and this group's own. With
      // 5 left and 3 promised, a group may claim at most 2.
      const std::uint64_t after = elements - position - 1;
      if (child_count > after - std::min(after, pending_total) || pending_total > after) {
        return kFramingInvalid;
      }
      if (child_count > 0) {
        pending.push_back(child_count);
        pending_total += child_count;
      }
    }
  }
  if (leaf_total > kColumnsLimit) return over_limit(kColumnsResource, kColumnsLimit, leaf_total);
  return count;
}

// Each call uses a fresh framer, so no totals carry over from one file to the next.
std::expected<FileLayout, FramingFailure> frame_parquet_file(std::string_view bytes,
                                                             std::uint64_t partition_target,
                                                             const FramingLimits& limits) {
  return FileFramer(bytes, partition_target, limits).frame();
}

}  // namespace quelt::parquet
