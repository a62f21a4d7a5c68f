// The slots of a decoded column: its room, reserved once, and the dense
// values of each page spread over the page's slots by their definition
// levels, texts up to what the column may store.

#include "adapters/parquet_source/column_chunks_internal.h"

#include <algorithm>
#include <cstring>

#include "adapters/file_resolver/large_pages.h"
#include "core/memory_advice.h"

namespace quelt::parquet {
namespace {

// Reserves room for exactly the `count` elements a column will hold, filled
// once from start to end, and has the system back its pages at once: the
// first read in a process would otherwise take a fault per page of every
// column, each a trip into the system.
template <class Buffer>
void reserve_column_room(Buffer& buffer, std::size_t count) {
  if (count <= buffer.capacity()) return;
  reserve_offered(buffer, count);
  prefault_for_filling(buffer.data(), buffer.capacity() * sizeof(*buffer.data()));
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

// Room after the column's texts for a page's `slots` ends and `page_bytes`
// of texts, every new byte and end to be written by the caller; the bytes'
// pages are backed before they are filled.
struct TextPageRoom {
  std::uint64_t first_byte = 0;
  std::size_t first_end = 0;
};
TextPageRoom open_text_page_room(DecodedColumn& column, std::uint64_t page_bytes, std::uint64_t slots,
                                 const ReadLimits& limits) {
  const std::uint64_t first_byte = column.bytes.size();
  reserve_text_room(column, first_byte + page_bytes, page_bytes, slots, limits);
  size_for_overwrite(column.bytes, static_cast<std::size_t>(first_byte + page_bytes));
  prefault_for_filling(column.bytes.data() + first_byte, static_cast<std::size_t>(page_bytes));
  const std::size_t first_end = column.ends.size();
  column.ends.resize(first_end + static_cast<std::size_t>(slots));
  return TextPageRoom{first_byte, first_end};
}

// The texts of a page that the column can still store, written in place:
// bytes and ends are sized once for the page.
void spread_stored_texts(const PageValues& values, const std::vector<std::uint16_t>& definitions,
                         std::int16_t max_definition, std::uint64_t slots,
                         std::uint64_t page_bytes, DecodedColumn& column,
                         const ReadLimits& limits) {
  // Every new byte is written below.
  const TextPageRoom page_room = open_text_page_room(column, page_bytes, slots, limits);
  const std::uint64_t first_byte = page_room.first_byte;
  const std::size_t first_end = page_room.first_end;
  char* bytes = column.bytes.data();
  // The present values' bytes follow one another whatever nulls lie between
  // them, so each run is written whole: a repeated value is copied from the
  // copies already written, doubling.
  std::uint64_t written = first_byte;
  for (const TextRun& current : values.texts) {
    if (!column.invalid_utf8 && !(current.utf8 ? *current.utf8 : is_utf8(current.value))) {
      column.invalid_utf8 = true;
    }
    const std::uint64_t size = current.value.size();
    if (size == 0 || current.repeat == 0) continue;
    char* const start = bytes + written;
    std::memcpy(start, current.value.data(), static_cast<std::size_t>(size));
    const std::uint64_t run_bytes = size * current.repeat;
    for (std::uint64_t copied = size; copied < run_bytes;) {
      const std::uint64_t piece = std::min(copied, run_bytes - copied);
      std::memcpy(start + copied, start, static_cast<std::size_t>(piece));
      copied += piece;
    }
    written += run_bytes;
  }
  std::uint64_t* ends = column.ends.data() + first_end;
  std::uint64_t end = first_byte;
  std::size_t run = 0;
  std::uint64_t used_in_run = 0;
  for (std::uint64_t slot = 0; slot < slots; ++slot) {
    if (max_definition == 0 || definitions[static_cast<std::size_t>(slot)] == max_definition) {
      const TextRun& current = values.texts[run];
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

}  // namespace

void spread_page_values(const PageValues& values, const std::vector<std::uint16_t>& definitions,
                        std::int16_t max_definition, std::uint64_t slots, DecodedColumn& column,
                        const ReadLimits& limits) {
  switch (column.kind) {
    case DecodedColumn::Kind::Int32:
      spread_fixed(values, definitions, max_definition, slots, column.int32, column.validity);
      break;
    case DecodedColumn::Kind::Int64:
      spread_fixed(values, definitions, max_definition, slots, column.int64, column.validity);
      break;
    case DecodedColumn::Kind::Double:
      spread_fixed(values, definitions, max_definition, slots, column.doubles, column.validity);
      break;
    case DecodedColumn::Kind::Bytes:
      spread_texts(values, definitions, max_definition, slots, column, limits);
      break;
  }
}

PlainTexts spread_plain_texts(std::string_view section, std::uint64_t present,
                              const std::vector<std::uint16_t>& definitions,
                              std::int16_t max_definition, std::uint64_t slots,
                              DecodedColumn& column, const ReadLimits& limits) {
  // Every present value takes a 4-byte length, so the texts of a page whose
  // lengths hold take at most the rest of its section.
  std::uint64_t prefixes = 0;
  if (__builtin_mul_overflow(present, std::uint64_t{4}, &prefixes) || prefixes > section.size()) {
    return PlainTexts::Invalid;
  }
  const std::uint64_t most_bytes = section.size() - prefixes;
  const std::uint64_t room_left =
      limits.text_bytes - std::min(limits.text_bytes, column.text_total);
  std::uint64_t page_bytes = most_bytes;
  if (column.text_overflow || most_bytes > room_left) {
    // The page may pass what the column may store: its lengths decide.
    std::size_t position = 0;
    page_bytes = 0;
    for (std::uint64_t index = 0; index < present; ++index) {
      if (section.size() - position < 4) return PlainTexts::Invalid;
      const std::uint32_t length = read_u32(section, position);
      position += 4;
      if (length > section.size() - position) return PlainTexts::Invalid;
      position += length;
      page_bytes += length;
    }
    if (column.text_overflow || page_bytes > room_left) return PlainTexts::Elsewhere;
  }
  // Room for `page_bytes`, the page's texts or more; the lengths are
  // checked as the values are copied, in one pass over the section.
  // A page holds its lengths and values alone: its values fill the room.
  const TextPageRoom page_room = open_text_page_room(column, page_bytes, slots, limits);
  const std::uint64_t first_byte = page_room.first_byte;
  const std::size_t first_end = page_room.first_end;
  char* bytes = column.bytes.data();
  std::uint64_t* ends = column.ends.data() + first_end;
  std::uint64_t end = first_byte;
  const std::uint64_t last_byte = first_byte + page_bytes;
  std::size_t position = 0;
  bool lengths_hold = true;
  for (std::uint64_t slot = 0; slot < slots; ++slot) {
    if (max_definition == 0 || definitions[static_cast<std::size_t>(slot)] == max_definition) {
      // A value past the room, or a length past the section, leaves a later
      // value without its length: the page does not hold its values.
      if (section.size() - position < 4) {
        lengths_hold = false;
        break;
      }
      const std::uint32_t length = read_u32(section, position);
      position += 4;
      if (length > section.size() - position || length > last_byte - end) {
        lengths_hold = false;
        break;
      }
      std::memcpy(bytes + end, section.data() + position, length);
      position += length;
      end += length;
    }
    ends[slot] = end;
  }
  if (!lengths_hold) {
    column.bytes.resize(static_cast<std::size_t>(first_byte));
    column.ends.resize(first_end);
    return PlainTexts::Invalid;
  }
  page_bytes = end - first_byte;
  column.bytes.resize(static_cast<std::size_t>(end));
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

void reserve_slots(DecodedColumn& column, std::uint64_t slots, std::uint64_t stored_bytes,
                   const ReadLimits& limits) {
  switch (column.kind) {
    case DecodedColumn::Kind::Int32:
      reserve_column_room(column.int32, static_cast<std::size_t>(slots));
      break;
    case DecodedColumn::Kind::Int64:
      reserve_column_room(column.int64, static_cast<std::size_t>(slots));
      break;
    case DecodedColumn::Kind::Double:
      reserve_column_room(column.doubles, static_cast<std::size_t>(slots));
      break;
    case DecodedColumn::Kind::Bytes:
      reserve_column_room(column.ends, static_cast<std::size_t>(slots + 1));
      // The text bytes are bounded by the pages' sizes, not known: what is
      // not written is not touched.
      reserve_offered(column.bytes,
                      static_cast<std::size_t>(std::min(stored_bytes, limits.text_bytes)));
      break;
  }
}

}  // namespace quelt::parquet
