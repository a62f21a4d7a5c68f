// The dense values of one page or of a dictionary, decoded in the encoding
// the page names: PLAIN, dictionary indices, BYTE_STREAM_SPLIT and the
// DELTA encodings.

#include "adapters/parquet_source/column_chunks_internal.h"

#include <algorithm>
#include <cstring>

#include "adapters/parquet_source/closed_profile.h"
#include "adapters/parquet_source/delta.h"
#include "adapters/parquet_source/hybrid.h"
#include "core/value/utf8_code_point.h"

namespace quelt::parquet {

// The loop skips eight bytes at a time while no byte has its top bit set, then steps singly from
// the word that stopped it. Everything before the first non-ASCII byte is ASCII, so that byte
// starts a character and checking only the rest gives the verdict for the whole text. Empty text
// passes.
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

// Count is the kind for values that are checked and counted but whose bytes are not kept:
// booleans, floats, Int96 and fixed-length arrays.
PageValueKind page_value_kind_of(Physical physical) {
  switch (physical) {
    case Physical::Int32:
    case Physical::Int64:
    case Physical::Double:
      return PageValueKind::Fixed;
    case Physical::ByteArray:
      return PageValueKind::Texts;
    default:
      return PageValueKind::Count;
  }
}

// Booleans and byte arrays have no width in whole bytes and give nullopt. `type_length` matters
// only for fixed-length arrays, and a length of zero or less is refused, so a caller may divide by
// any width it gets.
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

// The caller must have checked that four bytes remain at `position`. The copy allows a position
// that is not aligned.
std::uint32_t read_u32(std::string_view bytes, std::size_t position) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + position, 4);
  return value;
}

// Kept values are views into `section`, which must outlive `out`. Bytes left over after the last
// value are accepted. `out.count` is set before the checks, so `out` must not be used after a
// false result.
bool decode_plain_values(std::string_view section, std::uint64_t count, std::int32_t type_length,
                         Physical physical, PageValues& out) {
  out.count = count;
  // Booleans take one bit each, rounded up to a byte: 10 values need 10 / 8 + 1 = 2 bytes. Adding
  // the remainder test instead of 7 cannot overflow for a huge count.
  if (physical == Physical::Boolean) return count / 8 + (count % 8 != 0) <= section.size();
  if (physical == Physical::ByteArray) {
    // Each value takes at least its 4-byte length, so a 40-byte section holds at most 10 values.
    // The cap keeps a large `count` from reserving more than the section could fill.
    out.texts.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, section.size() / 4)));
    std::size_t position = 0;
    for (std::uint64_t index = 0; index < count; ++index) {
      if (section.size() - position < 4) return false;
      const std::uint32_t length = read_u32(section, position);
      position += 4;
      // `position` never passes the end of the section, so the subtraction cannot wrap, whereas
      // `position + length` might.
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
  if (page_value_kind_of(physical) == PageValueKind::Fixed) {
    out.borrowed_fixed = section.substr(0, static_cast<std::size_t>(size));
  }
  return true;
}

bool in_list(const std::vector<Encoding>& list, Encoding encoding) {
  return std::find(list.begin(), list.end(), encoding) != list.end();
}

namespace {

template <std::size_t kWidth>
void repeat_entry(const char* entry, char* target, std::uint64_t repeat) {
  for (std::uint64_t copy = 0; copy < repeat; ++copy) {
    std::memcpy(target + copy * kWidth, entry, kWidth);
  }
}

// Appends dictionary entries for each index of a hybrid stream.
struct DictionarySink {
  const PageValues& dictionary;
  PageValueKind kind;
  std::uint64_t width;
  PageValues& out;
  // Takes one index and how often it repeats, and refuses an index past the dictionary. The check
  // is against `count`, so a text dictionary must hold one run per entry for `texts[index]` to be
  // the right one.
  bool take(std::uint32_t index, std::uint64_t repeat) {
    if (index >= dictionary.count) return false;
    switch (kind) {
      case PageValueKind::Fixed: {
        // `out.fixed` holds room for every value of the page, and the
        // decoder never gives more.
        const char* entry = dictionary.fixed_bytes().data() + index * width;
        // `out.count` doubles as the write position. With width 8, index 3, a count of 5 and a
        // repeat of 2, bytes 24 to 31 of the dictionary fill bytes 40 to 55 of the page.
        char* target = out.fixed.data() + out.count * width;
        // The Fixed kind covers only Int32, Int64 and Double, so a width other than 8 is 4.
        if (width == 8) {
          repeat_entry<8>(entry, target, repeat);
        } else {
          repeat_entry<4>(entry, target, repeat);
        }
        break;
      }
      case PageValueKind::Texts: {
        const TextRun& entry = dictionary.texts[index];
        // Runs merge when they view the same bytes, judged by address and size without reading the
        // text. Equal texts stored at two places in the dictionary stay separate runs.
        if (!out.texts.empty() && out.texts.back().value.data() == entry.value.data() &&
            out.texts.back().value.size() == entry.value.size()) {
          out.texts.back().repeat += repeat;
        } else {
          out.texts.push_back(TextRun{entry.value, repeat, entry.utf8});
        }
        break;
      }
      case PageValueKind::Count:
        break;
    }
    // The count moves on only after the copy, because the target above is computed from it.
    out.count += repeat;
    return true;
  }
};

}  // namespace

// `out` must arrive empty: the dictionary path writes from `out.count` on and the DELTA_BYTE_ARRAY
// path numbers its views from the start of `rebuilt`. A page of no values leaves it untouched.
// After a failure it may be partly filled.
std::expected<void, ParquetReadError> decode_page_values(
    Encoding encoding, std::string_view section, std::uint64_t count, const SchemaLeaf& leaf,
    const std::optional<PageValues>& dictionary, PageValues& out) {
  const Physical physical = leaf.physical;
  const PageValueKind kind = page_value_kind_of(physical);
  const Profile& profile = closed_profile();
  if (in_list(profile.dictionary_data, encoding)) {
    if (section.empty() || !dictionary) return chunk_invalid();
    // The first byte of the section is the bit width of the indices, and the hybrid runs follow
    // it.
    const unsigned width = static_cast<unsigned char>(section[0]);
    HybridRunReader first_run(section.substr(1), width);
    // The first run is read on its own so that a page of zero values still fails on a malformed
    // stream. The decoding below starts again from the same bytes.
    if (!first_run.next_run()) return chunk_invalid();
    if (count == 0) return {};
    const std::uint64_t fixed_width = kind == PageValueKind::Fixed ? *fixed_width_of(physical, 0) : 0;
    if (kind == PageValueKind::Fixed) {
      // Every value is written below unless the page fails.
      size_for_overwrite(out.fixed, static_cast<std::size_t>(count * fixed_width));
    } else if (kind == PageValueKind::Texts) {
      // A run per value the stream spells out and per repeated run, at most.
      const std::uint64_t spelled = width == 0 ? 1 : section.size() * 8 / width;
      out.texts.reserve(static_cast<std::size_t>(std::min(count, spelled + section.size())));
    }
    DictionarySink sink{*dictionary, kind, fixed_width, out};
    if (!decode_hybrid(section.substr(1), width, count, sink)) return chunk_invalid();
    // The sink adds up the repeats it was given, so this catches a stream that yields a different
    // number of values than the page states.
    if (out.count != count) return chunk_invalid();
    return {};
  }
  // The pairing of type and encoding is settled here, before the switch, so the cases below check
  // only widths, lengths and counts.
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
      // Byte k of every value lies in stream k, and `streams` is the length of one such stream,
      // that is, the distance between two bytes of the same value.
      const std::uint64_t streams = section.size() / *width;
      std::uint64_t need = 0;
      // The last byte read is at `(width - 1) * streams + count - 1`. For 4-byte values in 40
      // bytes there are 10 per stream: a count of 10 ends at byte 39 and passes, 11 would end at
      // 40 and fails. `count` is above zero here, so `need - 1` cannot wrap.
      if (__builtin_mul_overflow(streams, *width - 1, &need) ||
          __builtin_add_overflow(need, count, &need) || need - 1 >= section.size()) {
        return chunk_invalid();
      }
      out.count = count;
      if (kind == PageValueKind::Fixed) {
        out.fixed.resize(static_cast<std::size_t>(count * *width));
        for (std::uint64_t index = 0; index < count; ++index) {
          for (std::uint64_t byte = 0; byte < *width; ++byte) {
            // With width 4 and 10 values per stream, byte 1 of value 2 comes from position 12 and
            // goes to position 9.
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
      // The count the stream itself gives must equal the page's, or values and levels would no
      // longer line up.
      if (!taken || taken->total_count != count) return chunk_invalid();
      out.count = count;
      if (kind == PageValueKind::Fixed) out.fixed = std::move(values);
      return {};
    }
    case Encoding::DeltaLengthByteArray: {
      if (count == 0) return {};
      auto lengths = decode_delta_lengths(section, count);
      if (!lengths || lengths->total_count != count) return chunk_invalid();
      // The packed lengths come first and the bytes of all values follow them end to end.
      std::size_t position = lengths->consumed;
      out.texts.reserve(lengths->lengths.size());
      for (const std::int64_t length : lengths->lengths) {
        // The cast turns a negative length into a huge one, which fails the same comparison as a
        // length that is too long.
        if (static_cast<std::uint64_t>(length) > section.size() - position) return chunk_invalid();
        out.texts.push_back(
            TextRun{section.substr(position, static_cast<std::size_t>(length)), 1, std::nullopt});
        position += static_cast<std::size_t>(length);
      }
      out.count = count;
      // Lengths are checked against the section for types whose texts are not kept too, so the
      // runs are dropped only afterwards.
      if (kind != PageValueKind::Texts) out.texts.clear();
      return {};
    }
    case Encoding::DeltaByteArray: {
      if (count == 0) return {};
      auto prefixes = decode_delta_lengths(section, count);
      if (!prefixes || prefixes->total_count != count) return chunk_invalid();
      // The suffix lengths start where the prefix lengths end, and the suffix bytes start after
      // both.
      auto suffixes = decode_delta_lengths(section.substr(prefixes->consumed), count);
      if (!suffixes || suffixes->total_count != count) return chunk_invalid();
      std::size_t position = prefixes->consumed + suffixes->consumed;
      // Sizes first, so that the rebuilt values never move.
      std::uint64_t total = 0;
      std::uint64_t previous = 0;
      for (std::uint64_t index = 0; index < count; ++index) {
        const auto prefix = static_cast<std::uint64_t>(prefixes->lengths[index]);
        const auto suffix = static_cast<std::uint64_t>(suffixes->lengths[index]);
        // A prefix is taken from the value before it and cannot be longer than that value; the
        // first must be 0. "abc", "abd" is stored as prefixes 0, 2 and suffixes 3, 1, which gives
        // a `total` of 6.
        if (prefix > previous) return chunk_invalid();
        previous = prefix + suffix;
        if (__builtin_add_overflow(total, previous, &total)) return chunk_invalid();
      }
      const bool keep = kind == PageValueKind::Texts;
      if (keep) {
        // The limit applies to the rebuilt size, which shared prefixes can make far larger than
        // the section, and only where the texts are kept.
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
          // The prefix is copied out of the same string that is being extended, from the start of
          // the previous value.
          out.rebuilt.append(out.rebuilt, previous_start, prefix);
          out.rebuilt.append(section.substr(position, suffix));
          previous_start = start;
          previous_length = prefix + suffix;
        } else {
          // Without texts to keep, one buffer holds just the latest value. The suffix bounds are
          // still checked for each value.
          previous_value.resize(prefix);
          previous_value.append(section.substr(position, suffix));
        }
        position += suffix;
      }
      (void)previous_length;
      if (keep) {
        std::size_t start = 0;
        const std::string_view rebuilt = out.rebuilt;
        // The views are made once `rebuilt` is complete. They point into it, so its buffer must
        // stay unchanged for as long as the runs are used.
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

// Texts are summed by repeat because one run can stand for many values. For the Fixed kind `width`
// must not be zero; the other kinds ignore it.
std::uint64_t dense_count(const PageValues& values, PageValueKind kind, std::uint64_t width) {
  switch (kind) {
    case PageValueKind::Fixed:
      return values.fixed_bytes().size() / width;
    case PageValueKind::Texts: {
      std::uint64_t total = 0;
      for (const TextRun& run : values.texts) total += run.repeat;
      return total;
    }
    case PageValueKind::Count:
      return values.count;
  }
  return values.count;
}

}  // namespace quelt::parquet
