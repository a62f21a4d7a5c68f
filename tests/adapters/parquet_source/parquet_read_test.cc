// The Parquet entry points end to end: files of the engine's own writer
// read back equal, files written page by page show the value rules, the
// failure order, the scan's failure keys and row ranges.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "adapters/parquet_artifact/parquet_artifact.h"
#include "adapters/parquet_source/framing.h"
#include "adapters/parquet_source/page_file_builder.h"
#include "adapters/parquet_source/parquet_entry.h"

namespace quelt::parquet {
namespace {

using testing::ElementSpec;
using testing::leaf_element;
using testing::page_file;
using testing::plain_values;
using testing::required_chunk;
using testing::root_element;
using testing::TestChunk;
using testing::TestPage;
using testing::TestRowGroup;

// The physical type stays INT32, so int32_file can store numbers that 16 bits cannot hold. The
// width tests depend on this: 32'768 fits the stored value but not the declared type.
ElementSpec int16_leaf(std::string name) {
  // INT_16, which reads as Int(16, signed).
  ElementSpec leaf = leaf_element(std::move(name), 1, 0);
  leaf.converted = 16;
  return leaf;
}

// An INT32 column annotated as DATE, so each stored number is a count of days from 1970-01-01: 0
// is that day and -1 the day before it.
ElementSpec date_leaf(std::string name) {
  ElementSpec leaf = leaf_element(std::move(name), 1, 0);
  leaf.logical = testing::logical_member(6);
  return leaf;
}

// An INT64 column annotated as a timestamp in microseconds that is not adjusted to UTC. A stored
// 2'000'000 is therefore two seconds after 1970-01-01 00:00:00.
ElementSpec timestamp_leaf(std::string name) {
  ElementSpec leaf = leaf_element(std::move(name), 2, 0);
  leaf.logical = testing::logical_member(8, [](ThriftCompactWriter& writer) {
    writer.write_bool_field(1, false);
    // The unit is a union nested in field 2: its member 2, an empty struct, selects microseconds.
    // Both structs are closed here, the inner one first; an end left out would make the following
    // footer fields part of the annotation.
    writer.begin_struct_field(2);
    writer.begin_struct_field(2);
    writer.end_struct();
    writer.end_struct();
  });
  return leaf;
}

// With repetition 1 the column is optional, and its version 1 pages then have to begin with
// definition levels. Callers that pass 1 put definition_levels() in front of the texts; callers
// that keep 0 store the texts alone.
ElementSpec utf8_leaf(std::string name, std::int32_t repetition = 0) {
  ElementSpec leaf = leaf_element(std::move(name), 6, repetition);
  leaf.logical = testing::logical_member(1);
  return leaf;
}

// One required INT32 column of one row group.
std::string int32_file(const ElementSpec& leaf, const std::vector<std::int32_t>& values) {
  // One count serves as the footer's rows, the row group's rows, the chunk's values and the page's
  // values, so these files agree with themselves and a failure can only come from the values.
  const auto count = static_cast<std::int32_t>(values.size());
  return page_file({root_element(1), leaf}, count,
                   {TestRowGroup{count, {required_chunk(plain_values(values), count)}}});
}

// The INT64 counterpart of int32_file: plain_values takes its width from the element type, so each
// value is stored in 8 bytes here and in 4 there.
std::string int64_file(const ElementSpec& leaf, const std::vector<std::int64_t>& values) {
  const auto count = static_cast<std::int32_t>(values.size());
  return page_file({root_element(1), leaf}, count,
                   {TestRowGroup{count, {required_chunk(plain_values(values), count)}}});
}

// Row groups of one required INT32 date column, one row group per list.
std::string date_groups(const std::vector<std::vector<std::int32_t>>& groups) {
  std::vector<TestRowGroup> row_groups;
  std::int64_t rows = 0;
  for (const auto& values : groups) {
    const auto count = static_cast<std::int32_t>(values.size());
    row_groups.push_back(TestRowGroup{count, {required_chunk(plain_values(values), count)}});
    // The footer's total is the sum over the groups, as a file whose total differs from its groups
    // is invalid. Lists of 1, 2 and 1 values give 4 rows.
    rows += count;
  }
  return page_file({root_element(1), date_leaf("d")}, rows, row_groups);
}

// Null means either that the error is another alternative or that it is an Invalid without a field
// value, so a test that has to tell these apart checks the alternative itself. The pointer leads
// into `error` and is good only as long as that object lives.
const parquet_error::FieldValueInvalid* value_error(const ParquetReadError& error) {
  const auto* invalid = std::get_if<parquet_read_error::Invalid>(&error);
  return invalid && invalid->field_value ? &*invalid->field_value : nullptr;
}

TEST(ParquetRead, EngineWriterFilesReadBackEqual) {
  RowTable table;
  table.columns = {{"s", ColumnType::Str},
                   {"i", ColumnType::Int},
                   {"f", ColumnType::Float},
                   {"d", ColumnType::Date},
                   {"t", ColumnType::DateTime}};
  // Three row groups, every kind with missing values.
  for (std::int64_t row = 0; row < 2'500; ++row) {
    // The gap falls on the same rows in all five columns: 3, 10, 17 and so on.
    const bool gap = row % 7 == 3;
    // The values are picked to survive an exact comparison. Quarters have exact binary forms,
    // February 28 exists in each year from 1900 to 2099, and seconds stay within 0 to 59. The
    // integers start at -5 and pass the 32-bit range from row 2'148 on, so a column cut to 32 bits
    // would show.
    table.rows.push_back(
        {gap ? OwnedCell{Missing{}} : OwnedCell{std::string("v") + std::to_string(row)},
         gap ? OwnedCell{Missing{}} : OwnedCell{row * 1'000'003 - 5},
         gap ? OwnedCell{Missing{}} : OwnedCell{row / 4.0},
         gap ? OwnedCell{Missing{}}
             : OwnedCell{CalendarDate{static_cast<std::uint16_t>(1900 + row % 200), 2, 28}},
         gap ? OwnedCell{Missing{}}
             : OwnedCell{DateTime{CalendarDate{2024, 1, 31}, 23, 59,
                                  static_cast<std::uint8_t>(row % 60)}}});
  }
  // All five columns in table order, so that column k of the table read back is compared with
  // column k of the source.
  const std::vector<std::uint64_t> selection{0, 1, 2, 3, 4};
  const auto bytes = write_parquet_rows(table, selection);
  ASSERT_TRUE(bytes.has_value());
  const auto read = read_parquet_table(*bytes);
  ASSERT_TRUE(read.has_value()) << read.error().index();
  // The row count is asserted before the loop, since the loop dereferences each cell result
  // without looking at it first.
  ASSERT_EQ(read->rows(), table.rows.size());
  for (std::uint64_t row = 0; row < table.rows.size(); ++row) {
    for (std::uint64_t column = 0; column < 5; ++column) {
      EXPECT_EQ(*read_table_cell(*read, row, column), borrow_cell(table.rows[row][column]))
          << row << " " << column;
    }
  }
}

TEST(ParquetRead, Int32ColumnsWidenAndKeepTheirWidth) {
  const auto plain = read_parquet_table(int32_file(leaf_element("n", 1, 0), {-5, 2'147'483'647}));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->fields()[0].kind, ColumnKind::Int);
  EXPECT_EQ(*read_table_cell(*plain, 1, 0), CellRef{std::int64_t{2'147'483'647}});

  // Both ends of the signed 16-bit range are accepted; the next case goes one past the upper end,
  // to 32'768.
  const auto narrow = read_parquet_table(int32_file(int16_leaf("n"), {-32'768, 32'767}));
  ASSERT_TRUE(narrow.has_value()) << narrow.error().index();
  const auto wide = read_parquet_table(int32_file(int16_leaf("n"), {1, 32'768}));
  ASSERT_FALSE(wide.has_value());
  EXPECT_TRUE(std::holds_alternative<parquet_read_error::Invalid>(wide.error()));
  // A width violation is invalid without naming a field, record or value, unlike the dates and
  // timestamps out of range in the tests below.
  EXPECT_EQ(value_error(wide.error()), nullptr);
}

// A page header may carry fields the format does not define, of any compact
// type; they are read in their canonical forms and change nothing read.
TEST(ParquetRead, PageHeadersWithUndefinedFieldsReadAsWithout) {
  const std::vector<std::int32_t> values = {7, -3, 11};
  // Builds the same three-row file each time, differing only in the bytes put at the end of the
  // page header, just before the header struct is closed. Any difference in the outcome then comes
  // from those bytes.
  const auto file_with = [&](std::string extra_fields) {
    TestChunk chunk = required_chunk(plain_values(values), 3);
    chunk.pages[0].extra_fields = std::move(extra_fields);
    return page_file({root_element(1), leaf_element("n", 1, 0)}, 3, {TestRowGroup{3, {chunk}}});
  };
  const auto plain = read_parquet_table(file_with(""));
  ASSERT_TRUE(plain.has_value());
  // Long field headers (type, then the zigzag id 40, 41 or 42).
  const std::string set_of_booleans("\x0A\x50\x31\x01\x02\x01", 6);
  const std::string map_to_bytes("\x0B\x52\x01\x88\x01k\x02\xFF\xFE", 9);
  // The two header bytes are followed directly by the 16 bytes of the value: a uuid has a fixed
  // length, so no count is stored.
  const std::string uuid = std::string("\x0D\x54", 2) + std::string(16, '\x07');
  const struct {
    const char* name;
    std::string extra;
  } cases[] = {
      {"a set of booleans", set_of_booleans},
      {"a map whose value is no UTF-8", map_to_bytes},
      {"a uuid", uuid},
      {"all three", set_of_booleans + map_to_bytes + uuid},
  };
  // The last case puts the three fields one after the other. A reader that skipped one byte too
  // many or too few in a field would misread the next field or the end of the header.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_parquet_table(file_with(c.extra));
    ASSERT_TRUE(read.has_value()) << read.error().index();
    ASSERT_EQ(read->fields(), plain->fields());
    ASSERT_EQ(read->rows(), plain->rows());
    for (std::uint64_t row = 0; row < plain->rows(); ++row) {
      EXPECT_EQ(*read_table_cell(*read, row, 0), *read_table_cell(*plain, row, 0));
    }
  }
}

TEST(ParquetRead, DatesAndTimestampsOutsideTheirRulesNameTheirRow) {
  // These are the two ends of the accepted range, 0001-01-01 and 9999-12-31. Both are decoded, and
  // the first is compared.
  const auto first_day = read_parquet_table(date_groups({{-719'162, 2'932'896}}));
  ASSERT_TRUE(first_day.has_value());
  EXPECT_EQ(*read_table_cell(*first_day, 0, 0), (CellRef{CalendarDate{1, 1, 1}}));

  // One day before the first accepted date. It is the second value of the file and is reported as
  // record 2, so records count from one; the reported value is the stored day number.
  const auto before = read_parquet_table(date_groups({{0, -719'163}}));
  ASSERT_FALSE(before.has_value());
  ASSERT_NE(value_error(before.error()), nullptr);
  EXPECT_EQ(value_error(before.error())->field, "d");
  EXPECT_EQ(value_error(before.error())->record, 2u);
  EXPECT_EQ(value_error(before.error())->value, -719'163);

  // Minus one million microseconds is one second before 1970 begins, which has to come out as
  // 23:59:59 of the previous day.
  const auto whole = read_parquet_table(int64_file(timestamp_leaf("t"), {2'000'000, -1'000'000}));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(*read_table_cell(*whole, 1, 0),
            (CellRef{DateTime{CalendarDate{1969, 12, 31}, 23, 59, 59}}));
  // 1'500'000 microseconds is one and a half seconds. The part below a second makes the value
  // invalid; it is neither rounded nor cut off, and the error carries the stored number.
  const auto fraction = read_parquet_table(int64_file(timestamp_leaf("t"), {1'500'000}));
  ASSERT_FALSE(fraction.has_value());
  ASSERT_NE(value_error(fraction.error()), nullptr);
  EXPECT_EQ(value_error(fraction.error())->value, 1'500'000);
}

TEST(ParquetRead, FailuresComeInTheDriversOrder) {
  // Row groups of 5 and 5 rows under a footer of 11: invalid once decoded.
  const std::string five = plain_values(std::vector<std::int64_t>(5, 1));
  const auto disagree = read_parquet_table(page_file(
      {root_element(1), leaf_element("a", 2, 0)}, 11,
      {TestRowGroup{5, {required_chunk(five, 5)}}, TestRowGroup{5, {required_chunk(five, 5)}}}));
  ASSERT_FALSE(disagree.has_value());
  EXPECT_TRUE(std::holds_alternative<parquet_read_error::Invalid>(disagree.error()));

  // A FLOAT column is refused from the footer's declaration, before any
  // page is inflated: neither the short page of another column nor a page
  // of undecodable compressed bytes is reached.
  const std::string floats = plain_values(std::vector<std::int32_t>(2, 0));
  // The page claims two values in 64 bytes under a codec that has to decompress them first, so an
  // attempt to inflate it would end in a failure other than the refusal expected below.
  TestChunk garbage = required_chunk(std::string(64, '\x5a'), 2);
  garbage.codec = 4;  // Brotli
  // With this declared size the file still ends in the refusal of the FLOAT column, whereas the
  // 300'000'000 used further down ends in a limit failure.
  garbage.pages.front().uncompressed_size = 100'000'000;
  // The first alternative is 12 bytes for two INT64 values, which need 16. Either column stands
  // after the FLOAT one, and both give the same refusal.
  for (const TestChunk& other : {required_chunk(five.substr(0, 12), 2), garbage}) {
    const auto refused = read_parquet_table(
        page_file({root_element(2), leaf_element("x", 4, 0), leaf_element("a", 2, 0)}, 2,
                  {TestRowGroup{2, {required_chunk(floats, 2), other}}}));
    ASSERT_FALSE(refused.has_value());
    const auto* refusal = std::get_if<parquet_read_error::Refused>(&refused.error());
    ASSERT_NE(refusal, nullptr);
    EXPECT_TRUE(std::holds_alternative<parquet_error::FieldTypeUnsupported>(refusal->kind));
  }

  // Pages of a small file that declare more than its size vouches for are
  // refused as they are framed, before any is inflated.
  TestChunk inflating = required_chunk(std::string(64, '\x5a'), 5);
  inflating.codec = 4;
  inflating.pages.front().uncompressed_size = 300'000'000;
  const auto expanded = read_parquet_table(
      page_file({root_element(1), leaf_element("a", 2, 0)}, 5, {TestRowGroup{5, {inflating}}}));
  ASSERT_FALSE(expanded.has_value());
  const auto* limit = std::get_if<parquet_read_error::Limit>(&expanded.error());
  ASSERT_NE(limit, nullptr);
  // The 64 stored bytes earn no allowance above the floor, so the floor is the limit reported,
  // together with the size the page header declared.
  EXPECT_EQ(limit->limit, (LimitExceeded{"expanded_bytes", kExpandedBytesFloor, 300'000'000}));

  // An LZO page is an unavailable codec, and the schema is still described.
  TestChunk lzo = required_chunk(five, 5);
  // Only the codec code changes; the body is still plain values, which does not matter because the
  // code alone decides the outcome.
  lzo.codec = 3;
  const std::string lzo_file =
      page_file({root_element(1), leaf_element("a", 2, 0)}, 5, {TestRowGroup{5, {lzo}}});
  const auto unavailable = read_parquet_table(lzo_file);
  ASSERT_FALSE(unavailable.has_value());
  ASSERT_TRUE(std::holds_alternative<parquet_read_error::CodecUnavailable>(unavailable.error()));
  EXPECT_EQ(std::get<parquet_read_error::CodecUnavailable>(unavailable.error()).code, 3);
  // Describing the schema succeeds on the very bytes whose table read has just failed on the
  // codec.
  EXPECT_TRUE(describe_parquet_source_schema(lzo_file).has_value());

  // Two chunks over the same bytes: each reads alone, together they
  // overlap.
  TestChunk alias = required_chunk(five, 5);
  // The builder writes no pages for this chunk and copies the placement of chunk 0, so both
  // columns point at offset 4 with the same size. The pages held in `alias` go unused; its codec
  // and value count still enter the footer.
  alias.same_bytes_as = 0;
  EXPECT_FALSE(read_parquet_table(
                   page_file({root_element(2), leaf_element("a", 2, 0), leaf_element("b", 2, 0)}, 5,
                             {TestRowGroup{5, {required_chunk(five, 5), alias}}}))
                   .has_value());

  // A chunk whose data pages hold one value fewer than it says.
  TestChunk short_chunk = required_chunk(five, 5);
  // required_chunk has set both counts to 5. Only the chunk's metadata is raised to 6, while its
  // page and the row group stay at 5.
  short_chunk.num_values = 6;
  EXPECT_FALSE(read_parquet_table(page_file({root_element(1), leaf_element("a", 2, 0)}, 5,
                                            {TestRowGroup{5, {short_chunk}}}))
                   .has_value());
}

TEST(ParquetRead, APageThatFailsOnlyItsDecodeYieldsToEveryLaterCheck) {
  // Five INT64 values whose byte-stream-split page holds one: the page
  // checks pass it, its decode does not.
  const std::string five = plain_values(std::vector<std::int64_t>(5, 1));
  // Encoding 9 is byte-stream split, where five INT64 values take 40 bytes; the page holds 8 and
  // still declares five.
  const TestChunk split = required_chunk(five.substr(0, 8), 5, 9);
  const TestChunk whole = required_chunk(five, 5);
  TestChunk lzo = whole;
  lzo.codec = 3;
  // Passing "a" as the second name gives both columns the same name, which is how the cases below
  // obtain a refused field.
  const auto two_columns = [](const TestChunk& a, const TestChunk& b, const char* b_name) {
    return page_file({root_element(2), leaf_element("a", 2, 0), leaf_element(b_name, 2, 0)}, 5,
                     {TestRowGroup{5, {a, b}}});
  };
  // Reduces a result to a short word so that the cases can be compared as text. A codec failure
  // keeps its code, which shows that the LZO page was the one reported.
  const auto outcome = [](const std::expected<ColumnTable, ParquetReadError>& read) {
    if (read) return std::string("read");
    if (const auto* codec = std::get_if<parquet_read_error::CodecUnavailable>(&read.error())) {
      return "codec " + std::to_string(codec->code);
    }
    if (std::holds_alternative<parquet_read_error::Refused>(read.error())) {
      return std::string("refused");
    }
    const bool invalid = std::holds_alternative<parquet_read_error::Invalid>(read.error());
    return std::string(invalid ? "invalid" : "other");
  };
  struct Case {
    const char* what;
    std::string file;
    const char* expected;
  };
  // Read together the cases fix an order: codec check of any page, then decoding, then the refusal
  // of a repeated name. `split` stands first in the second case and yet the codec of the later
  // column wins; in the third, the broken page hides the repeated name.
  const Case cases[] = {
      {"the decode's failure", two_columns(split, whole, "b"), "invalid"},
      {"a later page's check comes first", two_columns(split, lzo, "b"), "codec 3"},
      {"a broken page comes before a refused field", two_columns(split, whole, "a"), "invalid"},
      {"the refused field of a file whose pages decode", two_columns(whole, whole, "a"), "refused"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(read_parquet_table(c.file)), c.expected) << c.what;
    // A scan checks every page before it decodes any: the same failure.
    bool delivered = false;
    const auto scan = scan_parquet_partitions(
        c.file, false, 2, [&](const ColumnTable&, std::uint64_t) { delivered = true; });
    // A scan returns another success type than a table read, so its error is wrapped again to go
    // through the same outcome function.
    EXPECT_EQ(scan ? std::string("read") : outcome(std::unexpected(scan.error())), c.expected)
        << c.what;
    EXPECT_FALSE(delivered) << c.what;
  }
}

TEST(ParquetRead, TextPastTheLimitIsAnOffsetFailureWhereverItIsStored) {
  // The texts hold 5 + 5 + 1 = 11 bytes. A limit of 11 reads and one of 10 fails, so the limit is
  // inclusive and leaves out the 4-byte length stored before each text.
  const std::vector<std::string> values{"abcde", "fghij", "k"};
  const auto count = static_cast<std::int32_t>(values.size());
  const std::string file =
      page_file({root_element(1), utf8_leaf("s")}, count,
                {TestRowGroup{count, {required_chunk(testing::plain_texts(values), count)}}});
  ReadLimits limits;
  limits.text_bytes = 11;
  EXPECT_TRUE(read_parquet_table(file, limits).has_value());
  limits.text_bytes = 10;
  const auto over = read_parquet_table(file, limits);
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(std::holds_alternative<parquet_read_error::OffsetOverflow>(over.error()));

  // Not UTF-8 after the limit is still invalid rather than too long.
  const std::vector<std::string> bad{"abcde", "fghij", "\xff"};
  const std::string bad_file =
      page_file({root_element(1), utf8_leaf("s")}, count,
                {TestRowGroup{count, {required_chunk(testing::plain_texts(bad), count)}}});
  // The limit is still 10, and the bad byte is the eleventh. Reporting it as invalid requires that
  // the texts are judged to the end even after the limit has been passed.
  const auto invalid = read_parquet_table(bad_file, limits);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(std::holds_alternative<parquet_read_error::Invalid>(invalid.error()));
}

// Plain texts of an optional column over two pages of one chunk: each
// slot keeps its value or its missing cell, and UTF-8 is judged per value,
// so a sequence cut between two values is invalid although the bytes side
// by side would read as UTF-8.
TEST(ParquetRead, PlainTextPagesKeepEachSlotAndJudgeUtf8PerValue) {
  // Each inner list is one page, and the chunk's value count grows with the pages, serving also as
  // the row count.
  const auto nullable_pages = [](const std::vector<std::vector<std::optional<std::string>>>& pages) {
    TestChunk chunk{{}, 0, 0, std::nullopt};
    for (const auto& slots : pages) {
      std::vector<bool> present;
      std::vector<std::string> values;
      for (const auto& slot : slots) {
        present.push_back(slot.has_value());
        if (slot) values.push_back(*slot);
      }
      TestPage page;
      // The count covers slots, missing ones included, while the body stores only the texts
      // present. The first page below has slots present, missing, present: its levels are the
      // length 2, the run header 3 and the bits 5, followed by two texts.
      page.num_values = static_cast<std::int32_t>(slots.size());
      page.body = testing::definition_levels(present) + testing::plain_texts(values);
      chunk.pages.push_back(page);
      chunk.num_values += page.num_values;
    }
    return page_file({root_element(1), utf8_leaf("s", 1)}, chunk.num_values,
                     {TestRowGroup{chunk.num_values, {chunk}}});
  };
  // The second page starts and ends with a missing slot and holds an empty text, which has to stay
  // distinct from a missing one. Its slots continue the first page's rows, so its first slot is
  // row 3.
  const auto table = read_parquet_table(nullable_pages(
      {{std::string("ab"), std::nullopt, std::string("caf\xC3\xA9")},
       {std::nullopt, std::string(""), std::string(40, 'x'), std::nullopt}}));
  ASSERT_TRUE(table.has_value()) << table.error().index();
  const std::vector<std::optional<std::string>> expected = {
      "ab", std::nullopt, "caf\xC3\xA9", std::nullopt, "", std::string(40, 'x'), std::nullopt};
  ASSERT_EQ(table->rows(), expected.size());
  for (std::uint64_t row = 0; row < expected.size(); ++row) {
    SCOPED_TRACE(row);
    const CellRef cell = *read_table_cell(*table, row, 0);
    if (expected[row]) {
      EXPECT_EQ(cell, CellRef{std::string_view(*expected[row])});
    } else {
      EXPECT_EQ(cell, CellRef{Missing{}});
    }
  }
  // The two bytes of one character are split: the first text ends in a lead byte and the second is
  // a lone continuation byte, so neither is valid alone.
  const auto cut = read_parquet_table(
      nullable_pages({{std::string("caf\xC3"), std::string("\xA9"), std::nullopt}}));
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(std::holds_alternative<parquet_read_error::Invalid>(cut.error()));
}

TEST(ParquetRead, DictionaryRunsRepeatOneEntryCheaply) {
  // Ten million slots of one dictionary entry in one page: one run.
  constexpr std::int32_t kRows = 10'000'000;
  TestPage dictionary;
  // The dictionary page goes first in the chunk, as the indices of the data page refer to its
  // entries.
  dictionary.type = 2;
  dictionary.num_values = 1;
  dictionary.body = testing::plain_texts({"abc"});
  TestPage data;
  data.num_values = kRows;
  data.encoding = 8;
  // Bit width 1, then one repeated run of kRows zeros.
  data.body = std::string(1, '\x01');
  // Writes the run header as a varint, seven bits at a time from the low end, with the high bit
  // set on each byte but the last. The low bit of the header is 0 for a repeated run, hence the
  // shift. For ten million slots the number is 20'000'000, stored as 80 DA C4 09.
  for (std::uint64_t header = std::uint64_t{kRows} << 1;; header >>= 7) {
    data.body += static_cast<char>((header & 0x7F) | (header >= 0x80 ? 0x80 : 0));
    if (header < 0x80) break;
  }
  // The repeated index, 0, takes one byte at bit width 1. The whole data page is thus six bytes
  // for ten million rows.
  data.body += '\0';
  const std::string file =
      page_file({root_element(1), utf8_leaf("s")}, kRows,
                {TestRowGroup{kRows, {TestChunk{{dictionary, data}, 0, kRows, std::nullopt}}}});
  ReadLimits limits;
  // Each slot stands for three bytes of text, 30'000'000 in all, so the limit is passed at the
  // 334th slot. Text counts once per slot here, not once per dictionary entry.
  limits.text_bytes = 1'000;
  const auto over = read_parquet_table(file, limits);
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(std::holds_alternative<parquet_read_error::OffsetOverflow>(over.error()));
}

TEST(ParquetRead, ScansKeepTheSmallestFailureKeyAndDeliverOnlyEarlierPartitions) {
  // Five partitions of one row group each; the second and fourth break a
  // value rule at rows 2 and 1.
  const std::string file = date_groups({{1}, {2, -719'163}, {3}, {-719'163}, {5}});
  std::vector<std::uint64_t> delivered;
  const auto scan = scan_parquet_partitions(
      file, false, 1, [&](const ColumnTable&, std::uint64_t first) { delivered.push_back(first); });
  ASSERT_FALSE(scan.has_value());
  EXPECT_EQ(delivered, (std::vector<std::uint64_t>{0}));
  // One row precedes the second partition and its bad date is its second row, giving record 1 + 2
  // = 3. The fourth partition's failure would have been record 5.
  ASSERT_NE(value_error(scan.error()), nullptr);
  // Equal keys (stage and column): the earlier partition's failure stays,
  // its row counted in the whole file.
  EXPECT_EQ(value_error(scan.error())->record, 3u);

  // A width violation (arrays, stage 15) in the second partition sorts after
  // a date outside its range (value check, stage 14) in the fourth.
  std::vector<TestRowGroup> groups;
  // Each pair is one row: a number for the 16-bit column and a day for the date column. 40'000
  // breaks the width in the second row, and the day in the fourth is one before the first accepted
  // date.
  const std::vector<std::pair<std::int32_t, std::int32_t>> rows{
      {1, 1}, {40'000, 2}, {3, 3}, {4, -719'163}, {5, 5}};
  for (const auto& [number, day] : rows) {
    groups.push_back(
        TestRowGroup{1,
                     {required_chunk(plain_values(std::vector<std::int32_t>{number}), 1),
                      required_chunk(plain_values(std::vector<std::int32_t>{day}), 1)}});
  }
  delivered.clear();
  const auto staged = scan_parquet_partitions(
      page_file({root_element(2), int16_leaf("n"), date_leaf("d")}, 5, groups), false, 1,
      [&](const ColumnTable&, std::uint64_t first) { delivered.push_back(first); });
  ASSERT_FALSE(staged.has_value());
  // The third partition has no fault of its own, yet it is not delivered: delivery stops before
  // the second, although the failure reported belongs to the fourth.
  EXPECT_EQ(delivered, (std::vector<std::uint64_t>{0}));
  ASSERT_NE(value_error(staged.error()), nullptr);
  EXPECT_EQ(value_error(staged.error())->field, "d");
  EXPECT_EQ(value_error(staged.error())->record, 4u);

  const std::string good = date_groups({{1, 2}, {3, 4, 5}, {6}});
  delivered.clear();
  // The groups hold 2, 3 and 1 rows, so the partitions begin at rows 0, 2 and 5.
  const auto opened = scan_parquet_partitions(
      good, false, 2, [&](const ColumnTable&, std::uint64_t first) { delivered.push_back(first); });
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(delivered, (std::vector<std::uint64_t>{0, 2, 5}));
  // The range is half open, rows 1 to 3, and crosses a row group boundary: the last row of the
  // first group and the first two of the second. Row k of the result is row 1 + k of the whole
  // file.
  const auto range = decode_parquet_partition(**opened, good, 1, 4);
  ASSERT_TRUE(range.has_value());
  ASSERT_EQ(range->rows(), 3u);
  EXPECT_EQ(*read_table_cell(*range, 0, 0), *read_table_cell(*read_parquet_table(good), 1, 0));
  EXPECT_EQ(*read_table_cell(*range, 2, 0), *read_table_cell(*read_parquet_table(good), 3, 0));
}

TEST(ParquetRead, TheLongOdmLayoutCarriesCanonicalNames) {
  static const char* const kNames[] = {"studyoid",
                                       "metadataversionoid",
                                       "subjectkey",
                                       "studyeventoid",
                                       "studyeventrepeatkey",
                                       "formoid",
                                       "formrepeatkey",
                                       "itemgroupoid",
                                       "itemgrouprepeatkey",
                                       "itemoid",
                                       "value",
                                       "AETERM"};
  // The root comes first, so the name at index i of kNames is the leaf at schema[i + 1]; the
  // replacement of schema[11] further down counts on this.
  std::vector<ElementSpec> schema{root_element(12)};
  TestRowGroup group{2, {}};
  for (const char* name : kNames) {
    schema.push_back(utf8_leaf(name, 1));
    TestPage page;
    page.num_values = 2;
    // In each column the first row holds the column's own lower-case name and the second is
    // missing, so a value delivered under the wrong column would be noticed.
    page.body = testing::definition_levels({true, false}) + testing::plain_texts({name});
    group.chunks.push_back(TestChunk{{page}, 0, 2, std::nullopt});
  }
  const auto table = read_parquet_flat_odm_table(page_file(schema, 2, {group}));
  ASSERT_TRUE(table.has_value()) << table.error().index();
  // Twelve columns go in and eleven come out: AETERM is not part of the layout and is left out
  // without an error.
  ASSERT_EQ(table->fields().size(), 11u);
  EXPECT_EQ(table->fields()[0].name, "StudyOID");
  EXPECT_EQ(table->fields()[10].name, "Value");
  EXPECT_EQ(*read_table_cell(*table, 0, 10), CellRef{std::string_view("value")});
  EXPECT_EQ(*read_table_cell(*table, 1, 10), CellRef{Missing{}});

  // Index 11 is the "value" column, now declared as an optional INT64. The pages still hold text,
  // but the error expected is the layout's, with at least one fault listed.
  schema[11] = leaf_element("value", 2, 1);
  const auto wrong_kind = read_parquet_flat_odm_table(page_file(schema, 2, {group}));
  ASSERT_FALSE(wrong_kind.has_value());
  ASSERT_TRUE(std::holds_alternative<parquet_read_error::OdmLayout>(wrong_kind.error()));
  EXPECT_FALSE(std::get<parquet_read_error::OdmLayout>(wrong_kind.error()).faults.empty());
}

}  // namespace
}  // namespace quelt::parquet
