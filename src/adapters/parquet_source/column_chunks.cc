/*
 * Checks and decodes the pages of column chunks. `check_file_pages` walks a whole file once and,
 * when asked, decodes from the same decompressed payloads it checks; `decode_row_group_columns`
 * decodes a range of row groups. Both begin with `start_decode`, which builds the empty columns,
 * and give each chunk its own `ChunkDecoder`. That decoder appends to a column its leaf keeps
 * across row groups, so these must be taken in order. Pages go in order too: a dictionary comes
 * before the data pages that index it, and the totals are settled after the last page.
 */
#include "adapters/parquet_source/column_chunks.h"

#include <algorithm>

#include "adapters/parquet_source/closed_profile.h"
#include "adapters/parquet_source/column_chunks_internal.h"
#include "adapters/parquet_source/compact.h"
#include "adapters/parquet_source/hybrid.h"
#include "adapters/parquet_source/page_codec.h"
#include "adapters/parquet_source/page_sections.h"
#include "core/result.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt::parquet {

// As an `std::unexpected`, this returns from functions of any value type here; where the bare
// error is wanted, as for `stop_decode`, callers take `.error()`.
std::unexpected<ParquetReadError> chunk_invalid() {
  return std::unexpected(ParquetReadError{parquet_read_error::Invalid{}});
}

namespace {

// An unavailable codec keeps its own error and code, so the file is not reported as invalid.
// `std::get` throws on any other alternative, so a further kind of failure would need its own
// branch here.
std::expected<void, ParquetReadError> map_decompress(const DecompressFailure& failure) {
  if (const auto* unavailable = std::get_if<page_codec::Unavailable>(&failure)) {
    return std::unexpected(
        ParquetReadError{parquet_read_error::CodecUnavailable{unavailable->code}});
  }
  return std::unexpected(ParquetReadError{
      parquet_read_error::Invalid{std::get<page_codec::Invalid>(failure).value, std::nullopt}});
}

// The header checks a data page gets again when its values are decoded.
bool check_data_page_header(std::string_view bytes, const PageEntry& page, Physical physical) {
  const std::string_view header =
      bytes.substr(static_cast<std::size_t>(page.header_offset),
                   static_cast<std::size_t>(page.payload_start - page.header_offset));
  const CompactResult<CanonicalParsedStruct> canonical = parse_canonical_compact_struct(header);
  if (!canonical) return false;
  const CompactResult<CompactSlots> slots = read_compact_struct(canonical->parsed.value);
  if (!slots) return false;
  // The slots are indexed by the format's field ids: in a page header, 5 is the version 1 data
  // page header and 8 the version 2 one.
  const std::size_t field = page.kind == PageKind::DataV1 ? 5 : 8;
  const std::optional<CompactValue>& data = (*slots)[field];
  if (!data || data->kind != CompactKind::Struct) return false;
  const CompactResult<CompactSlots> data_slots = read_compact_struct(*data);
  if (!data_slots) return false;
  // The two shared fields hold level encodings in version 1 but a null count and a byte length in
  // version 2, so they are looked up as encodings for version 1 alone.
  if (page.kind == PageKind::DataV1) {
    if (!encoding_for_code(page.definition_encoding_or_nulls) ||
        !encoding_for_code(page.repetition_encoding_or_definition_bytes)) {
      return false;
    }
  } else {
    const std::optional<CompactValue>& rows = (*data_slots)[3];
    if (!rows || rows->kind != CompactKind::Int || rows->integer < 0) return false;
  }
  // Statistics sit at id 5 of the version 1 header and id 8 of the version 2 one. They are
  // optional, so a page without them passes.
  const std::optional<CompactValue>& statistics =
      (*data_slots)[page.kind == PageKind::DataV1 ? 5 : 8];
  if (statistics && !check_statistics(*statistics, physical)) return false;
  return true;
}

// Decodes one column chunk. For each page, in order, call `prepare` and then `take`, and after the
// last one `finish`; `run` does all of this itself. The bytes, pages, leaf, limits and column are
// borrowed and must outlive the decoder. A null column means the leaf is not selected: its pages
// are still decoded and counted, but nothing is kept.
class ChunkDecoder {
 public:
  ChunkDecoder(std::string_view bytes, std::span<const PageEntry> pages, const SchemaLeaf& leaf,
               std::int64_t rows, std::int64_t num_values, DecodedColumn* column,
               std::vector<ListLevelState> lists, const ReadLimits& limits)
      : lists_(std::move(lists)),
        bytes_(bytes),
        pages_(pages),
        leaf_(leaf),
        rows_(static_cast<std::uint64_t>(rows)),
        num_values_(static_cast<std::uint64_t>(num_values)),
        column_(column),
        limits_(limits) {}

  // What page `index` is refused for from its header alone, before its
  // payload is looked at.
  std::expected<void, ParquetReadError> prepare(std::size_t index) const {
    const PageEntry& page = pages_[index];
    if (page.kind == PageKind::Dictionary) {
      const std::optional<Encoding> encoding = encoding_for_code(page.encoding);
      // `dictionary_` is set once a dictionary page has been taken, so a second one in the chunk
      // is refused here, before `take` could replace the payload of the first.
      if (!encoding || !is_dictionary_page_encoding(*encoding) || dictionary_) {
        return chunk_invalid();
      }
    } else if (page.kind != PageKind::Index &&
               !check_data_page_header(bytes_, page, leaf_.physical)) {
      return chunk_invalid();
    }
    return {};
  }

  // Page `index`, prepared, with its payload.
  std::expected<void, ParquetReadError> take(std::size_t index, PagePayload payload) {
    const PageEntry& page = pages_[index];
    if (page.kind == PageKind::Index) return {};
    if (page.kind != PageKind::Dictionary) return data_page(index, payload.bytes());
    // The payload moves into the decoder before it is decoded, so entries that view its bytes stay
    // valid for the chunk's later data pages.
    dictionary_payload_ = std::move(payload);
    PageValues entries;
    if (!decode_plain_values(dictionary_payload_.bytes(),
                             static_cast<std::uint64_t>(page.num_values), leaf_.type_length,
                             leaf_.physical, entries)) {
      return chunk_invalid();
    }
    // Entries are checked once; the slots that use one share its verdict.
    if (column_ && column_->kind == DecodedColumn::Kind::Bytes) {
      for (TextRun& entry : entries.texts) entry.utf8 = is_utf8(entry.value);
    }
    dictionary_ = std::move(entries);
    return {};
  }

  // The counts of the whole chunk, after its last page.
  std::expected<void, ParquetReadError> finish() const {
    // `data_page` already refuses totals that run over, so what is caught here is a chunk that
    // holds too little.
    if (slots_ != num_values_ || records_ != rows_) return chunk_invalid();
    // A list left open by the last slot has no later slot to close it, so its count is compared
    // here.
    for (const ListLevelState& list : lists_) {
      if (list.open && list.count != list.size) return chunk_invalid();
    }
    return {};
  }

  // Every page in turn, each decompressed here; index pages carry nothing
  // to decode.
  std::expected<void, ParquetReadError> run() {
    for (std::size_t index = 0; index < pages_.size(); ++index) {
      // Skipped before decompression, so an index page's payload is not even unpacked on this
      // path, whereas `check_file_pages` decompresses it.
      if (pages_[index].kind == PageKind::Index) continue;
      QUELT_RETURN_IF_ERROR(prepare(index));
      auto payload = decompress_page(page_body(pages_[index]), bytes_);
      if (!payload) return map_decompress(payload.error());
      QUELT_RETURN_IF_ERROR(take(index, std::move(*payload)));
    }
    return finish();
  }

 private:
  std::expected<void, ParquetReadError> data_page(std::size_t index, std::string_view payload) {
    const PageEntry& page = pages_[index];
    const PageValueKind kind = page_value_kind_of(leaf_.physical);
    const LeafShape shape = LeafShape::of(leaf_);
    auto sections = split_page_sections(page, payload, shape);
    if (!sections) return chunk_invalid();
    const std::optional<Encoding> encoding = encoding_for_code(page.encoding);
    if (!encoding) return chunk_invalid();
    // For a repeated leaf, the index pages that directly follow this page must have empty bodies;
    // the walk ends at the first page of another kind.
    if (leaf_.max_repetition_level > 0) {
      for (std::size_t after = index + 1; after < pages_.size(); ++after) {
        if (pages_[after].kind != PageKind::Index) break;
        if (pages_[after].payload_end != pages_[after].payload_start) return chunk_invalid();
      }
    }
    const std::uint64_t slots = sections->num_values;
    // The level buffers are reused from page to page. They stay empty when the leaf has no such
    // levels, and the list tracking below reads an empty buffer as level 0.
    repetitions_.clear();
    definitions_.clear();
    if (leaf_.max_repetition_level > 0 &&
        !decode_levels(sections->repetition, leaf_.max_repetition_level,
                       sections->repetition_encoding, slots, repetitions_)) {
      return chunk_invalid();
    }
    if (leaf_.max_definition_level > 0 &&
        !decode_levels(sections->definition, leaf_.max_definition_level,
                       sections->definition_encoding, slots, definitions_)) {
      return chunk_invalid();
    }
    // A slot holds a value when its definition level is the leaf's maximum. With a maximum of 1
    // and levels 1, 0, 1, 1 there are 4 slots and 3 present values; a leaf that cannot be null has
    // a value in every slot.
    std::uint64_t present = slots;
    if (leaf_.max_definition_level > 0) {
      present = static_cast<std::uint64_t>(
          std::count(definitions_.begin(), definitions_.end(),
                     static_cast<std::uint16_t>(leaf_.max_definition_level)));
    }
    std::uint64_t budget = static_cast<std::uint64_t>(page.num_values);
    if (page.kind == PageKind::DataV2) {
      const auto nulls = static_cast<std::uint64_t>(page.definition_encoding_or_nulls);
      // Clamped so that the unsigned subtraction cannot wrap: 10 values with 3 nulls leave 7, and
      // with 12 nulls leave 0.
      budget = nulls > budget ? 0 : budget - nulls;
    }
    // Records: each slot of repetition level 0 starts one, and so does the
    // chunk's first slot.
    std::uint64_t records = slots;
    if (leaf_.max_repetition_level > 0) {
      records = static_cast<std::uint64_t>(std::count(repetitions_.begin(), repetitions_.end(), 0));
      // `slots_` must still be the count before this page, so this comes ahead of the addition
      // below. A chunk that opens with levels 1, 0 has 2 records; on a later page a leading 1
      // carries on the previous page's record and adds none.
      if (slots_ == 0 && slots > 0 && repetitions_[0] != 0) ++records;
    }
    // A wrapped sum could come out small and pass the comparison, so the overflow is tested as
    // well. Testing on each page refuses an overfull chunk before the page's values reach the
    // column.
    if (__builtin_add_overflow(records_, records, &records_) || records_ > rows_) {
      return chunk_invalid();
    }
    if (__builtin_add_overflow(slots_, slots, &slots_) || slots_ > num_values_) {
      return chunk_invalid();
    }
    if (!lists_.empty()) {
      // The list states outlive the page, so a list may begin on one page and go on in the next.
      for (std::uint64_t slot = 0; slot < slots; ++slot) {
        const std::int64_t repetition = repetitions_.empty() ? 0 : repetitions_[slot];
        const std::int64_t definition = definitions_.empty() ? 0 : definitions_[slot];
        if (!track_list_slot(lists_, repetition, definition)) return chunk_invalid();
      }
    }

    const Profile& profile = closed_profile();
    if (column_ && column_->kind == DecodedColumn::Kind::Bytes && slots > 0 &&
        *encoding == Encoding::Plain && leaf_.physical == Physical::ByteArray &&
        !in_list(profile.dictionary_data, *encoding) &&
        physical_lists_encoding(leaf_.physical, *encoding)) {
      // A shortcut for plain text, which writes to the column without filling `page_values_`.
      // `Elsewhere` falls through to the general path, which spreads the whole page itself, so
      // that outcome must leave the column as it was.
      switch (spread_plain_texts(sections->values, present, definitions_,
                                 leaf_.max_definition_level, slots, *column_, limits_)) {
        case PlainTexts::Spread:
          column_->slots += slots;
          return {};
        case PlainTexts::Invalid:
          return chunk_invalid();
        case PlainTexts::Elsewhere:
          break;
      }
    }
    PageValues& values = page_values_;
    // Values left from the page before would otherwise be counted with this page's.
    values.clear();
    // The profile lists RLE values for BOOLEAN alone, a type no `[[column]]` row reads, so the
    // runs are walked and just their count is kept.
    const bool boolean_runs = !in_list(profile.dictionary_data, *encoding) &&
                              *encoding == Encoding::Rle &&
                              physical_lists_encoding(leaf_.physical, *encoding);
    if (boolean_runs) {
      const std::string_view section = sections->values;
      if (section.size() < 4) return chunk_invalid();
      const auto length = static_cast<std::int32_t>(read_u32(section, 0));
      // The size test above keeps the subtraction from wrapping. A section of 10 bytes admits
      // lengths 0 to 6, and bytes after the runs are ignored.
      if (length < 0 || static_cast<std::uint64_t>(length) > section.size() - 4) {
        return chunk_invalid();
      }
      HybridRunReader reader(section.substr(4, static_cast<std::size_t>(length)), 1);
      // The first run is read even when `present` is 0, so a page without values still fails if
      // that read does. `walk` then starts again from the front, since this reader has moved on.
      auto first = reader.next_run();
      if (!first) return chunk_invalid();
      if (present > budget) return chunk_invalid();
      HybridRunReader walk(section.substr(4, static_cast<std::size_t>(length)), 1);
      auto skipped = walk.skip(present);
      if (!skipped || !*skipped) return chunk_invalid();
      values.count = present;
    } else if (slots > 0) {
      QUELT_RETURN_IF_ERROR(
          decode_page_values(*encoding, sections->values, present, leaf_, dictionary_, values));
    } else if (in_list(profile.dictionary_data, *encoding) &&
               (sections->values.empty() || !dictionary_)) {
      // A page without slots decodes nothing, yet in a dictionary encoding it must still have a
      // non-empty values section and follow the chunk's dictionary.
      return chunk_invalid();
    }
    // An unselected leaf stops here, with its levels, counts and values already checked.
    if (!column_) return {};
    const std::uint64_t width = leaf_.physical == Physical::Int32 ? 4 : 8;
    // Spreading places one dense value at each present slot, so the two counts must agree first.
    if (dense_count(values, kind, width) != present) return chunk_invalid();
    spread_page_values(values, definitions_, leaf_.max_definition_level, slots, *column_,
                       limits_);
    column_->slots += slots;
    return {};
  }

  std::vector<ListLevelState> lists_;
  std::string_view bytes_;
  std::span<const PageEntry> pages_;
  const SchemaLeaf& leaf_;
  std::uint64_t rows_;
  std::uint64_t num_values_;
  DecodedColumn* column_;
  const ReadLimits& limits_;
  PagePayload dictionary_payload_;
  // Empty until the chunk's dictionary page is taken; a new decoder for each chunk keeps one
  // chunk's entries from serving another.
  std::optional<PageValues> dictionary_;
  // One page's dense values at a time.
  PageValues page_values_;
  std::vector<std::uint16_t> repetitions_;
  std::vector<std::uint16_t> definitions_;
  std::uint64_t slots_ = 0;
  std::uint64_t records_ = 0;
};

// The empty columns of the selected leaves and every leaf's list states,
// before the first row group of a decode.
struct DecodeStart {
  DecodedColumns columns;
  std::vector<std::vector<ListLevelState>> list_levels;
};

// Refuses arguments that do not fit the footer before anything is sized from them. `selection`
// holds one flag per leaf, and `end` is exclusive: with three row groups, 1 to 3 takes the last
// two, and an empty range gives empty columns.
std::expected<DecodeStart, ParquetReadError> start_decode(const FileLayout& layout,
                                                          const FileMetadata& footer,
                                                          std::span<const std::uint8_t> selection,
                                                          std::span<const ArrowField> arrow_fields,
                                                          std::uint64_t first, std::uint64_t end,
                                                          const ReadLimits& limits) {
  const std::vector<SchemaLeaf>& leaves = footer.schema.leaves;
  auto list_levels = pair_leaf_list_levels(footer.schema, arrow_fields);
  if (!list_levels) return chunk_invalid();
  if (selection.size() != leaves.size()) return chunk_invalid();
  if (first > end || end > footer.row_groups.size()) return chunk_invalid();
  DecodeStart start{DecodedColumns(leaves.size()), std::move(*list_levels)};
  for (std::size_t leaf = 0; leaf < leaves.size(); ++leaf) {
    if (!selection[leaf]) continue;
    bool known = false;
    // `known` stays false for a physical type that has no decoded column, so selecting such a leaf
    // fails the decode at the start.
    start.columns[leaf] = empty_decoded_column(leaves[leaf].physical, known);
    if (!known) return chunk_invalid();
  }
  // Each flat selected column is reserved once for all its slots: a flat
  // chunk holds one slot per row of its row group, and the framing held the
  // rows of the range and the pages' declared sizes within their budgets.
  std::vector<std::uint64_t> slots(leaves.size(), 0);
  std::vector<std::uint64_t> stored_bytes(leaves.size(), 0);
  for (std::uint64_t group = first; group < end; ++group) {
    const std::vector<ColumnChunkMeta>& chunks = footer.row_groups[group].columns;
    // A row group may list fewer chunks than there are leaves, hence both bounds; the callers
    // refuse it later.
    for (std::size_t leaf = 0; leaf < leaves.size() && leaf < chunks.size(); ++leaf) {
      if (start.columns[leaf] && leaves[leaf].max_repetition_level == 0 &&
          chunks[leaf].num_values > 0) {
        // Two row groups with 1000 and 500 values reserve 1500 slots at once. Negative counts are
        // left out above, as the cast would make them huge.
        slots[leaf] += static_cast<std::uint64_t>(chunks[leaf].num_values);
      }
    }
  }
  for (const PageEntry& page : layout.pages) {
    // The column bound also guards the index into `stored_bytes`.
    if (page.row_group < first || page.row_group >= end || page.column >= leaves.size()) continue;
    if (page.kind == PageKind::DataV1 || page.kind == PageKind::DataV2) {
      stored_bytes[page.column] += page.uncompressed_page_size;
    }
  }
  for (std::size_t leaf = 0; leaf < leaves.size(); ++leaf) {
    if (start.columns[leaf]) {
      reserve_slots(*start.columns[leaf], slots[leaf], stored_bytes[leaf], limits);
    }
  }
  return start;
}

// The checks every page gets before any field is admitted: the rows it
// takes from its row group, its levels and its values.
class PageCheck {
 public:
  void begin_chunk(const RowGroupMeta& row_group, const SchemaLeaf& leaf) {
    shape_ = LeafShape::of(leaf);
    // Each chunk starts with the full row count of its row group, since every column covers all of
    // its rows.
    budget_ = RowBudget{static_cast<std::uint64_t>(row_group.num_rows), false};
  }

  std::expected<void, ParquetReadError> page(const PageEntry& page, std::string_view payload) {
    if (count_page_rows(budget_, page, payload, shape_) != PageVerdict::Valid) {
      return chunk_invalid();
    }
    const PageVerdict values = check_page_values(dictionary_, page, payload, shape_);
    // Going past the offset limit has its own error, so such a page is not reported as invalid.
    if (values == PageVerdict::OffsetLimit) {
      return std::unexpected(ParquetReadError{parquet_read_error::OffsetOverflow{}});
    }
    if (values != PageVerdict::Valid) return chunk_invalid();
    return {};
  }

  // Every row of the row group is in the chunk.
  std::expected<void, ParquetReadError> end_chunk() const {
    // With 100 rows in the row group, pages that take 60 and 30 leave 10, and the chunk is
    // refused.
    if (budget_.rows_left != 0) return chunk_invalid();
    return {};
  }

 private:
  LeafShape shape_;
  RowBudget budget_;
  // Runs on from chunk to chunk; it starts afresh at each chunk's first page.
  DictionaryState dictionary_;
};

}  // namespace

// Reports two outcomes apart: a failed check is the function's own error, while a failed decode is
// stored in `decoded` and leaves the check to run on. With a null `wanted` there is no decode, and
// `decoded` keeps its default.
std::expected<CheckedPages, ParquetReadError> check_file_pages(std::string_view bytes,
                                                               const FileLayout& layout,
                                                               const FileMetadata& footer,
                                                               const PageValuesWanted* wanted) {
  const std::vector<SchemaLeaf>& leaves = footer.schema.leaves;
  const std::uint64_t groups = footer.row_groups.size();
  CheckedPages checked;
  // The decode goes on beside the check until its first failure, which is
  // kept; the check goes on over every page whatever the decode met.
  std::optional<DecodeStart> decode;
  // Dropping `decode` switches off each later decode step, which is what keeps the first error
  // from being overwritten.
  const auto stop_decode = [&](ParquetReadError error) {
    checked.decoded = std::unexpected(std::move(error));
    decode.reset();
  };
  if (wanted) {
    auto started = start_decode(layout, footer, wanted->selection, wanted->arrow_fields, 0, groups,
                                wanted->limits);
    if (started) {
      decode = std::move(*started);
    } else {
      stop_decode(std::move(started.error()));
    }
  }
  PageCheck check;
  std::size_t cursor = 0;
  for (std::uint64_t group = 0; group < groups; ++group) {
    const RowGroupMeta& row_group = footer.row_groups[group];
    // The decoder casts the row count to unsigned, so a negative one must end the decode before a
    // decoder is built.
    if (decode && row_group.num_rows < 0) stop_decode(chunk_invalid().error());
    for (std::uint64_t column = 0; column < row_group.columns.size(); ++column) {
      if (column >= leaves.size()) return chunk_invalid();
      const std::size_t first_page = cursor;
      // One cursor serves the whole file, so the pages must be ordered by row group and then
      // column. With pages (0,0), (0,0), (0,1), column 0 takes two and column 1 starts at index 2.
      while (cursor < layout.pages.size() && layout.pages[cursor].row_group == group &&
             layout.pages[cursor].column == column) {
        ++cursor;
      }
      const std::span<const PageEntry> pages(layout.pages.data() + first_page, cursor - first_page);
      check.begin_chunk(row_group, leaves[column]);
      std::optional<ChunkDecoder> decoder;
      if (decode) {
        const ColumnChunkMeta& chunk = row_group.columns[column];
        if (chunk.num_values < 0) {
          stop_decode(chunk_invalid().error());
        } else {
          std::optional<DecodedColumn>& kept = decode->columns[column];
          // The list states are passed by value, so each chunk works on a fresh copy and none
          // leaves a list open for the next.
          decoder.emplace(bytes, pages, leaves[column], row_group.num_rows, chunk.num_values,
                          kept ? &*kept : nullptr, decode->list_levels[column], wanted->limits);
        }
      }
      for (std::size_t index = 0; index < pages.size(); ++index) {
        auto payload = decompress_page(page_body(pages[index]), bytes);
        // A payload that cannot be decompressed fails the check itself, and with it the whole
        // pass.
        if (!payload) return std::unexpected(map_decompress(payload.error()).error());
        // The check views the payload before it is moved into the decoder; the other way round
        // there would be nothing left to check.
        QUELT_RETURN_IF_ERROR(check.page(pages[index], payload->bytes()));
        if (!decoder) continue;
        auto taken = decoder->prepare(index);
        if (taken) taken = decoder->take(index, std::move(*payload));
        if (!taken) {
          // The decoder points into the columns that `stop_decode` frees, so it goes first. The
          // chunk's remaining pages are then checked without it.
          decoder.reset();
          stop_decode(std::move(taken.error()));
        }
      }
      // Comes before `finish`, so missing rows fail the pass and are not recorded as a mere decode
      // failure.
      QUELT_RETURN_IF_ERROR(check.end_chunk());
      if (decoder) {
        auto finished = decoder->finish();
        decoder.reset();
        if (!finished) stop_decode(std::move(finished.error()));
      }
      // A stop between column chunks ends the pass with a failure its caller
      // drops for the stop.
      if (stop_polled()) return chunk_invalid();
    }
    // The decode reads every leaf of every row group.
    if (decode && row_group.columns.size() < leaves.size()) stop_decode(chunk_invalid().error());
  }
  if (decode) checked.decoded = std::move(decode->columns);
  return checked;
}

// Decodes without the separate page check, and the first failure ends it. Every leaf's chunk goes
// through a decoder, selected or not, so a bad chunk in an unselected leaf fails the call as well.
std::expected<std::vector<std::optional<DecodedColumn>>, ParquetReadError> decode_row_group_columns(
    std::string_view bytes, const FileLayout& layout, const FileMetadata& footer,
    std::span<const std::uint8_t> selection, std::span<const ArrowField> arrow_fields,
    std::uint64_t first, std::uint64_t end, const ReadLimits& limits) {
  const std::vector<SchemaLeaf>& leaves = footer.schema.leaves;
  QUELT_ASSIGN_OR_RETURN(DecodeStart start,
                         start_decode(layout, footer, selection, arrow_fields, first, end, limits));
  DecodedColumns& columns = start.columns;
  const auto key_of = [](const PageEntry& page) { return std::pair(page.row_group, page.column); };
  for (std::uint64_t group = first; group < end; ++group) {
    const RowGroupMeta& row_group = footer.row_groups[group];
    if (row_group.num_rows < 0) return chunk_invalid();
    for (std::uint64_t leaf = 0; leaf < leaves.size(); ++leaf) {
      if (leaf >= row_group.columns.size()) return chunk_invalid();
      const ColumnChunkMeta& chunk = row_group.columns[leaf];
      if (chunk.num_values < 0) return chunk_invalid();
      const auto key = std::pair(group, leaf);
      // The range may begin at any row group, so a chunk's pages are found by binary search, which
      // needs them sorted by row group and then column. For key (1,0) among (0,0), (0,1), (1,0),
      // (1,0), (1,1), `lower` is index 2 and `upper` index 4.
      const auto lower =
          std::partition_point(layout.pages.begin(), layout.pages.end(),
                               [&](const PageEntry& page) { return key_of(page) < key; });
      const auto upper = std::partition_point(
          lower, layout.pages.end(), [&](const PageEntry& page) { return !(key < key_of(page)); });
      const std::span<const PageEntry> pages(lower, upper);
      DecodedColumn* column = columns[leaf] ? &*columns[leaf] : nullptr;
      ChunkDecoder decoder(bytes, pages, leaves[leaf], row_group.num_rows, chunk.num_values, column,
                           start.list_levels[leaf], limits);
      QUELT_RETURN_IF_ERROR(decoder.run());
      // A stop between column chunks ends the decode with a failure its
      // caller drops for the stop.
      if (stop_polled()) return chunk_invalid();
    }
  }
  // `columns` is a reference into `start`, so returning it without the move would copy every
  // decoded column.
  return std::move(columns);
}

}  // namespace quelt::parquet
