// What the sources of the column chunk decode share: the dense values of a
// page (page_values.cc), the slots of a decoded column they are spread over
// (decoded_column.cc) and the fixed-size list levels checked as the levels
// are read (list_levels.cc); column_chunks.cc walks the pages through them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/parquet_source/arrow_type.h"
#include "adapters/parquet_source/closed_profile.h"
#include "adapters/parquet_source/column_chunks.h"
#include "adapters/parquet_source/footer.h"
#include "adapters/parquet_source/parquet_read_error.h"

namespace quelt::parquet {

// The failure of a chunk whose pages do not hold what the file states.
std::unexpected<ParquetReadError> chunk_invalid();

// A run of one text value; plain pages give runs of 1, dictionary pages
// repeat an entry without copying it.
struct TextRun {
  std::string_view value;
  std::uint64_t repeat = 1;
  // Known for dictionary entries, which are checked once.
  std::optional<bool> utf8;
};

// Makes `buffer` `size` bytes long for the caller to write every new one.
// The size is handed back as asked: the operation may be given the grown
// capacity instead.
template <class Bytes>
void size_for_overwrite(Bytes& buffer, std::size_t size) {
  buffer.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
}

// ASCII, the common case, is checked a word at a time.
bool is_utf8(std::string_view text);

// The dense values of one page, or of a dictionary.
struct PageValues {
  // INT32 (4 bytes each), INT64 and DOUBLE (8 bytes each), as stored.
  std::string fixed;
  // PLAIN values are read where they stand in the page instead.
  std::optional<std::string_view> borrowed_fixed;
  std::vector<TextRun> texts;
  // Bytes DELTA_BYTE_ARRAY rebuilt; `texts` points into it.
  std::string rebuilt;
  std::uint64_t count = 0;

  std::string_view fixed_bytes() const { return borrowed_fixed ? *borrowed_fixed : fixed; }
  // Empty again for the next page, its buffers kept.
  void clear() {
    fixed.clear();
    borrowed_fixed.reset();
    texts.clear();
    rebuilt.clear();
    count = 0;
  }
};

// What a page's values keep: fixed-width numbers, texts, or only a count.
enum class PageValueKind : std::uint8_t { Fixed, Count, Texts };

PageValueKind page_value_kind_of(Physical physical);
std::optional<std::uint64_t> fixed_width_of(Physical physical, std::int32_t type_length);
std::uint32_t read_u32(std::string_view bytes, std::size_t position);
bool decode_plain_values(std::string_view section, std::uint64_t count, std::int32_t type_length,
                         Physical physical, PageValues& out);
bool in_list(const std::vector<Encoding>& list, Encoding encoding);
// Decodes `count` values of a data page's value section.
std::expected<void, ParquetReadError> decode_page_values(
    Encoding encoding, std::string_view section, std::uint64_t count, const SchemaLeaf& leaf,
    const std::optional<PageValues>& dictionary, PageValues& out);
std::uint64_t dense_count(const PageValues& values, PageValueKind kind, std::uint64_t width);

// A column of the physical type with nothing in it; `known` is false for a
// type no decoded column holds.
DecodedColumn empty_decoded_column(Physical physical, bool& known);
// Room for a column's `slots` in full, offered to the host's paging
// advice: each block is filled once from start to end. `stored_bytes`, the
// data pages' bytes once decompressed, bound what plain texts take.
void reserve_slots(DecodedColumn& column, std::uint64_t slots, std::uint64_t stored_bytes,
                   const ReadLimits& limits);
// A page's dense values over its `slots`, present where the definition
// level is the maximum.
void spread_page_values(const PageValues& values, const std::vector<std::uint16_t>& definitions,
                        std::int16_t max_definition, std::uint64_t slots, DecodedColumn& column,
                        const ReadLimits& limits);

enum class PlainTexts : std::uint8_t { Spread, Invalid, Elsewhere };

// A plain page's `present` byte arrays, copied from the page into the
// column's slots without a run per value. Lengths are checked as
// decode_plain_values checks them; a page whose bytes would pass what the
// column may store is left to spread_page_values (`Elsewhere`), which
// counts it.
PlainTexts spread_plain_texts(std::string_view section, std::uint64_t present,
                              const std::vector<std::uint16_t>& definitions,
                              std::int16_t max_definition, std::uint64_t slots,
                              DecodedColumn& column, const ReadLimits& limits);

// One fixed-size list level enclosing a leaf, and the instance being read.
struct ListLevelState {
  std::int64_t repetition_level = 0;
  std::int64_t definition_threshold = 0;
  std::int64_t size = 0;
  bool open = false;
  std::int64_t count = 0;
};

// The list states of every leaf, or nothing when the Parquet and Arrow
// leaves do not pair.
std::optional<std::vector<std::vector<ListLevelState>>> pair_leaf_list_levels(
    const ParquetSchema& schema, std::span<const ArrowField> fields);
// One slot's levels against the fixed-size list states; false when an
// instance holds other than its size.
bool track_list_slot(std::vector<ListLevelState>& states, std::int64_t repetition,
                     std::int64_t definition);

}  // namespace quelt::parquet
