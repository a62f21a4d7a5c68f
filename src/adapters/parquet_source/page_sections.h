// The sections of a data page (repetition levels, definition levels,
// values) and the checks the validation pass makes on every page of every
// column before any field is admitted: rows per column chunk, non-null
// counts, dictionary pages and indices, and the size of PLAIN values.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "adapters/parquet_source/closed_profile.h"
#include "adapters/parquet_source/delta.h"
#include "adapters/parquet_source/footer.h"
#include "adapters/parquet_source/framing.h"

namespace quelt::parquet {

struct LeafShape {
  Physical physical = Physical::Boolean;
  std::int32_t type_length = -1;
  std::int16_t max_definition_level = 0;
  std::int16_t max_repetition_level = 0;

  static LeafShape of(const SchemaLeaf& leaf) {
    return {leaf.physical, leaf.type_length, leaf.max_definition_level, leaf.max_repetition_level};
  }
};

// The bits of a maximum level: 1 for 1, 2 for 2 or 3, 3 for 4 to 7.
unsigned level_bit_width(std::int64_t max_level);

struct PageSections {
  std::string_view repetition;
  Encoding repetition_encoding = Encoding::Rle;
  std::string_view definition;
  Encoding definition_encoding = Encoding::Rle;
  std::string_view values;
  std::uint64_t num_values = 0;
};

struct SectionsInvalid {};

// A data page's sections; a level section is empty when its maximum level is
// 0. An RLE level section of a version 1 page loses its 4-byte length.
std::expected<PageSections, SectionsInvalid> split_page_sections(const PageEntry& page,
                                                                 std::string_view payload,
                                                                 const LeafShape& leaf);

// Appends exactly `count` levels; a maximum of 0 appends zeros.
bool decode_levels(std::string_view section, std::int16_t max_level, Encoding encoding,
                   std::uint64_t count, std::vector<std::uint16_t>& levels);

struct RowBudget {
  std::uint64_t rows_left = 0;
  bool started = false;
};

struct DictionaryState {
  std::uint64_t row_group = 0;
  std::uint64_t column = 0;
  bool has_dictionary = false;
  std::uint64_t entries = 0;
  bool seen_any = false;
};

PageVerdict count_page_rows(RowBudget& budget, const PageEntry& page, std::string_view payload,
                            const LeafShape& leaf);
PageVerdict check_page_values(DictionaryState& state, const PageEntry& page,
                              std::string_view payload, const LeafShape& leaf);
bool check_plain_size(std::string_view section, std::uint64_t count, std::int32_t type_length,
                      Physical physical);

}  // namespace quelt::parquet
