/*
 * Exercises the reader for the Thrift compact protocol, in which Parquet footers are written,
 * using byte strings assembled by hand. The tests go from single varints to whole structs, then to
 * field slots and list elements taken from a parsed struct, and last to the canonical copy.
 * Parsing comes first in the slot and list tests, because the lookups work on the parsed value.
 * Malformed input must give an error result.
 */
#include "adapters/parquet_source/compact.h"

#include <gtest/gtest.h>

#include <string>

namespace quelt::parquet {
namespace {

// Takes int because values above 0x7F do not fit a signed char without narrowing. Appending one
// char at a time also keeps zero bytes, which a C string would end at.
std::string bytes_of(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) out += static_cast<char>(value);
  return out;
}

TEST(CompactReader, Varints) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::uint64_t> value;
  };
  // Each byte gives seven bits, lowest first, and a set top bit means that more follow. Padding is
  // allowed: 0x85 0x80 0x00 is 5 + 0 + 0. Nine bytes fill 63 bits, so the tenth may add only bit
  // 63; a final 1 gives 2^63 + 1 here, and a final 2 would need bit 64.
  const Case cases[] = {
      {"one byte", bytes_of({0x05}), 5},
      {"padded with 0x80 0x00", bytes_of({0x85, 0x80, 0x00}), 5},
      {"ten bytes ending in 1",
       bytes_of({0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}),
       (std::uint64_t{1} << 63) + 1},
      {"ten bytes ending in 2",
       bytes_of({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}), std::nullopt},
      {"nine continuing bytes end the input",
       bytes_of({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}), std::nullopt},
  };
  for (const Case& c : cases) {
    CompactCursor cursor = CompactCursor::over(c.bytes);
    const CompactResult<std::uint64_t> read = read_compact_varint(cursor);
    if (c.value) {
      ASSERT_TRUE(read.has_value()) << c.what;
      EXPECT_EQ(*read, *c.value) << c.what;
    } else {
      EXPECT_FALSE(read.has_value()) << c.what;
    }
  }
}

// Whether `bytes` parse as one struct, and its length.
std::optional<std::size_t> struct_length(const std::string& bytes) {
  const CompactResult<ParsedCompactStruct> parsed = parse_compact_struct(bytes);
  if (!parsed) return std::nullopt;
  return parsed->length;
}

// A top-level struct nesting `levels` structs in field 1 (the first at
// level 1), the innermost holding the fields `innermost` before its STOP.
std::string nested_structs(int levels, const std::string& innermost) {
  // 0x1C is a field header with id delta 1 and type 12, a struct. Each nested struct needs its
  // STOP byte and the top-level one needs another, hence levels + 1. For 128 levels and no inner
  // fields that makes 128 + 129 = 257 bytes.
  std::string out;
  for (int level = 0; level < levels; ++level) out += '\x1C';
  out += innermost;
  out += std::string(static_cast<std::size_t>(levels) + 1, '\0');
  return out;
}

TEST(CompactReader, StructsAndTheirLimits) {
  struct Case {
    const char* what;
    std::string bytes;
    // The number of bytes consumed including the STOP byte, or empty where the parse must fail.
    std::optional<std::size_t> length;
  };
  // A field header holds the id delta in its high half and the type in its low half. Integers are
  // zigzag coded: FE FF 03 is 65534, which decodes to 32767, while 80 80 04 is 65536, giving
  // 32768, too large for an i16. Ids have the same bound: 32766 plus a delta of 2 is refused.
  // Sizes are checked against the bytes left, so three map pairs, at least 6 bytes, cannot fit in
  // 5. List elements count one level deeper than their list, so a boolean list passes at level 127
  // but not at 128.
  const Case cases[] = {
      {"an i16 of 32767", bytes_of({0x14, 0xFE, 0xFF, 0x03, 0x00}), 5},
      {"an i16 holding the zigzag of 32768", bytes_of({0x14, 0x80, 0x80, 0x04, 0x00}),
       std::nullopt},
      {"an id delta past 32767", bytes_of({0x05, 0xFC, 0xFF, 0x03, 0x00, 0x25, 0x00, 0x00}),
       std::nullopt},
      {"a long id of 32767 then STOP", bytes_of({0x05, 0xFE, 0xFF, 0x03, 0x00, 0x00}), 6},
      {"field type 14", bytes_of({0x1E, 0x00}), std::nullopt},
      {"a uuid field", bytes_of({0x1D}) + std::string(16, 'u') + bytes_of({0x00}), 18},
      {"0x50 ends the struct", bytes_of({0x50}), 1},
      {"list 0x12: one element of type 2", bytes_of({0x19, 0x12, 0x01, 0x00}), std::nullopt},
      {"list 0x01: no elements of type 1", bytes_of({0x19, 0x01, 0x00}), 3},
      {"list 0x10: one element of type 0", bytes_of({0x19, 0x10, 0x00}), std::nullopt},
      {"a list longer than the bytes left", bytes_of({0x19, 0x35, 0x02, 0x00}), std::nullopt},
      {"a map of size 3 with 5 bytes after its types",
       bytes_of({0x1B, 0x03, 0x55, 0x02, 0x04, 0x06, 0x08, 0x00}), std::nullopt},
      {"a map of size 2 with its pairs", bytes_of({0x1B, 0x02, 0x55, 0x02, 0x04, 0x06, 0x08, 0x00}),
       8},
      {"a boolean list element of 3", bytes_of({0x19, 0x11, 0x03, 0x00}), std::nullopt},
      {"an empty struct at level 128", nested_structs(128, ""), 257},
      {"a value at level 129", nested_structs(128, bytes_of({0x15, 0x02})), std::nullopt},
      {"a value at level 128", nested_structs(127, bytes_of({0x15, 0x02})), 257},
      {"a boolean list at level 128", nested_structs(127, bytes_of({0x19, 0x11, 0x01})),
       std::nullopt},
      {"a boolean list at level 127", nested_structs(126, bytes_of({0x19, 0x11, 0x01})), 256},
      {"a truncated binary", bytes_of({0x18, 0x05, 'a', 'b'}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(struct_length(c.bytes), c.length) << c.what;
}

TEST(CompactReader, SlotsLookupsAndTexts) {
  // Field 4 twice, then field 40 (long form) and field -3 (long form).
  const std::string bytes = bytes_of(
      {0x48, 0x01, 'a', 0x08, 0x08, 0x02, 'b', 'c', 0x05, 0x50, 0x02, 0x05, 0x05, 0x04, 0x00});
  // A header with delta 0 is the long form, with a zigzag id after it: 0x08 is 4, 0x50 is 40 and
  // 0x05 is -3.
  const CompactResult<ParsedCompactStruct> parsed = parse_compact_struct(bytes);
  ASSERT_TRUE(parsed.has_value());
  const CompactResult<std::optional<CompactValue>> found = find_compact_field(parsed->value, 4);
  ASSERT_TRUE(found.has_value() && found->has_value());
  // When an id is repeated, the later value wins, here in the direct lookup and below in the
  // slots.
  EXPECT_EQ((*found)->bytes, "bc");
  const CompactResult<CompactSlots> slots = read_compact_struct(parsed->value);
  ASSERT_TRUE(slots.has_value());
  // The count includes the repeated field and the ids that have no slot, so it can exceed the
  // number of filled slots.
  EXPECT_EQ(slots->field_count, 4u);
  EXPECT_EQ(slots->first_id, 4);
  EXPECT_EQ((*slots)[4]->bytes, "bc");
  const auto text = read_text_slot((*slots)[4]);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "bc");

  const std::string ids = bytes_of({0x15, 0x02, 0x05, 0x50, 0x02, 0x05, 0x05, 0x04, 0x00});
  const CompactResult<ParsedCompactStruct> mixed = parse_compact_struct(ids);
  ASSERT_TRUE(mixed.has_value());
  const CompactResult<CompactSlots> mixed_slots = read_compact_struct(mixed->value);
  ASSERT_TRUE(mixed_slots.has_value());
  EXPECT_EQ(mixed_slots->field_count, 3u);
  EXPECT_EQ(mixed_slots->first_id, 1);
  // Ids 40 and -3 were counted above but must not land in a slot, nor wrap around into another
  // one.
  for (std::size_t id = 0; id < kCompactSlots; ++id) {
    EXPECT_EQ((*mixed_slots)[id].has_value(), id == 1) << id;
  }
  // An integer is not text. The value below has the right kind but fails as well, because the byte
  // FF cannot occur in UTF-8.
  EXPECT_FALSE(read_text_slot((*mixed_slots)[1]).has_value());
  CompactValue not_utf8;
  not_utf8.kind = CompactKind::Binary;
  not_utf8.bytes = "\xFF";
  EXPECT_FALSE(read_text_slot(not_utf8).has_value());
}

TEST(CompactReader, ListIteration) {
  const std::string bytes = bytes_of({0x19, 0x35, 0x02, 0x04, 0x06, 0x19, 0x21, 0x01, 0x02, 0x00});
  const CompactResult<ParsedCompactStruct> parsed = parse_compact_struct(bytes);
  ASSERT_TRUE(parsed.has_value());
  const CompactResult<CompactSlots> slots = read_compact_struct(parsed->value);
  ASSERT_TRUE(slots.has_value());
  std::vector<std::int64_t> integers;
  // The list header 0x35 means three elements of type 5, and the zigzag bytes 2, 4 and 6 decode to
  // 1, 2 and 3. The callback returns a result, so it has to report success for each element.
  ASSERT_TRUE(for_each_compact_list_element((*slots)[1], [&](const CompactValue& element) {
                integers.push_back(element.integer);
                return CompactResult<void>{};
              }).has_value());
  EXPECT_EQ(integers, (std::vector<std::int64_t>{1, 2, 3}));
  std::vector<bool> flags;
  // Boolean elements take a byte each, 1 for true and 2 for false, unlike a boolean field, whose
  // value sits in its header.
  ASSERT_TRUE(for_each_compact_list_element((*slots)[2], [&](const CompactValue& element) {
                flags.push_back(element.boolean);
                return CompactResult<void>{};
              }).has_value());
  EXPECT_EQ(flags, (std::vector<bool>{true, false}));
}

TEST(CompactReader, CanonicalCopy) {
  struct Case {
    const char* what;
    std::string bytes;
    // Empty when the input is already canonical and no copy is needed.
    std::optional<std::string> copy;
  };
  // A map of 98 one-byte key and value pairs behind a size varint padded to
  // three bytes: 3 + 1 + 196 = 200 bytes.
  const std::string map_of_200 =
      bytes_of({0x1B, 0xE2, 0x80, 0x00, 0x33}) + std::string(196, 'a') + bytes_of({0x00});
  const std::string map_rewritten =
      bytes_of({0x18, 0xC6, 0x01, 0x00, 0x33}) + std::string(196, 'a') + bytes_of({0x00});
  // Rewrites keep the byte count, so nothing after them moves. A set becomes a list, and boolean
  // elements become plain bytes. A 16-byte uuid becomes a length byte of 15 and 15 bytes of text,
  // zeroed if they are not UTF-8. The map body of 200 bytes becomes a two-byte length, C6 01 for
  // 198, followed by its last 198 bytes.
  const Case cases[] = {
      {"plain fields", bytes_of({0x15, 0x02, 0x18, 0x01, 'x', 0x19, 0x25, 0x02, 0x04, 0x00}),
       std::nullopt},
      {"a set field", bytes_of({0x1A, 0x15, 0x02, 0x00}), bytes_of({0x19, 0x15, 0x02, 0x00})},
      {"a boolean list", bytes_of({0x19, 0x11, 0x01, 0x00}), bytes_of({0x19, 0x13, 0x01, 0x00})},
      {"an empty boolean list stays", bytes_of({0x19, 0x01, 0x00}), std::nullopt},
      {"an empty uuid list", bytes_of({0x19, 0x0D, 0x00}), bytes_of({0x19, 0x08, 0x00})},
      {"a uuid field", bytes_of({0x1D}) + std::string(16, 'u') + bytes_of({0x00}),
       bytes_of({0x18, 0x0F}) + std::string(15, 'u') + bytes_of({0x00})},
      {"a uuid that is not UTF-8", bytes_of({0x1D}) + std::string(16, '\xFF') + bytes_of({0x00}),
       bytes_of({0x18, 0x0F}) + std::string(15, '\0') + bytes_of({0x00})},
      {"a map of 200 bytes", map_of_200, map_rewritten},
  };
  for (const Case& c : cases) {
    const CompactResult<CanonicalCompactStruct> canonical = canonicalize_compact_struct(c.bytes);
    ASSERT_TRUE(canonical.has_value()) << c.what;
    EXPECT_EQ(canonical->length, c.bytes.size()) << c.what;
    EXPECT_EQ(canonical->copy, c.copy) << c.what;
    if (canonical->copy) {
      // The copy has to be valid input for the same parser, not just equal to the expected bytes.
      EXPECT_TRUE(parse_compact_struct(*canonical->copy).has_value()) << c.what;
    }
  }
}

}  // namespace
}  // namespace quelt::parquet
