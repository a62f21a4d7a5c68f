/*
 * Cuts a page payload into repetition levels, definition levels and values, and checks them
 * without building a level list, except in decode_levels. count_page_rows and check_page_values
 * both go through split_page_sections, then feed decoded runs to small sinks whose take returns
 * false to refuse a value. The state that spans pages belongs to the caller: RowBudget shrinks
 * page by page, and DictionaryState restarts when the row group or column changes. Pages of a
 * column must therefore come in order, the dictionary page ahead of the data pages that index it.
 * The sections are views into the payload, which has to outlive them.
 */
#include "adapters/parquet_source/page_sections.h"

#include <bit>

#include "adapters/parquet_source/hybrid.h"

namespace quelt::parquet {

namespace {

// Expands each run into the caller's vector. A run refused later does not undo the levels already
// appended.
struct LevelListSink {
  std::vector<std::uint16_t>& levels;
  std::uint32_t limit;
  bool take(std::uint32_t value, std::uint64_t repeat) {
    if (value > limit) return false;
    // The narrowing to 16 bits loses nothing, since the limit comes from a 16-bit maximum level
    // and larger values were refused above.
    levels.insert(levels.end(), static_cast<std::size_t>(repeat),
                  static_cast<std::uint16_t>(value));
    return true;
  }
};

// A value is stored only where the definition level reaches the maximum; any lower level marks a
// null. With a limit of 2, a run of five 2s and a run of three 1s count 5.
struct NonNullCounter {
  std::uint32_t limit;
  std::uint64_t count = 0;
  bool take(std::uint32_t value, std::uint64_t repeat) {
    if (value > limit) return false;
    if (value == limit) count += repeat;
    return true;
  }
};

// A repetition level of 0 begins a row and a higher one continues it, so the levels 0 1 1 0 take 2
// rows from the budget.
struct RowCounter {
  RowBudget& budget;
  std::uint32_t limit;
  bool take(std::uint32_t value, std::uint64_t repeat) {
    if (value > limit) return false;
    // The very first level must be 0, as there is no row yet to continue. The flag lives in the
    // budget, so a later page may open in the middle of a row.
    if (!budget.started) {
      if (value != 0) return false;
      budget.started = true;
    }
    if (value != 0) return true;
    // Tested before the subtraction, because the unsigned budget would otherwise wrap to a huge
    // number.
    if (budget.rows_left < repeat) return false;
    budget.rows_left -= repeat;
    return true;
  }
};

// With no entries, every index is refused. The repeat count does not matter: a run holds one
// value, so one comparison covers it.
struct IndexCheck {
  std::uint64_t entries;
  bool take(std::uint32_t value, std::uint64_t) { return value < entries; }
};

// Callers deal with a maximum of 0 or less beforehand, so the width here is 1 to 15 bits.
template <typename Sink>
bool decode_level_section(std::string_view section, std::int16_t max_level, Encoding encoding,
                          std::uint64_t count, Sink& sink) {
  const unsigned width = level_bit_width(max_level);
  if (encoding == Encoding::Rle) return decode_hybrid(section, width, count, sink).has_value();
  if (encoding == Encoding::BitPacked) {
    return decode_bit_packed(section, width, count, sink).has_value();
  }
  return false;
}

bool is_v1_level_encoding(Encoding encoding) {
  for (const Encoding listed : closed_profile().levels_v1) {
    if (listed == encoding) return true;
  }
  return false;
}

// One version 1 level section starting at `position`.
bool take_v1_level_section(std::string_view payload, std::size_t& position, std::int64_t code,
                           std::int16_t max_level, std::uint64_t num_values,
                           std::string_view& section, Encoding& encoding) {
  if (max_level < 0) return false;
  // No bytes are stored for such a level, so the position stays put and the encoding code is not
  // even looked at.
  if (max_level == 0) return true;
  const std::optional<Encoding> found = v1_level_encoding_for_code(code);
  if (!found) return false;
  encoding = *found;
  // Cannot wrap: each advance below is first checked against what is left.
  const std::size_t left = payload.size() - position;
  if (encoding == Encoding::Rle) {
    if (left < 4) return false;
    std::uint32_t raw = 0;
    // Assembled byte by byte as little-endian, whatever the host's order or the alignment: 06 00
    // 00 00 gives 6.
    for (unsigned index = 0; index < 4; ++index) {
      raw |= std::uint32_t{static_cast<unsigned char>(payload[position + index])} << (8 * index);
    }
    const auto length = static_cast<std::int32_t>(raw);
    if (length < 0 || static_cast<std::uint64_t>(length) > left - 4) return false;
    section = payload.substr(position + 4, static_cast<std::size_t>(length));
    position += 4 + static_cast<std::size_t>(length);
    return true;
  }
  // This encoding has no length prefix, so the size follows from the level count: 10 levels of 3
  // bits are 30 bits, hence 4 bytes.
  if (encoding == Encoding::BitPacked) {
    const unsigned width = level_bit_width(max_level);
    std::uint64_t bits = 0;
    if (__builtin_mul_overflow(num_values, std::uint64_t{width}, &bits)) return false;
    // Rounds up without adding 7 first, which could overflow for a bit count near the top of the
    // range.
    const std::uint64_t length = bits / 8 + (bits % 8 != 0);
    if (length > left) return false;
    section = payload.substr(position, static_cast<std::size_t>(length));
    position += static_cast<std::size_t>(length);
    return true;
  }
  return false;
}

// The count covers stored values only, so nulls are left out.
struct ValueSection {
  std::string_view section;
  std::uint64_t count = 0;
};

std::expected<ValueSection, SectionsInvalid> page_value_section(const PageEntry& page,
                                                                std::string_view payload,
                                                                const LeafShape& leaf) {
  // A dictionary page has no level sections; its whole payload is values.
  if (page.kind == PageKind::Dictionary) {
    return ValueSection{payload, static_cast<std::uint64_t>(page.num_values)};
  }
  auto sections = split_page_sections(page, payload, leaf);
  if (!sections) return std::unexpected(SectionsInvalid{});
  std::uint64_t present = sections->num_values;
  if (leaf.max_definition_level > 0) {
    NonNullCounter counter{static_cast<std::uint32_t>(leaf.max_definition_level)};
    if (!decode_level_section(sections->definition, leaf.max_definition_level,
                              sections->definition_encoding, sections->num_values, counter)) {
      return std::unexpected(SectionsInvalid{});
    }
    present = counter.count;
  }
  // A version 2 header states its null count, which must agree with the decoded levels: 100 values
  // with 90 present need exactly 10 nulls.
  if (page.kind == PageKind::DataV2) {
    const auto nulls = static_cast<std::uint64_t>(page.definition_encoding_or_nulls);
    if (nulls != sections->num_values - present) return std::unexpected(SectionsInvalid{});
  }
  return ValueSection{sections->values, present};
}

}  // namespace

unsigned level_bit_width(std::int64_t max_level) {
  if (max_level <= 0) return 0;
  // std::bit_width accepts unsigned types only, hence the cast, made after negatives are gone.
  return static_cast<unsigned>(std::bit_width(static_cast<std::uint64_t>(max_level)));
}

std::expected<PageSections, SectionsInvalid> split_page_sections(const PageEntry& page,
                                                                 std::string_view payload,
                                                                 const LeafShape& leaf) {
  if (page.kind != PageKind::DataV1 && page.kind != PageKind::DataV2) {
    return std::unexpected(SectionsInvalid{});
  }
  if (leaf.max_definition_level < 0 || leaf.max_repetition_level < 0) {
    return std::unexpected(SectionsInvalid{});
  }
  PageSections sections;
  sections.num_values = static_cast<std::uint64_t>(page.num_values);
  if (page.kind == PageKind::DataV1) {
    std::size_t position = 0;
    // The order of the two calls matters: the repetition section comes first, and the shared
    // position it leaves is where the definition section starts.
    if (!take_v1_level_section(payload, position, page.repetition_encoding_or_definition_bytes,
                               leaf.max_repetition_level, sections.num_values, sections.repetition,
                               sections.repetition_encoding) ||
        !take_v1_level_section(payload, position, page.definition_encoding_or_nulls,
                               leaf.max_definition_level, sections.num_values, sections.definition,
                               sections.definition_encoding)) {
      return std::unexpected(SectionsInvalid{});
    }
    sections.values = payload.substr(position);
    return sections;
  }
  // The same page field that holds an encoding code in version 1 holds the definition byte length
  // here.
  const auto repetition_bytes = static_cast<std::uint64_t>(page.repetition_bytes);
  const auto definition_bytes =
      static_cast<std::uint64_t>(page.repetition_encoding_or_definition_bytes);
  std::uint64_t levels = 0;
  // This bound keeps all the substr calls below within the payload.
  if (__builtin_add_overflow(repetition_bytes, definition_bytes, &levels) ||
      levels > payload.size()) {
    return std::unexpected(SectionsInvalid{});
  }
  // Version 2 levels are RLE without a length prefix, and the page names no encoding for them, so
  // the profile itself must list RLE.
  if (!is_v1_level_encoding(Encoding::Rle)) return std::unexpected(SectionsInvalid{});
  if (leaf.max_repetition_level > 0) {
    sections.repetition = payload.substr(0, static_cast<std::size_t>(repetition_bytes));
  }
  // When the maximum is 0 the section stays empty, yet its declared bytes still count in the
  // offset where the values begin.
  if (leaf.max_definition_level > 0) {
    sections.definition = payload.substr(static_cast<std::size_t>(repetition_bytes),
                                         static_cast<std::size_t>(definition_bytes));
  }
  sections.values = payload.substr(static_cast<std::size_t>(levels));
  return sections;
}

// On false, the vector may already hold part of the levels.
bool decode_levels(std::string_view section, std::int16_t max_level, Encoding encoding,
                   std::uint64_t count, std::vector<std::uint16_t>& levels) {
  if (max_level < 0) return false;
  if (max_level == 0) {
    levels.insert(levels.end(), static_cast<std::size_t>(count), 0);
    return true;
  }
  if (!is_v1_level_encoding(encoding)) return false;
  LevelListSink sink{levels, static_cast<std::uint32_t>(max_level)};
  return decode_level_section(section, max_level, encoding, count, sink);
}

// Valid means only that the page did not overrun the budget; rows still missing after the last
// page show in rows_left.
PageVerdict count_page_rows(RowBudget& budget, const PageEntry& page, std::string_view payload,
                            const LeafShape& leaf) {
  if (page.kind == PageKind::Index || page.kind == PageKind::Dictionary) {
    return PageVerdict::Valid;
  }
  auto sections = split_page_sections(page, payload, leaf);
  if (!sections) return PageVerdict::Invalid;
  // Without repetition, each value, null or not, is a row of its own.
  if (leaf.max_repetition_level == 0) {
    if (budget.rows_left < sections->num_values) return PageVerdict::Invalid;
    budget.rows_left -= sections->num_values;
    budget.started = true;
    return PageVerdict::Valid;
  }
  RowCounter counter{budget, static_cast<std::uint32_t>(leaf.max_repetition_level)};
  return decode_level_section(sections->repetition, leaf.max_repetition_level,
                              sections->repetition_encoding, sections->num_values, counter)
             ? PageVerdict::Valid
             : PageVerdict::Invalid;
}

// Tests that the section is long enough for the count; extra trailing bytes are accepted.
bool check_plain_size(std::string_view section, std::uint64_t count, std::int32_t type_length,
                      Physical physical) {
  std::uint64_t width = 0;
  switch (physical) {
    case Physical::Boolean:
      // Booleans take one bit each, so 9 values need 2 bytes.
      return count / 8 + (count % 8 != 0) <= section.size();
    case Physical::Int32:
    case Physical::Float:
      width = 4;
      break;
    case Physical::Int64:
    case Physical::Double:
      width = 8;
      break;
    case Physical::Int96:
      width = 12;
      break;
    case Physical::FixedLenByteArray:
      if (type_length < 0) return false;
      width = static_cast<std::uint64_t>(type_length);
      break;
    // Each value is a 4-byte little-endian length and then its bytes, so only a walk can find the
    // total: "ab" and an empty string take 6 + 4 = 10 bytes. The position never passes the end,
    // which keeps the subtractions from wrapping.
    case Physical::ByteArray: {
      std::size_t position = 0;
      for (std::uint64_t index = 0; index < count; ++index) {
        if (section.size() - position < 4) return false;
        std::uint32_t length = 0;
        for (unsigned byte = 0; byte < 4; ++byte) {
          length |= std::uint32_t{static_cast<unsigned char>(section[position + byte])}
                    << (8 * byte);
        }
        position += 4;
        if (length > section.size() - position) return false;
        position += length;
      }
      return true;
    }
  }
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, width, &bytes)) return false;
  return bytes <= section.size();
}

PageVerdict check_page_values(DictionaryState& state, const PageEntry& page,
                              std::string_view payload, const LeafShape& leaf) {
  // A dictionary serves one column of one row group, so its entry count must not carry over to the
  // next.
  if (!state.seen_any || state.row_group != page.row_group || state.column != page.column) {
    state = DictionaryState{page.row_group, page.column, false, 0, true};
  }
  if (page.kind == PageKind::Index) return PageVerdict::Valid;
  auto value_section = page_value_section(page, payload, leaf);
  if (!value_section) return PageVerdict::Invalid;
  const std::optional<Encoding> encoding = encoding_for_code(page.encoding);
  if (page.kind == PageKind::Dictionary) {
    // A second dictionary page within the same column and row group is refused.
    if (!encoding || !is_dictionary_page_encoding(*encoding) || state.has_dictionary) {
      return PageVerdict::Invalid;
    }
    if (!check_plain_size(value_section->section, value_section->count, leaf.type_length,
                          leaf.physical)) {
      return PageVerdict::Invalid;
    }
    // Recorded only once the page has passed; the count then bounds the indices of later data
    // pages.
    state.has_dictionary = true;
    state.entries = value_section->count;
    return PageVerdict::Valid;
  }
  // For an unknown encoding code, the levels and null count have been checked by now, but the
  // values are not examined.
  if (!encoding) return PageVerdict::Valid;
  const std::string_view section = value_section->section;
  const std::uint64_t count = value_section->count;
  if (is_dictionary_data_encoding(*encoding)) {
    if (!state.has_dictionary || section.empty()) return PageVerdict::Invalid;
    // The first byte gives the index width in bits and the runs follow it. With width 3 and 5
    // entries, index 4 passes while 5 to 7 fit the width but are refused.
    const unsigned width = static_cast<unsigned char>(section[0]);
    IndexCheck check{state.entries};
    return decode_hybrid(section.substr(1), width, count, check) ? PageVerdict::Valid
                                                                 : PageVerdict::Invalid;
  }
  switch (*encoding) {
    case Encoding::DeltaBinaryPacked:
      if (leaf.physical == Physical::Int32) {
        return check_delta_page(section, *encoding, 32, count);
      }
      if (leaf.physical == Physical::Int64) {
        return check_delta_page(section, *encoding, 64, count);
      }
      return PageVerdict::Valid;
    // The 32 is the width of the encoded lengths, not of the values themselves.
    case Encoding::DeltaLengthByteArray:
      if (leaf.physical != Physical::ByteArray) return PageVerdict::Valid;
      return check_delta_page(section, *encoding, 32, count);
    case Encoding::DeltaByteArray:
      if (leaf.physical != Physical::ByteArray && leaf.physical != Physical::FixedLenByteArray) {
        return PageVerdict::Valid;
      }
      return check_delta_page(section, *encoding, 32, count);
    case Encoding::Plain:
      return check_plain_size(section, count, leaf.type_length, leaf.physical)
                 ? PageVerdict::Valid
                 : PageVerdict::Invalid;
    default:
      return PageVerdict::Valid;
  }
}

}  // namespace quelt::parquet
