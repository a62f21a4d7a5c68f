/*
 * Takes the bytes of a Parquet file through a fixed sequence of checks and keeps what a later
 * decode needs: layout, footer, partitions, hinted fields and leaf selection. Both parse entry
 * points run the same function, and the order of its steps decides which error a file with several
 * faults reports. Checks on declared types, sizes and counts come before the pass over the pages,
 * while a refusal found by the final admission is stored in the result instead of returned. The
 * parsed file holds a view of its source, which must still be alive when a partition is decoded
 * without passing the bytes again.
 */
#include "adapters/parquet_source/read_driver.h"

#include <algorithm>

#include "adapters/parquet_source/arrow_schema.h"
#include "adapters/parquet_source/column_admission.h"
#include "adapters/parquet_source/embedded_schema.h"
#include "adapters/parquet_source/type_name.h"
#include "core/internal_error.h"
#include "core/limit_exceeded.h"
#include "core/result.h"

namespace quelt::parquet {

namespace {

std::unexpected<ParquetReadError> read_invalid(std::optional<std::int64_t> value = std::nullopt) {
  return std::unexpected(ParquetReadError{parquet_read_error::Invalid{value, std::nullopt}});
}

std::unexpected<ParquetReadError> read_limit(const char* resource, std::uint64_t limit,
                                             std::uint64_t amount) {
  return std::unexpected(
      ParquetReadError{parquet_read_error::Limit{LimitExceeded{resource, limit, amount}}});
}

// Compares the footer's value counts with the page list, using one cursor that moves forward only.
// Pages must therefore be listed by row group and then by column; a page out of that order stops
// the cursor and shows up as a short count or as pages left at the end.
std::expected<void, ParquetReadError> check_structure(const FileMetadata& footer,
                                                      const FileLayout& layout) {
  const std::vector<SchemaLeaf>& leaves = footer.schema.leaves;
  std::size_t cursor = 0;
  for (std::uint64_t group = 0; group < footer.row_groups.size(); ++group) {
    const RowGroupMeta& row_group = footer.row_groups[group];
    if (row_group.num_rows < 0) return read_invalid(row_group.num_rows);
    for (std::uint64_t column = 0; column < row_group.columns.size(); ++column) {
      const ColumnChunkMeta& chunk = row_group.columns[column];
      if (chunk.num_values < 0) return read_invalid(chunk.num_values);
      // This bound must be tested before the leaf is looked up on the next line.
      if (column >= leaves.size()) return read_invalid();
      // A flat leaf has one value, null or not, for each row. A repeated leaf can hold several in
      // a row, so its count is not tied to the row count.
      if (chunk.num_values != row_group.num_rows && leaves[column].max_repetition_level <= 0) {
        return read_invalid();
      }
      std::uint64_t values = 0;
      while (cursor < layout.pages.size() && layout.pages[cursor].row_group == group &&
             layout.pages[cursor].column == column) {
        const PageEntry& page = layout.pages[cursor++];
        // Other pages, such as dictionaries, move the cursor on but add no values.
        if (page.kind != PageKind::DataV1 && page.kind != PageKind::DataV2) continue;
        // With 100 values declared, pages of 60 and 50 fail here at 110, while pages of 60 and 30
        // leave the loop at 90 and fail the equality test below it.
        if (__builtin_add_overflow(values, static_cast<std::uint64_t>(page.num_values), &values) ||
            values > static_cast<std::uint64_t>(chunk.num_values)) {
          return read_invalid();
        }
      }
      if (values != static_cast<std::uint64_t>(chunk.num_values)) return read_invalid();
    }
  }
  // Pages left over belong to no row group and column of the footer, or stand out of order.
  if (cursor != layout.pages.size()) return read_invalid();
  return {};
}

// Pages and chunks may not share bytes: each page's range, from its header
// to the end of its stored data, starts at or after the end of the one
// before it in file order.
std::expected<void, ParquetReadError> check_page_ranges(const FileLayout& layout) {
  std::vector<ByteRange> ranges;
  ranges.reserve(layout.pages.size());
  for (const PageEntry& page : layout.pages) {
    ranges.push_back(ByteRange{page.header_offset, page.payload_end});
  }
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  // Once sorted by start, comparing neighbours is enough. Ranges 10 to 50 and 50 to 80 may touch,
  // but a second range starting at 49 is refused.
  for (std::size_t index = 1; index < ranges.size(); ++index) {
    if (ranges[index].start < ranges[index - 1].end) return read_invalid();
  }
  return {};
}

// Each call builds a new list of fields, because the callers move theirs on into
// hinted_arrow_schema. Without an embedded schema the fields come from the Parquet schema alone.
std::expected<std::vector<ArrowField>, ParquetReadError> file_arrow_fields(
    const FileMetadata& footer, const std::optional<EmbeddedArrowSchema>& embedded) {
  // A message that passes only the deeper verification is read, but no
  // Arrow schema is built on it.
  if (embedded && !embedded->standard_verified) return read_invalid();
  auto fields = arrow_schema_of_parquet(footer.schema, embedded ? &embedded->fields : nullptr);
  if (!fields) return read_invalid();
  return std::move(*fields);
}

// One flag per leaf: the ODM leaves, or the flat leaves whose field the
// profile reads.
std::vector<std::uint8_t> decoded_leaves(const ParsedParquetFile& file,
                                         std::span<const ArrowField> hinted, bool odm_long) {
  const std::vector<SchemaLeaf>& leaves = file.footer.schema.leaves;
  const std::span<const std::uint64_t> set_aside = file.layout.annotated_leaf_ordinals;
  std::vector<std::uint8_t> selection(leaves.size(), 0);
  if (odm_long) {
    // The ODM columns must already be bound in `file.admission` when this runs; std::get throws on
    // another alternative.
    for (const std::uint64_t leaf : std::get<OdmColumnIndices>(file.admission)) {
      selection[leaf] = 1;
    }
  } else if (hinted.size() == leaves.size()) {
    // Fields and leaves are paired by position, which makes sense only when there are equally
    // many. Otherwise the flags stay zero and no leaf is selected.
    for (std::size_t leaf = 0; leaf < leaves.size(); ++leaf) {
      const SchemaLeaf& schema_leaf = leaves[leaf];
      if (schema_leaf.max_repetition_level != 0) continue;
      // Equal counts do not prove a flat schema: a struct `a` with the one child `b` is one field
      // and one leaf, but the path and the field name differ.
      if (dotted_leaf_path(schema_leaf) != hinted[leaf].name) continue;
      if (std::find(set_aside.begin(), set_aside.end(), leaf) != set_aside.end()) continue;
      if (!find_profile_column(schema_leaf.physical, schema_leaf.logical, schema_leaf.converted,
                               hinted[leaf].type)) {
        continue;
      }
      selection[leaf] = 1;
    }
  }
  return selection;
}

// Admitted has no branch here and would come out as Invalid, so callers rule it out first.
ParquetReadError refusal_of(const FieldAdmission& admission) {
  if (const auto* empty = std::get_if<field_admission::EmptyName>(&admission)) {
    return parquet_read_error::Refused{parquet_error::FieldNameEmpty{empty->position}};
  }
  if (const auto* duplicate = std::get_if<field_admission::DuplicateName>(&admission)) {
    return parquet_read_error::Refused{parquet_error::FieldNameDuplicate{duplicate->name}};
  }
  if (const auto* unsupported = std::get_if<field_admission::Unsupported>(&admission)) {
    return parquet_read_error::Refused{
        parquet_error::FieldTypeUnsupported{unsupported->name, unsupported->type_text}};
  }
  // No field, or fields that do not match the root: nothing to admit.
  return parquet_read_error::Invalid{};
}

// With `whole_columns`, the file is read whole: its one partition's values
// are decoded in the pass that checks the pages and given there.
std::expected<ParsedParquetFile, ParquetReadError> parse_file(
    std::string_view bytes, bool odm_long, std::uint64_t partition_rows, const ReadLimits& limits,
    std::optional<std::expected<DecodedColumns, ParquetReadError>>* whole_columns) {
  // `whole_columns` is written in the last step before the return, so a caller that gets an error
  // finds it unchanged.
  ParsedParquetFile file;
  file.bytes = bytes;
  file.limits = limits;
  std::expected<FileLayout, FramingFailure> layout = frame_parquet_file(bytes, partition_rows);
  if (!layout) {
    // A framing budget that was exceeded stays a Limit, so callers can tell a file that is too big
    // from a malformed one.
    if (const auto* limit = std::get_if<LimitExceeded>(&layout.error())) {
      return std::unexpected(ParquetReadError{parquet_read_error::Limit{*limit}});
    }
    return read_invalid();
  }
  file.layout = std::move(*layout);
  FooterResult<FileMetadata> footer = decode_file_metadata(
      bytes.substr(static_cast<std::size_t>(file.layout.footer.start),
                   static_cast<std::size_t>(file.layout.footer.end - file.layout.footer.start)));
  if (!footer) return read_invalid();
  file.footer = std::move(*footer);
  // There are two layers here: a failed result means a broken embedded schema, while an empty
  // optional means that the file has none, which is allowed.
  auto embedded = read_embedded_arrow_schema(file.footer.key_values);
  if (!embedded) return read_invalid();
  // This pointer, like `hints` further down, refers into `embedded`, which must stay unmoved until
  // the parse ends.
  const std::vector<ArrowField>* embedded_fields = *embedded ? &(*embedded)->fields : nullptr;
  const std::vector<SchemaLeaf>& leaves = file.footer.schema.leaves;
  const std::span<const std::uint64_t> set_aside = file.layout.annotated_leaf_ordinals;

  if (odm_long) {
    QUELT_ASSIGN_OR_RETURN(std::vector<ArrowField> fields,
                           file_arrow_fields(file.footer, *embedded));
    const std::vector<ArrowField> hinted = hinted_arrow_schema(std::move(fields), embedded_fields);
    auto bound = resolve_odm_long_columns(hinted, leaves, set_aside);
    if (!bound) {
      return std::unexpected(
          ParquetReadError{parquet_read_error::OdmLayout{std::move(bound.error())}});
    }
    // Binding comes before the page pass because decoded_leaves reads the indices from here.
    file.admission = *bound;
  }

  const std::span<const std::vector<LayoutHint>> hints =
      *embedded ? std::span<const std::vector<LayoutHint>>((*embedded)->hints)
                : std::span<const std::vector<LayoutHint>>();
  // A field type the reader does not take is refused from what the footer
  // declares, before any page is inflated: a small file may declare pages
  // that inflate to gigabytes.
  if (!odm_long && !file.footer.schema.nodes.empty()) {
    // A failure to build the fields is ignored at this point; the same call after the page check
    // reports it.
    if (auto declared = file_arrow_fields(file.footer, *embedded)) {
      const FieldAdmission early =
          admit_column_type(hinted_arrow_schema(std::move(*declared), embedded_fields), leaves,
                            set_aside, hints, file.footer.schema.nodes[0].children.size());
      // Empty and duplicate names do not stop the parse here. The admission at the end finds them
      // again and stores the refusal.
      if (std::holds_alternative<field_admission::Unsupported>(early)) {
        return std::unexpected(refusal_of(early));
      }
    }
  }
  // Nor is a page inflated past what the file's size vouches for. The
  // framing held the same sum to its own budget, so it cannot overflow.
  std::uint64_t expanded = 0;
  for (const PageEntry& page : file.layout.pages) expanded += page.uncompressed_page_size;
  if (const std::uint64_t budget = expanded_bytes_budget(bytes.size(), kExpandedBytesLimit);
      expanded > budget) {
    return read_limit(kExpandedBytesResource, budget, expanded);
  }

  // This needs no page contents, so a count mismatch is found before anything is decompressed.
  QUELT_RETURN_IF_ERROR(check_structure(file.footer, file.layout));
  // A whole read decodes the values of the leaves it will select while the
  // pages are checked. Without Arrow fields the file fails after the check,
  // so the check runs alone.
  std::vector<ArrowField> whole_hinted;
  std::vector<std::uint8_t> whole_selection;
  std::optional<PageValuesWanted> wanted;
  if (whole_columns) {
    if (auto declared = file_arrow_fields(file.footer, *embedded)) {
      whole_hinted = hinted_arrow_schema(std::move(*declared), embedded_fields);
      whole_selection = decoded_leaves(file, whole_hinted, odm_long);
      wanted = PageValuesWanted{whole_selection, whole_hinted, limits};
    }
  }
  // Without `wanted` the pages are checked but no values are kept.
  QUELT_ASSIGN_OR_RETURN(CheckedPages pages,
                         check_file_pages(bytes, file.layout, file.footer,
                                          wanted ? &*wanted : nullptr));
  // The unsigned casts of this count further down rely on this test.
  if (file.footer.num_rows < 0) return read_invalid(file.footer.num_rows);
  QUELT_ASSIGN_OR_RETURN(std::vector<ArrowField> fields, file_arrow_fields(file.footer, *embedded));

  const std::uint64_t group_count = file.footer.row_groups.size();
  for (const Partition& range : file.layout.partitions) {
    // The range is tested before its row groups are indexed. A partition from 2 to 4 whose groups
    // hold 10 and 20 rows gets 30.
    if (range.first > range.end || range.end > group_count) return read_invalid();
    std::uint64_t rows = 0;
    for (std::uint64_t group = range.first; group < range.end; ++group) {
      const std::int64_t group_rows = file.footer.row_groups[group].num_rows;
      if (group_rows < 0 ||
          __builtin_add_overflow(rows, static_cast<std::uint64_t>(group_rows), &rows)) {
        return read_invalid();
      }
    }
    file.partitions.push_back(PartitionRows{range.first, range.end, rows});
  }

  const std::uint64_t leaf_count = leaves.size();
  // A `partition_rows` of zero means one table for the file, so the budgets apply to the footer's
  // row count. Otherwise they apply to each partition, and a file larger than one table can still
  // be scanned in parts.
  if (partition_rows == 0) {
    if (leaf_count > kColumnsLimit) return read_limit(kColumnsResource, kColumnsLimit, leaf_count);
    const auto rows = static_cast<std::uint64_t>(file.footer.num_rows);
    if (rows > kTableRowsLimit) return read_limit(kTableRowsResource, kTableRowsLimit, rows);
    // Both factors have passed their own limits by now. Multiplied before that, a huge row count
    // could wrap around and slip under the cell limit.
    if (rows * leaf_count > kTableCellsLimit) {
      return read_limit(kTableCellsResource, kTableCellsLimit, rows * leaf_count);
    }
  } else if (!file.partitions.empty()) {
    if (leaf_count > kColumnsLimit) return read_limit(kColumnsResource, kColumnsLimit, leaf_count);
    for (const PartitionRows& partition : file.partitions) {
      if (partition.rows > kTableRowsLimit) {
        return read_limit(kTableRowsResource, kTableRowsLimit, partition.rows);
      }
      if (partition.rows * leaf_count > kTableCellsLimit) {
        return read_limit(kTableCellsResource, kTableCellsLimit, partition.rows * leaf_count);
      }
    }
  }

  file.hinted = hinted_arrow_schema(std::move(fields), embedded_fields);

  // For a whole read this gives the same flags as `whole_selection`, since the inputs are the
  // same, so the flags match the values already decoded.
  file.selection = decoded_leaves(file, file.hinted, odm_long);

  QUELT_RETURN_IF_ERROR(check_page_ranges(file.layout));

  std::uint64_t total = 0;
  for (const RowGroupMeta& row_group : file.footer.row_groups) {
    if (row_group.num_rows < 0 ||
        __builtin_add_overflow(total, static_cast<std::uint64_t>(row_group.num_rows), &total)) {
      return read_invalid();
    }
  }
  // A total that differs from the footer is recorded, not refused: groups of 10 and 20 rows under
  // a declared 31 give false.
  file.rows_agree = total == static_cast<std::uint64_t>(file.footer.num_rows);

  if (!odm_long) {
    const FieldAdmission admission = admit_column_type(file.hinted, leaves, set_aside, hints,
                                                       file.footer.schema.nodes[0].children.size());
    if (const auto* admitted = std::get_if<field_admission::Admitted>(&admission)) {
      file.admission = admitted_in_field_order(*admitted, file.hinted);
    } else {
      // Stored rather than returned, so the parse succeeds and the caller must look at which
      // alternative `admission` holds.
      file.admission = refusal_of(admission);
    }
  }
  if (whole_columns) *whole_columns = std::move(pages.decoded);
  return file;
}

}  // namespace

std::expected<ParsedParquetFile, ParquetReadError> parse_parquet_file(std::string_view bytes,
                                                                      bool odm_long,
                                                                      std::uint64_t partition_rows,
                                                                      const ReadLimits& limits) {
  // With no place for the columns, the page pass keeps no values; they are decoded later, one
  // partition at a time.
  return parse_file(bytes, odm_long, partition_rows, limits, nullptr);
}

std::expected<ParsedWholeFile, ParquetReadError> parse_whole_parquet_file(
    std::string_view bytes, bool odm_long, const ReadLimits& limits) {
  // The optional tells whether a decode took place, and the expected inside it whether that decode
  // succeeded.
  std::optional<std::expected<DecodedColumns, ParquetReadError>> columns;
  QUELT_ASSIGN_OR_RETURN(ParsedParquetFile file, parse_file(bytes, odm_long, 0, limits, &columns));
  // A file with no Arrow fields failed its parse after the page check.
  QUELT_CHECK(columns.has_value(), "a parsed whole file has its values decoded");
  QUELT_CHECK_EQ(file.partitions.size(), std::size_t{1}, "a whole read has one partition");
  // The values were decoded for the whole file, so they belong to the partition only if it spans
  // all row groups.
  QUELT_CHECK(file.partitions[0].first == 0 &&
                  file.partitions[0].end == file.footer.row_groups.size(),
              "a whole read's partition holds every row group");
  // A failed decode still returns a parsed file here; its error travels in `columns`.
  return ParsedWholeFile{std::move(file), std::move(*columns)};
}

std::expected<DecodedColumns, ParquetReadError> decode_partition_values(
    const ParsedParquetFile& file, std::size_t index) {
  return decode_partition_values(file, index, file.bytes);
}

std::expected<DecodedColumns, ParquetReadError> decode_partition_values(
    const ParsedParquetFile& file, std::size_t index, std::string_view bytes) {
  QUELT_CHECK_LT(index, file.partitions.size(), "a decoded partition exists");
  // The sizes are what is compared. That the contents are those the file was parsed from is up to
  // the caller, as the stored layout is applied to them unchanged.
  QUELT_CHECK_EQ(bytes.size(), file.bytes.size(), "a partition decodes from its file's bytes");
  const PartitionRows& partition = file.partitions[index];
  return decode_row_group_columns(bytes, file.layout, file.footer, file.selection, file.hinted,
                                  partition.first, partition.end, file.limits);
}

}  // namespace quelt::parquet
