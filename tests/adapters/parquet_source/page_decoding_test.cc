// The decoders under every page: the RLE/bit-packed hybrid and BIT_PACKED
// layouts, the delta encodings, the page checks of the validation pass, and
// plain byte arrays copied into a column's slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adapters/parquet_source/column_chunks_internal.h"
#include "adapters/parquet_source/delta.h"
#include "adapters/parquet_source/hybrid.h"
#include "adapters/parquet_source/page_sections.h"

namespace quelt::parquet {
namespace {

// The sink that the level and index decoders write to. They hand over a value with its repeat
// count, and this one expands the run so that tests can compare plain lists.
struct ValueList {
  std::vector<std::uint32_t> values;
  // Returning true accepts the run; this sink never turns one down.
  bool take(std::uint32_t value, std::uint64_t repeat) {
    values.insert(values.end(), static_cast<std::size_t>(repeat), value);
    return true;
  }
};

// Values already taken before a refusal are dropped, so a case sees either the complete list or
// nothing.
std::optional<std::vector<std::uint32_t>> hybrid(std::string bytes, unsigned width,
                                                 std::uint64_t count) {
  ValueList list;
  if (!decode_hybrid(bytes, width, count, list)) return std::nullopt;
  return list.values;
}

TEST(HybridDecoding, Vectors) {
  using Values = std::vector<std::uint32_t>;
  struct Case {
    const char* what;
    std::string bytes;
    unsigned width;
    std::uint64_t count;
    std::optional<Values> expected;
  };
  // A header's low bit tells the kind of run. In 0x03 it is set and the rest is 1, one group of
  // eight values; 0x39 then reads from its lowest bits as 1, 2, 3, 0. In 0x08 it is clear and the
  // rest is 4, so the value 5 repeats four times. Header 0x05 means two groups, which take 2 * 3 =
  // 6 bytes at width 3 even though nine values would fit in four. The strings state their length
  // because many hold zero bytes.
  const Case cases[] = {
      {"one bit-packed group of 2-bit values", std::string("\x03\x39\x00", 3), 2, 3,
       Values{1, 2, 3}},
      {"a repeated run", std::string("\x08\x05", 2), 3, 4, Values{5, 5, 5, 5}},
      {"a repeated run is cut to the count", std::string("\x08\x05", 2), 3, 2, Values{5, 5}},
      {"header 1 is a repeated run of nothing", std::string("\x01\x00", 2), 1, 1, std::nullopt},
      {"header 0", std::string("\x00\x00", 2), 1, 1, std::nullopt},
      {"a fifth header byte of 16", std::string("\x80\x80\x80\x80\x10", 5), 1, 1, std::nullopt},
      {"two groups of width 3 need all six bytes", std::string("\x05\0\0\0\0\0\0", 7), 3, 9,
       Values(9, 0)},
      {"two groups of width 3 with five bytes", std::string("\x05\0\0\0\0\0", 6), 3, 9,
       std::nullopt},
      {"count 0 over no bytes", "", 1, 0, Values{}},
      {"a repeated value above the width", std::string("\x02\x02", 2), 1, 1, std::nullopt},
      {"width 0 takes no bytes", std::string("\x03\x04", 2), 0, 10, Values(10, 0)},
      {"width 33", std::string("\x02\x00", 2), 33, 1, std::nullopt},
      {"bytes run out before the count", std::string("\x02\x01", 2), 1, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hybrid(c.bytes, c.width, c.count), c.expected) << c.what;
  }

  ValueList packed;
  // BIT_PACKED fills a byte from its highest bit, unlike the hybrid's groups: 0x6C is 01 10 11 00,
  // while the same three values were 0x39 above.
  ASSERT_TRUE(decode_bit_packed(std::string("\x6C", 1), 2, 3, packed));
  EXPECT_EQ(packed.values, (Values{1, 2, 3}));
  ValueList too_wide;
  EXPECT_FALSE(decode_bit_packed(std::string("\x6C", 1), 33, 1, too_wide));
  // Five values of 2 bits need 10 bits, and the byte has 8.
  EXPECT_FALSE(decode_bit_packed(std::string("\x6C", 1), 2, 5, too_wide));
}

TEST(HybridDecoding, RunReaderCountsWhatTheStreamHolds) {
  // A bit-packed run declaring 16 values over one byte holds 8 of width 1.
  // The reader borrows its stream: the bytes outlive it.
  const std::string packed("\x05\xFF", 2);
  HybridRunReader reader(packed, 1);
  EXPECT_EQ(reader.skip(8).value(), true);
  HybridRunReader short_reader(packed, 1);
  // Running out of values is reported as false and not as an error, so value() still works here. A
  // new reader is used because the first has already moved past its values.
  EXPECT_EQ(short_reader.skip(9).value(), false);
  // A ten-byte header whose last byte goes on with a byte after it.
  const std::string header("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x81\x00", 11);
  HybridRunReader long_header(header, 1);
  // Ten bytes of seven bits already cover a 64-bit number, so a tenth byte that asks for another
  // must be refused.
  EXPECT_FALSE(long_header.next_run().has_value());
}

// Seven bits go into a byte, lowest first, and the high bit says that more follow: 128 becomes 80
// 01. The loop tests at its end so that 0 still writes one byte.
void put_uleb(std::string& out, std::uint64_t value) {
  do {
    out += static_cast<char>((value & 0x7F) | (value >= 0x80 ? 0x80 : 0));
    value >>= 7;
  } while (value != 0);
}
// Maps small numbers of either sign to small unsigned ones: 1 becomes 2 and -1 becomes 1. The left
// shift is done unsigned to avoid signed overflow, and the right shift gives all ones for a
// negative value.
void put_zigzag(std::string& out, std::int64_t value) {
  put_uleb(out, (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63));
}

// A DELTA_BINARY_PACKED header followed by blocks of width 0 miniblocks.
std::string delta_stream(std::uint64_t block, std::uint64_t miniblocks, std::uint64_t total,
                         std::int64_t first, std::int64_t min_delta = 1, unsigned width = 0) {
  std::string out;
  put_uleb(out, block);
  put_uleb(out, miniblocks);
  put_uleb(out, total);
  put_zigzag(out, first);
  // The first value is in the header, so counting starts at 1 and a block covers the next `block`
  // values. A total of 0 or 1 writes no block at all.
  for (std::uint64_t given = 1; given < total; given += block) {
    put_zigzag(out, min_delta);
    // One width byte for each miniblock. At width 0 the packed part is empty and each delta equals
    // min_delta, so a first value of 7 and a total of 3 give 7, 8, 9.
    for (std::uint64_t index = 0; index < miniblocks; ++index) out += static_cast<char>(width);
    // The packed bits are present even for widths that must be refused, 33 * 32 / 8 * 4 = 528
    // bytes at width 33, so such a case does not fail for lack of data.
    out += std::string(width * (block / miniblocks) / 8 * miniblocks, '\0');
  }
  return out;
}

// Reads a stream to its end. A refusal at opening or at a later value gives nullopt, and the
// values read until then are lost.
std::optional<std::vector<std::int64_t>> delta_values(const std::string& bytes, unsigned width,
                                                      std::uint64_t max_values) {
  auto decoder = DeltaDecoder::open(bytes, width, max_values);
  if (!decoder) return std::nullopt;
  std::vector<std::int64_t> values;
  while (true) {
    // There are two layers here: the outer one is empty on an error, the inner one at the regular
    // end of the stream.
    auto value = decoder->next();
    if (!value) return std::nullopt;
    if (!*value) return values;
    values.push_back(**value);
  }
}

TEST(DeltaDecoding, HeadersValuesAndRefusals) {
  using Values = std::vector<std::int64_t>;
  struct Case {
    const char* what;
    std::string bytes;
    unsigned width;
    std::uint64_t max_values;
    std::optional<Values> expected;
  };
  // The format wants blocks that are multiples of 128 and miniblocks that are multiples of 32,
  // which rules out 64, 128 / 3 and 128 / 8 = 16. An INT32 first value or min delta must fit in 32
  // bits, yet a sum may wrap: 2,147,483,647 + 1 gives -2,147,483,648. The stream cut to five bytes
  // keeps its whole header, as 128 takes two bytes and the other three fields one each, and lacks
  // the block that follows.
  const Case cases[] = {
      {"128 in 4 miniblocks of 32", delta_stream(128, 4, 3, 7), 64, 3, Values{7, 8, 9}},
      {"a block of 64", delta_stream(64, 1, 3, 7), 64, 3, std::nullopt},
      {"128 in 3 miniblocks", delta_stream(128, 3, 3, 7), 64, 3, std::nullopt},
      {"128 in 8 miniblocks of 16", delta_stream(128, 8, 3, 7), 64, 3, std::nullopt},
      {"a total above the page's count", delta_stream(128, 4, 4, 7), 64, 3, std::nullopt},
      {"a total of 0 still reads its first value", delta_stream(128, 4, 0, 7), 64, 3, Values{}},
      {"an INT32 first value of 2^31", delta_stream(128, 4, 1, 2'147'483'648), 32, 3, std::nullopt},
      {"an INT32 min delta of 2^31", delta_stream(128, 4, 2, 0, 2'147'483'648), 32, 3,
       std::nullopt},
      {"INT32 sums wrap", delta_stream(128, 4, 2, 2'147'483'647, 1), 32, 3,
       Values{2'147'483'647, -2'147'483'648}},
      {"a miniblock width of 33 in INT32", delta_stream(128, 4, 2, 0, 0, 33), 32, 3, std::nullopt},
      {"a miniblock width of 65 in INT64", delta_stream(128, 4, 2, 0, 0, 65), 64, 3, std::nullopt},
      {"a stream cut short", delta_stream(128, 4, 3, 7).substr(0, 5), 64, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(delta_values(c.bytes, c.width, c.max_values), c.expected) << c.what;
  }
}

TEST(DeltaDecoding, ByteArrayPageChecks) {
  // DELTA_LENGTH_BYTE_ARRAY of lengths 3 and 4 needs 7 bytes after them.
  const std::string lengths = delta_stream(128, 4, 2, 3, 1);
  EXPECT_EQ(check_delta_page(lengths + "abcdefg", Encoding::DeltaLengthByteArray, 32, 2),
            PageVerdict::Valid);
  // A byte left over after the last value is tolerated; one byte too few, as in the next check, is
  // not.
  EXPECT_EQ(check_delta_page(lengths + "abcdefgh", Encoding::DeltaLengthByteArray, 32, 2),
            PageVerdict::Valid);
  EXPECT_EQ(check_delta_page(lengths + "abcdef", Encoding::DeltaLengthByteArray, 32, 2),
            PageVerdict::Invalid);
  // The bytes are complete, but the page claims three values and the length stream holds two.
  EXPECT_EQ(check_delta_page(lengths + "abcdefg", Encoding::DeltaLengthByteArray, 32, 3),
            PageVerdict::Invalid);

  // DELTA_BYTE_ARRAY: prefixes 0, 2 and suffixes "xy", "z" give "xy", "xyz".
  const std::string prefixes = delta_stream(128, 4, 2, 0, 2);
  // The suffix lengths start at 2 and fall by 1, which gives 2 and 1.
  const std::string suffixes = delta_stream(128, 4, 2, 2, -1);
  EXPECT_EQ(check_delta_page(prefixes + suffixes + "xyz", Encoding::DeltaByteArray, 32, 2),
            PageVerdict::Valid);
  // The first value has no value before it, so its prefix length can be nothing but 0.
  const std::string first_prefix_one = delta_stream(128, 4, 2, 1, 1);
  EXPECT_EQ(check_delta_page(first_prefix_one + suffixes + "xyz", Encoding::DeltaByteArray, 32, 2),
            PageVerdict::Invalid);
  // Suffixes of one byte whose values together reach 2^31 bytes: each
  // value keeps the whole one before it.
  const std::uint64_t count = 65'536;
  const std::string growing = delta_stream(128, 4, count, 0, 1);
  const std::string ones = delta_stream(128, 4, count, 1, 0);
  EXPECT_EQ(check_delta_page(growing + ones + std::string(count, 'a'), Encoding::DeltaByteArray, 32,
                             count),
            PageVerdict::OffsetLimit);
  // The streams hold one value more than the page claims, and that makes the page invalid before
  // any offset limit matters.
  EXPECT_EQ(check_delta_page(growing + ones + std::string(count, 'a'), Encoding::DeltaByteArray, 32,
                             count - 1),
            PageVerdict::Invalid);
}

PageEntry data_page(std::int64_t num_values, std::int64_t encoding = 0) {
  PageEntry page;
  page.kind = PageKind::DataV1;
  page.num_values = num_values;
  page.encoding = encoding;
  // The two fields below serve both page versions. In a version 1 page, as here, they name the
  // encodings of the levels; in a version 2 page they hold the null count and the byte length of
  // the definition levels.
  page.definition_encoding_or_nulls = 3;
  page.repetition_encoding_or_definition_bytes = 3;
  return page;
}

TEST(PageChecks, RowsNullsDictionariesAndPlainSizes) {
  // The last two numbers are the maximum definition and repetition levels. With both at 0 a page
  // has no levels, so its section starts with the values.
  const LeafShape int96{Physical::Int96, -1, 0, 0};
  // An Int96 takes 12 bytes, so three need 36.
  EXPECT_TRUE(check_plain_size(std::string(36, '\0'), 3, -1, Physical::Int96));
  EXPECT_FALSE(check_plain_size(std::string(35, '\0'), 3, -1, Physical::Int96));
  // Plain booleans are packed as bits, and nine of them need two bytes.
  EXPECT_TRUE(check_plain_size(std::string(2, '\0'), 9, -1, Physical::Boolean));
  // The length prefix says 8 and three bytes follow it.
  EXPECT_FALSE(check_plain_size(std::string("\x08\0\0\0abc", 7), 1, -1, Physical::ByteArray));
  DictionaryState state;
  EXPECT_EQ(check_page_values(state, data_page(3), std::string(35, '\0'), int96),
            PageVerdict::Invalid);

  // Five values of a flat column take five rows.
  RowBudget budget{5, false};
  // The section may be empty here: without repetition levels each value is a row, so the count
  // comes from the page header.
  EXPECT_EQ(count_page_rows(budget, data_page(5), "", int96), PageVerdict::Valid);
  EXPECT_EQ(budget.rows_left, 0u);
  EXPECT_EQ(count_page_rows(budget, data_page(1), "", int96), PageVerdict::Invalid);

  // A repeated column's chunk must begin a row; a later page may continue one.
  const LeafShape repeated{Physical::Int32, -1, 1, 1};
  // Repetition levels, then definition levels: one run of one level 1 each.
  const std::string first_level_one = std::string("\x02\0\0\0\x02\x01\x02\0\0\0\x02\x01", 12);
  // A repetition level of 1 continues the current row, and at the start of a chunk there is none
  // to continue. The same bytes pass below once the second field is true.
  RowBudget chunk{3, false};
  EXPECT_EQ(count_page_rows(chunk, data_page(1), first_level_one, repeated), PageVerdict::Invalid);
  RowBudget later{3, true};
  EXPECT_EQ(count_page_rows(later, data_page(1), first_level_one, repeated), PageVerdict::Valid);
  // A negative RLE length.
  EXPECT_EQ(count_page_rows(later, data_page(1), std::string("\xFF\xFF\xFF\xFF", 4), repeated),
            PageVerdict::Invalid);

  // Dictionary pages: one per chunk, indices below the entry count.
  const LeafShape flat{Physical::Int32, -1, 0, 0};
  PageEntry dictionary;
  dictionary.kind = PageKind::Dictionary;
  dictionary.num_values = 3;
  // This state is shared by the checks that follow, so their order matters: the index pages are
  // judged against the dictionary that the next check registers.
  DictionaryState dictionaries;
  EXPECT_EQ(check_page_values(dictionaries, dictionary, std::string(12, '\0'), flat),
            PageVerdict::Valid);
  // A second dictionary for the same chunk is refused. The first one stays in force, as the index
  // checks after this still find its three entries.
  EXPECT_EQ(check_page_values(dictionaries, dictionary, std::string(12, '\0'), flat),
            PageVerdict::Invalid);
  // Bit width 2, a repeated run of one index.
  EXPECT_EQ(check_page_values(dictionaries, data_page(1, 8), std::string("\x02\x02\x02", 3), flat),
            PageVerdict::Valid);
  EXPECT_EQ(check_page_values(dictionaries, data_page(1, 8), std::string("\x02\x02\x03", 3), flat),
            PageVerdict::Invalid);
  // No value still needs the bit width byte.
  EXPECT_EQ(check_page_values(dictionaries, data_page(0, 8), "", flat), PageVerdict::Invalid);
  PageEntry next_chunk = dictionary;
  // Another column means another chunk, which may have its own dictionary, so the same page that
  // was refused above passes.
  next_chunk.column = 1;
  EXPECT_EQ(check_page_values(dictionaries, next_chunk, std::string(12, '\0'), flat),
            PageVerdict::Valid);

  // A version 2 page whose num_nulls disagrees with its levels.
  const LeafShape optional{Physical::Int32, -1, 1, 0};
  PageEntry v2;
  v2.kind = PageKind::DataV2;
  v2.num_values = 10;
  v2.definition_encoding_or_nulls = 2;
  v2.repetition_encoding_or_definition_bytes = 2;
  // Definition levels: a repeated run of 7 ones, then of 3 zeros.
  const std::string levels = std::string("\x0E\x01\x06\x00", 4);
  // In a version 2 page the header gives the length of the definition levels, so the four level
  // bytes have no length prefix of their own, unlike those of the version 1 pages above.
  v2.repetition_encoding_or_definition_bytes = 4;
  DictionaryState none;
  // Seven of the ten values are present, and 7 * 4 = 28 bytes of INT32 data match that. The null
  // count of 2 is thus the one thing that disagrees with the levels; the same bytes pass once it
  // is 3.
  EXPECT_EQ(check_page_values(none, v2, levels + std::string(28, '\0'), optional),
            PageVerdict::Invalid);
  v2.definition_encoding_or_nulls = 3;
  EXPECT_EQ(check_page_values(none, v2, levels + std::string(28, '\0'), optional),
            PageVerdict::Valid);
}

// A byte array's 4-byte little-endian length, then its bytes.
std::string plain_text(std::string_view value) {
  const auto length = static_cast<std::uint32_t>(value.size());
  std::string bytes;
  for (unsigned byte = 0; byte < 4; ++byte)
    bytes.push_back(static_cast<char>(length >> (8 * byte)));
  bytes.append(value);
  return bytes;
}

// There are three outcomes: the page is copied into the column, refused as invalid, or left for
// another path when the copy would pass the text limit. In the last two the column must stay as it
// was.
TEST(PlainTextPages, CopyValidRefuseOrLeaveToTheCountingPath) {
  struct Case {
    const char* what;
    std::string section;
    std::vector<std::uint16_t> definitions;  // empty: a required column
    std::uint64_t slots;
    std::uint64_t text_limit;
    PlainTexts expected;
    std::string bytes;                // the column's bytes after the page
    std::vector<std::uint64_t> ends;  // and its ends
    bool invalid_utf8;
  };
  const std::uint64_t no_limit = ReadLimits{}.text_bytes;
  // The ends begin with 0 and gain one entry per slot. In the first case "ab" ends at 2, the null
  // and the empty value repeat that 2, and "xyz" ends at 5, so validity alone tells the null from
  // the empty value. The limit counts value bytes: "hello" passes a limit of 5 although its
  // section has two bytes more, and fails a limit of 4. Text that is not UTF-8 is still copied and
  // just marks the column.
  const Case cases[] = {
      {"values around a null and an empty value",
       plain_text("ab") + plain_text("") + plain_text("xyz"),
       {1, 0, 1, 1},
       4,
       no_limit,
       PlainTexts::Spread,
       "abxyz",
       {0, 2, 2, 2, 5},
       false},
      {"bytes after the last value are not read",
       plain_text("hello") + "zz",
       {},
       1,
       5,
       PlainTexts::Spread,
       "hello",
       {0, 5},
       false},
      {"a value that is not UTF-8",
       plain_text("ok") + plain_text("\xC3\x28"),
       {},
       2,
       no_limit,
       PlainTexts::Spread,
       "ok\xC3\x28",
       {0, 2, 4},
       true},
      {"a two-byte sequence is UTF-8",
       plain_text("\xC3\xA9"),
       {},
       1,
       no_limit,
       PlainTexts::Spread,
       "\xC3\xA9",
       {0, 2},
       false},
      // The first length reaches the end of the section, so the second value
      // has no length left: the page holds fewer values than it says.
      {"a value that takes a later value's length",
       plain_text("wxyz"),
       {},
       2,
       no_limit,
       PlainTexts::Invalid,
       "",
       {0},
       false},
      {"a length past the section",
       plain_text("abcdefghi").substr(0, 7),
       {},
       1,
       no_limit,
       PlainTexts::Invalid,
       "",
       {0},
       false},
      {"fewer bytes than the lengths take",
       plain_text("a"),
       {},
       3,
       no_limit,
       PlainTexts::Invalid,
       "",
       {0},
       false},
      {"a page past what the column may store",
       plain_text("hello"),
       {},
       1,
       4,
       PlainTexts::Elsewhere,
       "",
       {0},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodedColumn column;
    column.kind = DecodedColumn::Kind::Bytes;
    const std::int16_t max_definition = c.definitions.empty() ? 0 : 1;
    // The decoder is told how many values the page stores, which is fewer than the slots when some
    // are null. A required column has no definitions, so each slot holds a value.
    const auto present =
        c.definitions.empty()
            ? c.slots
            : static_cast<std::uint64_t>(std::count(c.definitions.begin(), c.definitions.end(), 1));
    ReadLimits limits;
    limits.text_bytes = c.text_limit;
    EXPECT_EQ(spread_plain_texts(c.section, present, c.definitions, max_definition, c.slots, column,
                                 limits),
              c.expected);
    EXPECT_EQ(std::string(column.bytes), c.bytes);
    EXPECT_EQ(std::vector<std::uint64_t>(column.ends.begin(), column.ends.end()), c.ends);
    EXPECT_EQ(column.invalid_utf8, c.invalid_utf8);
    if (c.expected == PlainTexts::Spread) {
      EXPECT_EQ(column.text_total, c.bytes.size());
      // The loop below indexes validity by slot, so a wrong length has to end the test here.
      ASSERT_EQ(column.validity.len(), c.slots);
      for (std::uint64_t slot = 0; slot < c.slots; ++slot) {
        EXPECT_EQ(is_present(column.validity, slot),
                  c.definitions.empty() || c.definitions[slot] == 1);
      }
    } else {
      // A refused or deferred page must not leave any slots behind, or a later path would append
      // after them.
      EXPECT_EQ(column.validity.len(), 0u);
    }
  }
}

// A dictionary page arrives as runs of one entry with a repeat count. Each run may also carry the
// result of an earlier UTF-8 check: true, false, or nullopt when the entry has not been checked.
TEST(DictionaryTextPages, RunsSpreadOverTheirSlotsAroundNulls) {
  struct Case {
    const char* what;
    std::vector<TextRun> runs;
    std::vector<std::uint16_t> definitions;
    std::string bytes;
    std::vector<std::uint64_t> ends;
    bool invalid_utf8;
  };
  // In the first case the five repeats of "ab" land in slots 0, 2, 3, 6 and 7, and "xyz" lands in
  // slot 8. The null slots between them use up no repeat and just copy the previous end, which
  // gives 2, 2, 4, 6, 6, 6, 8, 10, 13 after the leading 0.
  const Case cases[] = {
      // A run of five goes on past the nulls between its slots.
      {"a repeated entry around nulls, then an entry once",
       {{"ab", 5, true}, {"xyz", 1, true}},
       {1, 0, 1, 1, 0, 0, 1, 1, 1},
       "abababababxyz",
       {0, 2, 2, 4, 6, 6, 6, 8, 10, 13},
       false},
      {"an empty entry repeated between others",
       {{"q", 1, true}, {"", 3, true}, {"rs", 2, std::nullopt}},
       {1, 1, 1, 1, 1, 1},
       "qrsrs",
       {0, 1, 1, 1, 1, 3, 5},
       false},
      {"an entry not yet checked that is not UTF-8",
       {{"ok", 2, std::nullopt}, {"\xFF", 1, std::nullopt}},
       {1, 1, 0, 1},
       "okok\xFF",
       {0, 2, 4, 4, 5},
       true},
      {"an entry known not to be UTF-8",
       {{"\xC3\x28", 3, false}},
       {1, 1, 1},
       "\xC3\x28\xC3\x28\xC3\x28",
       {0, 2, 4, 6},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageValues values;
    values.texts = c.runs;
    // The count is the sum of the repeats and has to match the slots whose definition is 1; in the
    // first case that is 5 + 1 = 6 of nine slots.
    for (const TextRun& run : c.runs) values.count += run.repeat;
    DecodedColumn column;
    column.kind = DecodedColumn::Kind::Bytes;
    spread_page_values(values, c.definitions, 1, c.definitions.size(), column, ReadLimits{});
    EXPECT_EQ(std::string(column.bytes), c.bytes);
    EXPECT_EQ(std::vector<std::uint64_t>(column.ends.begin(), column.ends.end()), c.ends);
    EXPECT_EQ(column.invalid_utf8, c.invalid_utf8);
    // The total counts an entry once for each repeat, as the bytes are stored anew for each slot.
    EXPECT_EQ(column.text_total, c.bytes.size());
    ASSERT_EQ(column.validity.len(), c.definitions.size());
    for (std::size_t slot = 0; slot < c.definitions.size(); ++slot) {
      EXPECT_EQ(is_present(column.validity, slot), c.definitions[slot] == 1);
    }
  }
}

}  // namespace
}  // namespace quelt::parquet
