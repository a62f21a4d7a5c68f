// The framing of a Parquet file held in memory: magic numbers and footer
// length, the structure of the footer and of every page header, every byte
// range proved inside the file, the table budgets enforced before any page
// is decompressed, the row groups cut into partitions, and an index of every
// page. Nothing is decompressed or decoded here.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>
#include <variant>
#include <vector>

#include "adapters/parquet_source/compact.h"
#include "core/limit_exceeded.h"

namespace quelt::parquet {

enum class PageKind : std::uint8_t { Index, Dictionary, DataV1, DataV2 };

// One page, in file order (row group, column chunk, page). Codes are as
// stored in the file.
struct PageEntry {
  PageKind kind = PageKind::Index;
  // Dictionary and data pages.
  std::int64_t encoding = 0;
  std::int64_t num_values = 0;
  // Version 1: the definition-level encoding code; version 2: num_nulls.
  std::int64_t definition_encoding_or_nulls = 0;
  // Version 1: the repetition-level encoding code; version 2: the
  // definition levels' byte length.
  std::int64_t repetition_encoding_or_definition_bytes = 0;
  // Version 2: the repetition levels' byte length.
  std::int64_t repetition_bytes = 0;
  // The column chunk's codec.
  std::int64_t codec = 0;
  std::uint64_t header_offset = 0;
  std::uint64_t payload_start = 0;
  std::uint64_t payload_end = 0;
  std::uint64_t uncompressed_page_size = 0;
  // Version 2: both level sections' bytes, which are never compressed.
  std::uint64_t level_bytes = 0;
  std::uint64_t column = 0;
  std::uint64_t row_group = 0;
  // Version 2 pages say so in their header; every other page is compressed
  // by the chunk's codec.
  bool compressed = true;
};

// Row groups [first, end).
struct Partition {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  friend bool operator==(const Partition&, const Partition&) = default;
};

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct FileLayout {
  // Ordinals, among the leaves with a physical type, of the leaves whose
  // VARIANT, GEOMETRY or GEOGRAPHY annotation reads as none: such a leaf
  // never reads as a column.
  std::vector<std::uint64_t> annotated_leaf_ordinals;
  std::vector<PageEntry> pages;
  // The UTF-8 texts page headers hold in fields the format does not define.
  std::vector<ByteRange> text_ranges;
  std::vector<Partition> partitions;
  ByteRange footer;
  // Leaves with a physical type.
  std::uint64_t columns = 0;
};

struct FramingInvalid {
  friend bool operator==(const FramingInvalid&, const FramingInvalid&) = default;
};
using FramingFailure = std::variant<FramingInvalid, LimitExceeded>;

// Budgets on what the file declares, beyond the table budgets: an empty
// page or chunk costs a few bytes of file but an index entry, and a small
// page may declare a huge expansion.
inline constexpr char kPagesResource[] = "pages";
inline constexpr std::uint64_t kPagesLimit = 16'777'216;
inline constexpr char kColumnChunksResource[] = "column_chunks";
inline constexpr std::uint64_t kColumnChunksLimit = 16'777'216;
inline constexpr char kExpandedBytesResource[] = "expanded_bytes";
inline constexpr std::uint64_t kExpandedBytesLimit = 68'719'476'736;

// The expansion a file's size vouches for: up to the floor for any file,
// and past it so many bytes for every byte of the file. A few kilobytes
// that declare gigabytes of pages are refused before any page is inflated.
inline constexpr std::uint64_t kExpandedBytesFloor = 268'435'456;
inline constexpr std::uint64_t kExpandedBytesPerFileByte = 4096;

// The smaller of `limit` and what a file of `length` bytes vouches for.
std::uint64_t expanded_bytes_budget(std::uint64_t length, std::uint64_t limit);

struct FramingLimits {
  std::uint64_t pages = kPagesLimit;
  std::uint64_t column_chunks = kColumnChunksLimit;
  // The declared uncompressed sizes of all pages together. A reader holds
  // them further to what the file's size vouches for (expanded_bytes_budget)
  // once the footer's field types are admitted.
  std::uint64_t expanded_bytes = kExpandedBytesLimit;
};

// A target of 0 makes one partition of the whole file under whole-table
// budgets; above 0 each partition is held to the budgets instead.
std::expected<FileLayout, FramingFailure> frame_parquet_file(std::string_view bytes,
                                                             std::uint64_t partition_target,
                                                             const FramingLimits& limits = {});

struct SchemaLeafCount {
  std::uint64_t columns = 0;
  std::vector<std::uint64_t> annotated_leaf_ordinals;
};
std::expected<SchemaLeafCount, FramingFailure> count_schema_leaves(
    const CompactValue& schema_list, const std::vector<std::uint64_t>& annotated_schema_ordinals);

}  // namespace quelt::parquet
