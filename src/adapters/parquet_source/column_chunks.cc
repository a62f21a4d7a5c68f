#include "adapters/parquet_source/column_chunks.h"

#include <algorithm>
#include <cstring>

#include "adapters/parquet_source/closed_profile.h"
#include "adapters/parquet_source/compact.h"
#include "adapters/parquet_source/delta.h"
#include "adapters/parquet_source/hybrid.h"
#include "adapters/parquet_source/page_codec.h"
#include "adapters/parquet_source/page_sections.h"
#include "core/memory_advice.h"
#include "core/result.h"
#include "core/stop_poll/stop_poll.h"
#include "core/value/utf8_code_point.h"

namespace quelt::parquet {

namespace {

std::unexpected<ParquetReadError> chunk_invalid() {
  return std::unexpected(ParquetReadError{parquet_read_error::Invalid{}});
}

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
bool is_utf8(std::string_view text) {
  std::size_t position = 0;
  for (; position + 8 <= text.size(); position += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + position, 8);
    if (word & 0x8080'8080'8080'8080ull) break;
  }
  for (; position < text.size(); ++position) {
    if (static_cast<unsigned char>(text[position]) & 0x80) {
      return !first_non_utf8_byte(text.substr(position));
    }
  }
  return true;
}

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

enum class ValueKind : std::uint8_t { Fixed, Count, Texts };

ValueKind value_kind_of(Physical physical) {
  switch (physical) {
    case Physical::Int32:
    case Physical::Int64:
    case Physical::Double:
      return ValueKind::Fixed;
    case Physical::ByteArray:
      return ValueKind::Texts;
    default:
      return ValueKind::Count;
  }
}

std::optional<std::uint64_t> fixed_width_of(Physical physical, std::int32_t type_length) {
  switch (physical) {
    case Physical::Int32:
    case Physical::Float:
      return 4;
    case Physical::Int64:
    case Physical::Double:
      return 8;
    case Physical::Int96:
      return 12;
    case Physical::FixedLenByteArray:
      if (type_length <= 0) return std::nullopt;
      return static_cast<std::uint64_t>(type_length);
    default:
      return std::nullopt;
  }
}

std::uint32_t read_u32(std::string_view bytes, std::size_t position) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + position, 4);
  return value;
}

bool decode_plain_values(std::string_view section, std::uint64_t count, std::int32_t type_length,
                         Physical physical, PageValues& out) {
  out.count = count;
  if (physical == Physical::Boolean) return count / 8 + (count % 8 != 0) <= section.size();
  if (physical == Physical::ByteArray) {
    out.texts.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, section.size() / 4)));
    std::size_t position = 0;
    for (std::uint64_t index = 0; index < count; ++index) {
      if (section.size() - position < 4) return false;
      const std::uint32_t length = read_u32(section, position);
      position += 4;
      if (length > section.size() - position) return false;
      out.texts.push_back(TextRun{section.substr(position, length), 1, std::nullopt});
      position += length;
    }
    return true;
  }
  const std::optional<std::uint64_t> width = fixed_width_of(physical, type_length);
  if (!width) return false;
  std::uint64_t size = 0;
  if (__builtin_mul_overflow(count, *width, &size) || size > section.size()) return false;
  if (value_kind_of(physical) == ValueKind::Fixed) {
    out.borrowed_fixed = section.substr(0, static_cast<std::size_t>(size));
  }
  return true;
}

bool in_list(const std::vector<Encoding>& list, Encoding encoding) {
  return std::find(list.begin(), list.end(), encoding) != list.end();
}

template <std::size_t kWidth>
void repeat_entry(const char* entry, char* target, std::uint64_t repeat) {
  for (std::uint64_t copy = 0; copy < repeat; ++copy) {
    std::memcpy(target + copy * kWidth, entry, kWidth);
  }
}

// Appends dictionary entries for each index of a hybrid stream.
struct DictionarySink {
  const PageValues& dictionary;
  ValueKind kind;
  std::uint64_t width;
  PageValues& out;
  bool take(std::uint32_t index, std::uint64_t repeat) {
    if (index >= dictionary.count) return false;
    switch (kind) {
      case ValueKind::Fixed: {
        // `out.fixed` holds room for every value of the page, and the
        // decoder never gives more.
        const char* entry = dictionary.fixed_bytes().data() + index * width;
        char* target = out.fixed.data() + out.count * width;
        if (width == 8) {
          repeat_entry<8>(entry, target, repeat);
        } else {
          repeat_entry<4>(entry, target, repeat);
        }
        break;
      }
      case ValueKind::Texts: {
        const TextRun& entry = dictionary.texts[index];
        if (!out.texts.empty() && out.texts.back().value.data() == entry.value.data() &&
            out.texts.back().value.size() == entry.value.size()) {
          out.texts.back().repeat += repeat;
        } else {
          out.texts.push_back(TextRun{entry.value, repeat, entry.utf8});
        }
        break;
      }
      case ValueKind::Count:
        break;
    }
    out.count += repeat;
    return true;
  }
};

// Decodes `count` values of a data page's value section.
std::expected<void, ParquetReadError> decode_page_values(
    Encoding encoding, std::string_view section, std::uint64_t count, const SchemaLeaf& leaf,
    const std::optional<PageValues>& dictionary, PageValues& out) {
  const Physical physical = leaf.physical;
  const ValueKind kind = value_kind_of(physical);
  const Profile& profile = closed_profile();
  if (in_list(profile.dictionary_data, encoding)) {
    if (section.empty() || !dictionary) return chunk_invalid();
    const unsigned width = static_cast<unsigned char>(section[0]);
    HybridRunReader first_run(section.substr(1), width);
    if (!first_run.next_run()) return chunk_invalid();
    if (count == 0) return {};
    const std::uint64_t fixed_width = kind == ValueKind::Fixed ? *fixed_width_of(physical, 0) : 0;
    if (kind == ValueKind::Fixed) {
      // Every value is written below unless the page fails.
      size_for_overwrite(out.fixed, static_cast<std::size_t>(count * fixed_width));
    } else if (kind == ValueKind::Texts) {
      // A run per value the stream spells out and per repeated run, at most.
      const std::uint64_t spelled = width == 0 ? 1 : section.size() * 8 / width;
      out.texts.reserve(static_cast<std::size_t>(std::min(count, spelled + section.size())));
    }
    DictionarySink sink{*dictionary, kind, fixed_width, out};
    if (!decode_hybrid(section.substr(1), width, count, sink)) return chunk_invalid();
    if (out.count != count) return chunk_invalid();
    return {};
  }
  if (!physical_lists_encoding(physical, encoding)) return chunk_invalid();
  switch (encoding) {
    case Encoding::Plain:
      if (count == 0) return {};
      if (!decode_plain_values(section, count, leaf.type_length, physical, out)) {
        return chunk_invalid();
      }
      return {};
    case Encoding::ByteStreamSplit: {
      const std::optional<std::uint64_t> width = fixed_width_of(physical, leaf.type_length);
      if (!width) return chunk_invalid();
      if (physical == Physical::FixedLenByteArray && section.size() % *width != 0) {
        return chunk_invalid();
      }
      if (count == 0) return {};
      const std::uint64_t streams = section.size() / *width;
      std::uint64_t need = 0;
      if (__builtin_mul_overflow(streams, *width - 1, &need) ||
          __builtin_add_overflow(need, count, &need) || need - 1 >= section.size()) {
        return chunk_invalid();
      }
      out.count = count;
      if (kind == ValueKind::Fixed) {
        out.fixed.resize(static_cast<std::size_t>(count * *width));
        for (std::uint64_t index = 0; index < count; ++index) {
          for (std::uint64_t byte = 0; byte < *width; ++byte) {
            out.fixed[static_cast<std::size_t>(index * *width + byte)] =
                section[static_cast<std::size_t>(byte * streams + index)];
          }
        }
      }
      return {};
    }
    case Encoding::DeltaBinaryPacked: {
      const std::optional<std::uint64_t> width = fixed_width_of(physical, leaf.type_length);
      if (!width || (*width != 4 && *width != 8)) return chunk_invalid();
      if (count == 0) return {};
      std::string values;
      auto taken = decode_delta_fixed(section, static_cast<unsigned>(*width * 8), count, values,
                                      static_cast<unsigned>(*width));
      if (!taken || taken->total_count != count) return chunk_invalid();
      out.count = count;
      if (kind == ValueKind::Fixed) out.fixed = std::move(values);
      return {};
    }
    case Encoding::DeltaLengthByteArray: {
      if (count == 0) return {};
      auto lengths = decode_delta_lengths(section, count);
      if (!lengths || lengths->total_count != count) return chunk_invalid();
      std::size_t position = lengths->consumed;
      out.texts.reserve(lengths->lengths.size());
      for (const std::int64_t length : lengths->lengths) {
        if (static_cast<std::uint64_t>(length) > section.size() - position) return chunk_invalid();
        out.texts.push_back(
            TextRun{section.substr(position, static_cast<std::size_t>(length)), 1, std::nullopt});
        position += static_cast<std::size_t>(length);
      }
      out.count = count;
      if (kind != ValueKind::Texts) out.texts.clear();
      return {};
    }
    case Encoding::DeltaByteArray: {
      if (count == 0) return {};
      auto prefixes = decode_delta_lengths(section, count);
      if (!prefixes || prefixes->total_count != count) return chunk_invalid();
      auto suffixes = decode_delta_lengths(section.substr(prefixes->consumed), count);
      if (!suffixes || suffixes->total_count != count) return chunk_invalid();
      std::size_t position = prefixes->consumed + suffixes->consumed;
      // Sizes first, so that the rebuilt values never move.
      std::uint64_t total = 0;
      std::uint64_t previous = 0;
      for (std::uint64_t index = 0; index < count; ++index) {
        const auto prefix = static_cast<std::uint64_t>(prefixes->lengths[index]);
        const auto suffix = static_cast<std::uint64_t>(suffixes->lengths[index]);
        if (prefix > previous) return chunk_invalid();
        previous = prefix + suffix;
        if (__builtin_add_overflow(total, previous, &total)) return chunk_invalid();
      }
      const bool keep = kind == ValueKind::Texts;
      if (keep) {
        if (total >= (std::uint64_t{1} << 31)) {
          return std::unexpected(ParquetReadError{parquet_read_error::OffsetOverflow{}});
        }
        out.rebuilt.reserve(static_cast<std::size_t>(total));
        out.texts.reserve(static_cast<std::size_t>(count));
      }
      std::string previous_value;
      std::size_t previous_start = 0;
      std::size_t previous_length = 0;
      for (std::uint64_t index = 0; index < count; ++index) {
        const auto prefix = static_cast<std::size_t>(prefixes->lengths[index]);
        const auto suffix = static_cast<std::size_t>(suffixes->lengths[index]);
        if (suffix > section.size() - position) return chunk_invalid();
        if (keep) {
          const std::size_t start = out.rebuilt.size();
          out.rebuilt.append(out.rebuilt, previous_start, prefix);
          out.rebuilt.append(section.substr(position, suffix));
          previous_start = start;
          previous_length = prefix + suffix;
        } else {
          previous_value.resize(prefix);
          previous_value.append(section.substr(position, suffix));
        }
        position += suffix;
      }
      (void)previous_length;
      if (keep) {
        std::size_t start = 0;
        const std::string_view rebuilt = out.rebuilt;
        for (std::uint64_t index = 0; index < count; ++index) {
          const auto length =
              static_cast<std::size_t>(prefixes->lengths[index] + suffixes->lengths[index]);
          out.texts.push_back(TextRun{rebuilt.substr(start, length), 1, std::nullopt});
          start += length;
        }
      }
      out.count = count;
      return {};
    }
    default:
      return chunk_invalid();
  }
}

std::uint64_t dense_count(const PageValues& values, ValueKind kind, std::uint64_t width) {
  switch (kind) {
    case ValueKind::Fixed:
      return values.fixed_bytes().size() / width;
    case ValueKind::Texts: {
      std::uint64_t total = 0;
      for (const TextRun& run : values.texts) total += run.repeat;
      return total;
    }
    case ValueKind::Count:
      return values.count;
  }
  return values.count;
}

// Appends the presence of a page's slots, a run of equal verdicts at a time.
void append_presence(Validity& validity, const std::vector<std::uint16_t>& definitions,
                     std::int16_t max_definition, std::uint64_t slots) {
  if (max_definition == 0) {
    validity.append_run(slots, true);
    return;
  }
  const auto level = static_cast<std::uint16_t>(max_definition);
  std::uint64_t slot = 0;
  while (slot < slots) {
    const bool present = definitions[static_cast<std::size_t>(slot)] == level;
    std::uint64_t end = slot + 1;
    while (end < slots && (definitions[static_cast<std::size_t>(end)] == level) == present) ++end;
    validity.append_run(end - slot, present);
    slot = end;
  }
}

template <typename T>
void spread_fixed(const PageValues& values, const std::vector<std::uint16_t>& definitions,
                  std::int16_t max_definition, std::uint64_t slots, LargeVector<T>& out,
                  Validity& validity) {
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(slots));
  T* target = out.data() + start;
  const char* source = values.fixed_bytes().data();
  if (max_definition == 0) {
    std::memcpy(target, source, static_cast<std::size_t>(slots) * sizeof(T));
    validity.append_run(slots, true);
    return;
  }
  std::size_t next = 0;
  for (std::uint64_t slot = 0; slot < slots; ++slot) {
    if (definitions[static_cast<std::size_t>(slot)] == max_definition) {
      std::memcpy(&target[slot], source + next * sizeof(T), sizeof(T));
      ++next;
    } else {
      target[slot] = T{};
    }
  }
  append_presence(validity, definitions, max_definition, slots);
}

void append_text_value(DecodedColumn& column, const TextRun& run, std::uint64_t repeat,
                       const ReadLimits& limits) {
  const std::string_view value = run.value;
  if (!column.invalid_utf8 && !run.utf8.value_or(is_utf8(value))) column.invalid_utf8 = true;
  std::uint64_t added = 0;
  const bool overflow = __builtin_mul_overflow(value.size(), repeat, &added) ||
                        __builtin_add_overflow(column.text_total, added, &column.text_total);
  if (overflow) column.text_total = UINT64_MAX;
  if (!column.text_overflow && !overflow && column.text_total <= limits.text_bytes) {
    for (std::uint64_t copy = 0; copy < repeat; ++copy) {
      column.bytes.append(value);
      column.ends.push_back(column.bytes.size());
    }
    return;
  }
  // What is stored stays; the slots of later values are only counted.
  column.text_overflow = true;
}

// Room for `needed` text bytes. A column that must grow takes room for the
// rest of its slots at the bytes per slot of the page at hand (its slot
// count was reserved in full), and at least doubles, so that a column of
// repeated dictionary entries is seldom moved.
void reserve_text_room(DecodedColumn& column, std::uint64_t needed, std::uint64_t page_bytes,
                        std::uint64_t slots, const ReadLimits& limits) {
  if (needed <= column.bytes.capacity()) return;
  const std::uint64_t later = column.ends.size() + slots;
  const std::uint64_t slots_left =
      column.ends.capacity() > later ? column.ends.capacity() - later : 0;
  const std::uint64_t expected = needed + (slots == 0 ? 0 : page_bytes / slots * slots_left);
  const std::uint64_t room =
      std::min(std::max({needed, expected, column.bytes.capacity() * 2}), limits.text_bytes);
  reserve_offered(column.bytes, static_cast<std::size_t>(room));
}

// The texts of a page that the column can still store, written in place:
// bytes and ends are sized once for the page.
void spread_stored_texts(const PageValues& values, const std::vector<std::uint16_t>& definitions,
                         std::int16_t max_definition, std::uint64_t slots,
                         std::uint64_t page_bytes, DecodedColumn& column,
                         const ReadLimits& limits) {
  const std::uint64_t first_byte = column.bytes.size();
  reserve_text_room(column, first_byte + page_bytes, page_bytes, slots, limits);
  // Every new byte is written below.
  size_for_overwrite(column.bytes, static_cast<std::size_t>(first_byte + page_bytes));
  const std::size_t first_end = column.ends.size();
  column.ends.resize(first_end + static_cast<std::size_t>(slots));
  char* bytes = column.bytes.data();
  std::uint64_t* ends = column.ends.data() + first_end;
  std::uint64_t end = first_byte;
  std::size_t run = 0;
  std::uint64_t used_in_run = 0;
  for (std::uint64_t slot = 0; slot < slots; ++slot) {
    if (max_definition == 0 || definitions[static_cast<std::size_t>(slot)] == max_definition) {
      const TextRun& current = values.texts[run];
      if (used_in_run == 0 && !column.invalid_utf8 &&
          !current.utf8.value_or(is_utf8(current.value))) {
        column.invalid_utf8 = true;
      }
      std::memcpy(bytes + end, current.value.data(), current.value.size());
      end += current.value.size();
      if (++used_in_run == current.repeat) {
        ++run;
        used_in_run = 0;
      }
    }
    ends[slot] = end;
  }
  append_presence(column.validity, definitions, max_definition, slots);
  column.text_total += page_bytes;
}

void spread_texts(const PageValues& values, const std::vector<std::uint16_t>& definitions,
                  std::int16_t max_definition, std::uint64_t slots, DecodedColumn& column,
                  const ReadLimits& limits) {
  std::uint64_t page_bytes = 0;
  for (const TextRun& run : values.texts) {
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(run.value.size(), run.repeat, &bytes) ||
        __builtin_add_overflow(page_bytes, bytes, &page_bytes)) {
      page_bytes = UINT64_MAX;
      break;
    }
  }
  if (!column.text_overflow &&
      page_bytes <= limits.text_bytes - std::min(limits.text_bytes, column.text_total)) {
    spread_stored_texts(values, definitions, max_definition, slots, page_bytes, column, limits);
    return;
  }
  // The page passes what the column may store: what fits is stored value by
  // value, the rest only counted.
  std::size_t run = 0;
  std::uint64_t used_in_run = 0;
  // Consecutive present slots take whole runs at once.
  std::uint64_t slot = 0;
  while (slot < slots) {
    const bool present =
        max_definition == 0 || definitions[static_cast<std::size_t>(slot)] == max_definition;
    if (!present) {
      column.validity.push(false);
      if (!column.text_overflow) column.ends.push_back(column.bytes.size());
      ++slot;
      continue;
    }
    std::uint64_t present_span = 1;
    while (slot + present_span < slots &&
           (max_definition == 0 ||
            definitions[static_cast<std::size_t>(slot + present_span)] == max_definition)) {
      ++present_span;
    }
    std::uint64_t left = present_span;
    while (left > 0) {
      const TextRun& current = values.texts[run];
      const std::uint64_t take = std::min(left, current.repeat - used_in_run);
      append_text_value(column, current, take, limits);
      used_in_run += take;
      left -= take;
      if (used_in_run == current.repeat) {
        ++run;
        used_in_run = 0;
      }
    }
    column.validity.append_run(present_span, true);
    slot += present_span;
  }
}

// Whether every byte is below 0x80, a word at a time.
bool is_ascii(std::string_view text) {
  std::uint64_t high = 0;
  std::size_t position = 0;
  for (; position + 8 <= text.size(); position += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + position, 8);
    high |= word;
  }
  for (; position < text.size(); ++position) high |= static_cast<unsigned char>(text[position]);
  return (high & 0x8080'8080'8080'8080ull) == 0;
}

enum class PlainTexts : std::uint8_t { Spread, Invalid, Elsewhere };

// A plain page's `present` byte arrays, copied from the page into the
// column's slots without a run per value. Lengths are checked as
// decode_plain_values checks them; a page whose bytes would pass what the
// column may store is left to spread_texts (`Elsewhere`), which counts it.
PlainTexts spread_plain_texts(std::string_view section, std::uint64_t present,
                              const std::vector<std::uint16_t>& definitions,
                              std::int16_t max_definition, std::uint64_t slots,
                              DecodedColumn& column, const ReadLimits& limits) {
  std::uint64_t page_bytes = 0;
  std::size_t position = 0;
  for (std::uint64_t index = 0; index < present; ++index) {
    if (section.size() - position < 4) return PlainTexts::Invalid;
    const std::uint32_t length = read_u32(section, position);
    position += 4;
    if (length > section.size() - position) return PlainTexts::Invalid;
    position += length;
    page_bytes += length;
  }
  if (column.text_overflow ||
      page_bytes > limits.text_bytes - std::min(limits.text_bytes, column.text_total)) {
    return PlainTexts::Elsewhere;
  }
  const std::uint64_t first_byte = column.bytes.size();
  const std::uint64_t needed = first_byte + page_bytes;
  reserve_text_room(column, needed, page_bytes, slots, limits);
  // The new bytes and ends are all written below.
  size_for_overwrite(column.bytes, static_cast<std::size_t>(needed));
  const std::size_t first_end = column.ends.size();
  column.ends.resize(first_end + static_cast<std::size_t>(slots));
  char* bytes = column.bytes.data();
  std::uint64_t* ends = column.ends.data() + first_end;
  std::uint64_t end = first_byte;
  position = 0;
  for (std::uint64_t slot = 0; slot < slots; ++slot) {
    if (max_definition == 0 || definitions[static_cast<std::size_t>(slot)] == max_definition) {
      const std::uint32_t length = read_u32(section, position);
      std::memcpy(bytes + end, section.data() + position + 4, length);
      position += 4 + std::size_t{length};
      end += length;
    }
    ends[slot] = end;
  }
  append_presence(column.validity, definitions, max_definition, slots);
  column.text_total += page_bytes;
  // Text that is ASCII throughout is UTF-8 in every piece; otherwise each
  // value is checked on its own, since a sequence may not be cut.
  if (!column.invalid_utf8 &&
      !is_ascii(std::string_view(bytes + first_byte, static_cast<std::size_t>(page_bytes)))) {
    std::uint64_t start = first_byte;
    for (std::uint64_t slot = 0; slot < slots && !column.invalid_utf8; ++slot) {
      const std::string_view value(bytes + start, static_cast<std::size_t>(ends[slot] - start));
      if (!is_utf8(value)) column.invalid_utf8 = true;
      start = ends[slot];
    }
  }
  return PlainTexts::Spread;
}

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
  const std::size_t field = page.kind == PageKind::DataV1 ? 5 : 8;
  const std::optional<CompactValue>& data = (*slots)[field];
  if (!data || data->kind != CompactKind::Struct) return false;
  const CompactResult<CompactSlots> data_slots = read_compact_struct(*data);
  if (!data_slots) return false;
  if (page.kind == PageKind::DataV1) {
    if (!encoding_for_code(page.definition_encoding_or_nulls) ||
        !encoding_for_code(page.repetition_encoding_or_definition_bytes)) {
      return false;
    }
  } else {
    const std::optional<CompactValue>& rows = (*data_slots)[3];
    if (!rows || rows->kind != CompactKind::Int || rows->integer < 0) return false;
  }
  const std::optional<CompactValue>& statistics =
      (*data_slots)[page.kind == PageKind::DataV1 ? 5 : 8];
  if (statistics && !check_statistics(*statistics, physical)) return false;
  return true;
}

DecodedColumn empty_decoded_column(Physical physical, bool& known) {
  DecodedColumn column;
  known = true;
  switch (physical) {
    case Physical::Int32:
      column.kind = DecodedColumn::Kind::Int32;
      break;
    case Physical::Int64:
      column.kind = DecodedColumn::Kind::Int64;
      break;
    case Physical::Double:
      column.kind = DecodedColumn::Kind::Double;
      break;
    case Physical::ByteArray:
      column.kind = DecodedColumn::Kind::Bytes;
      break;
    default:
      known = false;
  }
  return column;
}

// One fixed-size list level enclosing a leaf, and the instance being read.
struct ListLevelState {
  std::int64_t repetition_level = 0;
  std::int64_t definition_threshold = 0;
  std::int64_t size = 0;
  bool open = false;
  std::int64_t count = 0;
};

// Per leaf, the definition levels of its repeated Parquet ancestors, root
// first.
std::vector<std::vector<std::int64_t>> parquet_leaf_repetitions(const ParquetSchema& schema) {
  std::vector<std::vector<std::int64_t>> leaves;
  struct Visit {
    std::uint64_t node = 0;
    std::int64_t definition = 0;
    std::vector<std::int64_t> repeated;
  };
  std::vector<Visit> stack{{0, 0, {}}};
  while (!stack.empty()) {
    Visit visit = std::move(stack.back());
    stack.pop_back();
    const SchemaNode& node = schema.nodes[visit.node];
    if (visit.node != 0) {
      if (node.repetition == Repetition::Optional) ++visit.definition;
      if (node.repetition == Repetition::Repeated) visit.repeated.push_back(++visit.definition);
    }
    if (node.children.empty()) {
      if (visit.node != 0) leaves.push_back(std::move(visit.repeated));
      continue;
    }
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
      stack.push_back(Visit{*child, visit.definition, visit.repeated});
    }
  }
  return leaves;
}

// Per Arrow leaf, its fixed-size lists as (list depth, size), root first.
std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> arrow_leaf_list_levels(
    std::span<const ArrowField> fields) {
  std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> leaves;
  struct Visit {
    const ArrowType* type = nullptr;
    std::int64_t depth = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> lists;
  };
  std::vector<Visit> stack;
  for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
    stack.push_back(Visit{&field->type, 0, {}});
  }
  while (!stack.empty()) {
    Visit visit = std::move(stack.back());
    stack.pop_back();
    const ArrowType* type = visit.type;
    while (type->id == ArrowTypeId::Dictionary && type->dictionary.size() == 2) {
      type = &type->dictionary[1];
    }
    switch (type->id) {
      case ArrowTypeId::FixedSizeList:
        visit.lists.emplace_back(visit.depth, type->size);
        [[fallthrough]];
      case ArrowTypeId::List:
      case ArrowTypeId::LargeList:
      case ArrowTypeId::ListView:
      case ArrowTypeId::LargeListView:
      case ArrowTypeId::Map:
        if (type->children.empty()) {
          leaves.push_back(std::move(visit.lists));
        } else {
          stack.push_back(Visit{&type->children[0].type, visit.depth + 1, std::move(visit.lists)});
        }
        break;
      case ArrowTypeId::Struct:
        for (auto child = type->children.rbegin(); child != type->children.rend(); ++child) {
          stack.push_back(Visit{&child->type, visit.depth, visit.lists});
        }
        break;
      default:
        leaves.push_back(std::move(visit.lists));
    }
  }
  return leaves;
}

// The list states of every leaf, or nothing when the Parquet and Arrow
// leaves do not pair.
std::optional<std::vector<std::vector<ListLevelState>>> pair_leaf_list_levels(
    const ParquetSchema& schema, std::span<const ArrowField> fields) {
  const auto repetitions = parquet_leaf_repetitions(schema);
  const auto lists = arrow_leaf_list_levels(fields);
  if (repetitions.size() != lists.size() || repetitions.size() != schema.leaves.size()) {
    return std::nullopt;
  }
  std::vector<std::vector<ListLevelState>> states(lists.size());
  for (std::size_t leaf = 0; leaf < lists.size(); ++leaf) {
    for (const auto& [depth, size] : lists[leaf]) {
      if (depth + 1 > 32'767 || size < 0) return std::nullopt;
      if (static_cast<std::uint64_t>(depth) >= repetitions[leaf].size()) return std::nullopt;
      states[leaf].push_back(ListLevelState{depth + 1, repetitions[leaf][depth], size, false, 0});
    }
  }
  return states;
}

// One slot's levels against the fixed-size list states; false when an
// instance holds other than its size.
bool track_list_slot(std::vector<ListLevelState>& states, std::int64_t repetition,
                     std::int64_t definition) {
  for (ListLevelState& state : states) {
    if (repetition < state.repetition_level) {
      if (state.open && state.count != state.size) return false;
      state.open = definition >= state.definition_threshold - 1;
      state.count = 0;
    }
    if (repetition <= state.repetition_level && definition >= state.definition_threshold) {
      if (!state.open || state.count >= state.size) return false;
      ++state.count;
    }
  }
  return true;
}

// Room for a column's `slots` in full, offered to the host's paging
// advice: each block is filled once from start to end. `stored_bytes`, the
// data pages' bytes once decompressed, bound what plain texts take.
void reserve_slots(DecodedColumn& column, std::uint64_t slots, std::uint64_t stored_bytes,
                   const ReadLimits& limits) {
  switch (column.kind) {
    case DecodedColumn::Kind::Int32:
      reserve_offered(column.int32, static_cast<std::size_t>(slots));
      break;
    case DecodedColumn::Kind::Int64:
      reserve_offered(column.int64, static_cast<std::size_t>(slots));
      break;
    case DecodedColumn::Kind::Double:
      reserve_offered(column.doubles, static_cast<std::size_t>(slots));
      break;
    case DecodedColumn::Kind::Bytes:
      reserve_offered(column.ends, static_cast<std::size_t>(slots + 1));
      reserve_offered(column.bytes,
                      static_cast<std::size_t>(std::min(stored_bytes, limits.text_bytes)));
      break;
  }
}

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
    if (slots_ != num_values_ || records_ != rows_) return chunk_invalid();
    for (const ListLevelState& list : lists_) {
      if (list.open && list.count != list.size) return chunk_invalid();
    }
    return {};
  }

  // Every page in turn, each decompressed here; index pages carry nothing
  // to decode.
  std::expected<void, ParquetReadError> run() {
    for (std::size_t index = 0; index < pages_.size(); ++index) {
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
    const ValueKind kind = value_kind_of(leaf_.physical);
    const LeafShape shape = LeafShape::of(leaf_);
    auto sections = split_page_sections(page, payload, shape);
    if (!sections) return chunk_invalid();
    const std::optional<Encoding> encoding = encoding_for_code(page.encoding);
    if (!encoding) return chunk_invalid();
    if (leaf_.max_repetition_level > 0) {
      for (std::size_t after = index + 1; after < pages_.size(); ++after) {
        if (pages_[after].kind != PageKind::Index) break;
        if (pages_[after].payload_end != pages_[after].payload_start) return chunk_invalid();
      }
    }
    const std::uint64_t slots = sections->num_values;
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
    std::uint64_t present = slots;
    if (leaf_.max_definition_level > 0) {
      present = static_cast<std::uint64_t>(
          std::count(definitions_.begin(), definitions_.end(),
                     static_cast<std::uint16_t>(leaf_.max_definition_level)));
    }
    std::uint64_t budget = static_cast<std::uint64_t>(page.num_values);
    if (page.kind == PageKind::DataV2) {
      const auto nulls = static_cast<std::uint64_t>(page.definition_encoding_or_nulls);
      budget = nulls > budget ? 0 : budget - nulls;
    }
    // Records: each slot of repetition level 0 starts one, and so does the
    // chunk's first slot.
    std::uint64_t records = slots;
    if (leaf_.max_repetition_level > 0) {
      records = static_cast<std::uint64_t>(std::count(repetitions_.begin(), repetitions_.end(), 0));
      if (slots_ == 0 && slots > 0 && repetitions_[0] != 0) ++records;
    }
    if (__builtin_add_overflow(records_, records, &records_) || records_ > rows_) {
      return chunk_invalid();
    }
    if (__builtin_add_overflow(slots_, slots, &slots_) || slots_ > num_values_) {
      return chunk_invalid();
    }
    if (!lists_.empty()) {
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
    values.clear();
    const bool boolean_runs = !in_list(profile.dictionary_data, *encoding) &&
                              *encoding == Encoding::Rle &&
                              physical_lists_encoding(leaf_.physical, *encoding);
    if (boolean_runs) {
      const std::string_view section = sections->values;
      if (section.size() < 4) return chunk_invalid();
      const auto length = static_cast<std::int32_t>(read_u32(section, 0));
      if (length < 0 || static_cast<std::uint64_t>(length) > section.size() - 4) {
        return chunk_invalid();
      }
      HybridRunReader reader(section.substr(4, static_cast<std::size_t>(length)), 1);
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
      return chunk_invalid();
    }
    if (!column_) return {};
    const std::uint64_t width = leaf_.physical == Physical::Int32 ? 4 : 8;
    if (dense_count(values, kind, width) != present) return chunk_invalid();
    switch (column_->kind) {
      case DecodedColumn::Kind::Int32:
        spread_fixed(values, definitions_, leaf_.max_definition_level, slots, column_->int32,
                     column_->validity);
        break;
      case DecodedColumn::Kind::Int64:
        spread_fixed(values, definitions_, leaf_.max_definition_level, slots, column_->int64,
                     column_->validity);
        break;
      case DecodedColumn::Kind::Double:
        spread_fixed(values, definitions_, leaf_.max_definition_level, slots, column_->doubles,
                     column_->validity);
        break;
      case DecodedColumn::Kind::Bytes:
        spread_texts(values, definitions_, leaf_.max_definition_level, slots, *column_, limits_);
        break;
    }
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
    for (std::size_t leaf = 0; leaf < leaves.size() && leaf < chunks.size(); ++leaf) {
      if (start.columns[leaf] && leaves[leaf].max_repetition_level == 0 &&
          chunks[leaf].num_values > 0) {
        slots[leaf] += static_cast<std::uint64_t>(chunks[leaf].num_values);
      }
    }
  }
  for (const PageEntry& page : layout.pages) {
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
    budget_ = RowBudget{static_cast<std::uint64_t>(row_group.num_rows), false};
  }

  std::expected<void, ParquetReadError> page(const PageEntry& page, std::string_view payload) {
    if (count_page_rows(budget_, page, payload, shape_) != PageVerdict::Valid) {
      return chunk_invalid();
    }
    const PageVerdict values = check_page_values(dictionary_, page, payload, shape_);
    if (values == PageVerdict::OffsetLimit) {
      return std::unexpected(ParquetReadError{parquet_read_error::OffsetOverflow{}});
    }
    if (values != PageVerdict::Valid) return chunk_invalid();
    return {};
  }

  // Every row of the row group is in the chunk.
  std::expected<void, ParquetReadError> end_chunk() const {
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
    if (decode && row_group.num_rows < 0) stop_decode(chunk_invalid().error());
    for (std::uint64_t column = 0; column < row_group.columns.size(); ++column) {
      if (column >= leaves.size()) return chunk_invalid();
      const std::size_t first_page = cursor;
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
          decoder.emplace(bytes, pages, leaves[column], row_group.num_rows, chunk.num_values,
                          kept ? &*kept : nullptr, decode->list_levels[column], wanted->limits);
        }
      }
      for (std::size_t index = 0; index < pages.size(); ++index) {
        auto payload = decompress_page(page_body(pages[index]), bytes);
        if (!payload) return std::unexpected(map_decompress(payload.error()).error());
        QUELT_RETURN_IF_ERROR(check.page(pages[index], payload->bytes()));
        if (!decoder) continue;
        auto taken = decoder->prepare(index);
        if (taken) taken = decoder->take(index, std::move(*payload));
        if (!taken) {
          decoder.reset();
          stop_decode(std::move(taken.error()));
        }
      }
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
  return std::move(columns);
}

}  // namespace quelt::parquet
