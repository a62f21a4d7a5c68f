/*
 * Tests decode_file_metadata on footers built in memory, without a surrounding file. The helpers
 * at the top turn a leaf description into a logical type, and decode_one_leaf wraps a single leaf
 * in a schema and decodes it. The tests then go through the agreement of physical, logical and
 * converted types, decimal limits, the schema tree, required footer fields and column statistics.
 * Many cases sit in pairs on both sides of a limit, so that a rejection can be traced to one
 * changed value.
 */
#include "adapters/parquet_source/footer.h"

#include <gtest/gtest.h>

#include <string>

#include "adapters/parquet_source/footer_builder.h"
#include "adapters/parquet_source/type_name.h"

namespace quelt::parquet {
namespace {

using testing::ElementSpec;
using testing::footer_bytes;
using testing::footer_spec;
using testing::FooterSpec;
using testing::leaf_element;
using testing::logical_member;
using testing::root_element;

// Physical codes of the format.
constexpr std::int32_t kInt32 = 1;
constexpr std::int32_t kInt64 = 2;
constexpr std::int32_t kInt96 = 3;
constexpr std::int32_t kByteArray = 6;
constexpr std::int32_t kFixed = 7;
// Converted codes of the format (the reader's ConvertedType minus one).
constexpr std::int32_t kUtf8Code = 0;
constexpr std::int32_t kEnumCode = 4;
constexpr std::int32_t kDecimalCode = 5;
// The highest converted code of the format, which is why 22 serves below as the first invalid one.
constexpr std::int32_t kIntervalCode = 21;

// Takes the element by value and returns the changed copy, so one base leaf can serve many cases
// without one affecting another.
ElementSpec with(ElementSpec element, std::function<void(ElementSpec&)> change) {
  change(element);
  return element;
}

// Writes the width and the sign without checking them, so that callers can also ask for widths the
// format lacks, such as 12.
std::function<void(ThriftCompactWriter&)> integer_type(std::int8_t bits, bool is_signed) {
  // The decoder takes any integer kind that fits a signed byte; the wire
  // type is the structure check's concern.
  return logical_member(10, [=](ThriftCompactWriter& writer) {
    writer.write_i16_field(1, bits);
    writer.write_bool_field(2, is_signed);
  });
}

// Member 7 is Time and member 8 Timestamp; units 1, 2 and 3 are milliseconds, microseconds and
// nanoseconds. The unit is itself a union, so an empty struct for the unit sits inside field 2.
std::function<void(ThriftCompactWriter&)> time_type(std::int16_t member, std::int16_t unit,
                                                    bool utc) {
  return logical_member(member, [=](ThriftCompactWriter& writer) {
    writer.write_bool_field(1, utc);
    writer.begin_struct_field(2);
    writer.begin_struct_field(unit);
    writer.end_struct();
    writer.end_struct();
  });
}

// Takes the scale first, in field order, while the case names put the precision first:
// decimal_type(2, 9) is Decimal(9, 2).
std::function<void(ThriftCompactWriter&)> decimal_type(std::int32_t scale, std::int32_t precision) {
  return logical_member(5, [=](ThriftCompactWriter& writer) {
    writer.write_i32_field(1, scale);
    writer.write_i32_field(2, precision);
  });
}

// The footer has no rows and no row groups, so the verdict depends on the leaf alone.
FooterResult<FileMetadata> decode_one_leaf(const ElementSpec& leaf) {
  return decode_file_metadata(footer_bytes(footer_spec({root_element(1), leaf}, 0)));
}

TEST(ParquetFooter, TypeAgreementOfLeaves) {
  struct Case {
    const char* what;
    ElementSpec leaf;
    // Unset means that decoding must fail. ConvertedType::None is different: the leaf decodes but
    // has no converted type, as with nanosecond timestamps, for which the format has no converted
    // code.
    std::optional<ConvertedType> converted;
  };
  const ElementSpec bytes = leaf_element("a", kByteArray);
  const ElementSpec string_leaf =
      with(bytes, [](ElementSpec& e) { e.logical = logical_member(1); });
  const ElementSpec fixed16 =
      with(leaf_element("a", kFixed), [](ElementSpec& e) { e.type_length = 16; });
  // A logical type must suit the physical one: Time in milliseconds belongs to INT32 and in
  // microseconds to INT64, so only the latter passes on an INT64 leaf. Where the converted code is
  // absent, it is derived from the logical type; where both are present, they must agree, so
  // String with ENUM fails.
  const Case cases[] = {
      {"String with UTF8", with(string_leaf, [](ElementSpec& e) { e.converted = kUtf8Code; }),
       ConvertedType::Utf8},
      {"String with ENUM", with(string_leaf, [](ElementSpec& e) { e.converted = kEnumCode; }),
       std::nullopt},
      {"String alone derives UTF8", string_leaf, ConvertedType::Utf8},
      {"INT32 Integer(16, signed) derives INT_16",
       with(leaf_element("a", kInt32), [](ElementSpec& e) { e.logical = integer_type(16, true); }),
       ConvertedType::Int16},
      {"INT32 Integer(12, signed)",
       with(leaf_element("a", kInt32), [](ElementSpec& e) { e.logical = integer_type(12, true); }),
       std::nullopt},
      {"INT32 Integer(64, signed)",
       with(leaf_element("a", kInt32), [](ElementSpec& e) { e.logical = integer_type(64, true); }),
       std::nullopt},
      {"INT64 Time(MILLIS)",
       with(leaf_element("a", kInt64), [](ElementSpec& e) { e.logical = time_type(7, 1, false); }),
       std::nullopt},
      {"INT64 Time(MICROS)",
       with(leaf_element("a", kInt64), [](ElementSpec& e) { e.logical = time_type(7, 2, false); }),
       ConvertedType::TimeMicros},
      {"INT64 Timestamp(NANOS) derives none",
       with(leaf_element("a", kInt64), [](ElementSpec& e) { e.logical = time_type(8, 3, true); }),
       ConvertedType::None},
      {"INT32 Timestamp",
       with(leaf_element("a", kInt32), [](ElementSpec& e) { e.logical = time_type(8, 2, false); }),
       std::nullopt},
      {"FLBA(16) DECIMAL(38, 2)",
       with(fixed16,
            [](ElementSpec& e) {
              // Sixteen bytes hold signed values up to about 1.7e38. Every number of 38 digits
              // fits, but not every one of 39, so the next case fails.
              e.converted = kDecimalCode;
              e.precision = 38;
              e.scale = 2;
            }),
       ConvertedType::Decimal},
      {"FLBA(16) DECIMAL(39, 2)",
       with(fixed16,
            [](ElementSpec& e) {
              e.converted = kDecimalCode;
              e.precision = 39;
              e.scale = 2;
            }),
       std::nullopt},
      {"DECIMAL scale above precision",
       with(fixed16,
            [](ElementSpec& e) {
              // Precision 3 is well within 16 bytes, so only the scale of 4 can cause the
              // rejection.
              e.converted = kDecimalCode;
              e.precision = 3;
              e.scale = 4;
            }),
       std::nullopt},
      {"INT32 Decimal(9, 2) agreeing with the element",
       with(leaf_element("a", kInt32),
            [](ElementSpec& e) {
              // The element repeats the precision and scale of its logical type with the same
              // values. No converted code is set, so Decimal in the result is derived.
              e.logical = decimal_type(2, 9);
              e.precision = 9;
              e.scale = 2;
            }),
       ConvertedType::Decimal},
      {"INT32 Decimal(10, 2)",
       with(leaf_element("a", kInt32),
            [](ElementSpec& e) {
              // INT32 ends at 2,147,483,647, which has ten digits, but 9,999,999,999 does not fit.
              // Nine digits is therefore the limit.
              e.logical = decimal_type(2, 10);
              e.precision = 10;
              e.scale = 2;
            }),
       std::nullopt},
      {"INTERVAL of 12 bytes",
       with(leaf_element("a", kFixed),
            [](ElementSpec& e) {
              e.type_length = 12;
              e.converted = kIntervalCode;
            }),
       ConvertedType::Interval},
      {"INTERVAL of 16 bytes", with(fixed16, [](ElementSpec& e) { e.converted = kIntervalCode; }),
       std::nullopt},
      {"FLBA without a length", leaf_element("a", kFixed), std::nullopt},
      {"a converted code above 21", with(bytes, [](ElementSpec& e) { e.converted = 22; }),
       std::nullopt},
      {"UTF8 on INT96",
       with(leaf_element("a", kInt96), [](ElementSpec& e) { e.converted = kUtf8Code; }),
       std::nullopt},
      {"a physical code of 8", leaf_element("a", 8), std::nullopt},
      {"a leaf without repetition", with(bytes, [](ElementSpec& e) { e.repetition.reset(); }),
       std::nullopt},
      {"a logical union of two members",
       with(bytes,
            [](ElementSpec& e) {
              // Writes two members into one union. Each is a well-formed empty struct, so the
              // fault is having more than one.
              e.logical = [](ThriftCompactWriter& w) {
                logical_member(1)(w);
                logical_member(4)(w);
              };
            }),
       std::nullopt},
      {"logical member 9", with(bytes, [](ElementSpec& e) { e.logical = logical_member(9); }),
       std::nullopt},
      {"an element without a name", with(bytes, [](ElementSpec& e) { e.omit_name = true; }),
       std::nullopt},
      {"a name that is not UTF-8", with(bytes, [](ElementSpec& e) { e.name = "\xFF"; }),
       std::nullopt},
  };
  for (const Case& c : cases) {
    const FooterResult<FileMetadata> metadata = decode_one_leaf(c.leaf);
    if (!c.converted) {
      EXPECT_FALSE(metadata.has_value()) << c.what;
      // A rejected result holds no metadata, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(metadata.has_value()) << c.what;
    // Guards the index below. A failed ASSERT ends the whole test, so later cases do not run.
    ASSERT_EQ(metadata->schema.leaves.size(), 1u) << c.what;
    EXPECT_EQ(metadata->schema.leaves[0].converted, *c.converted) << c.what;
  }
}

// The limit is the number of decimal digits that always fit in a signed integer of that many
// bytes. One byte reaches 127, so 99 fits but 999 does not, giving 2; two bytes reach 32,767,
// giving 4.
TEST(ParquetFooter, DecimalPrecisionOfFixedLengths) {
  for (const auto& [length, largest] :
       std::vector<std::pair<int, int>>{{1, 2}, {2, 4}, {4, 9}, {8, 18}, {16, 38}}) {
    const ElementSpec leaf = with(leaf_element("a", kFixed), [&](ElementSpec& e) {
      e.type_length = length;
      e.converted = kDecimalCode;
      e.scale = 0;
      e.precision = largest;
    });
    EXPECT_TRUE(decode_one_leaf(leaf).has_value()) << length;
    // Starts from the accepted leaf and raises only the precision, so nothing else can explain the
    // rejection.
    const ElementSpec over = with(leaf, [&](ElementSpec& e) { e.precision = largest + 1; });
    EXPECT_FALSE(decode_one_leaf(over).has_value()) << length;
  }
}

TEST(ParquetFooter, SchemaTreeLevelsAndPaths) {
  ElementSpec group;
  group.name = "g";
  group.repetition = 1;
  group.num_children = 2;
  const ElementSpec repeated = leaf_element("r", kInt32, 2);
  const ElementSpec required = leaf_element("q", kByteArray, 0);
  // The elements are listed depth first: the root's two children are `top` and `g`, and the two
  // elements after `g` belong to it because its child count is 2.
  const FooterResult<FileMetadata> metadata = decode_file_metadata(footer_bytes(
      footer_spec({root_element(2), leaf_element("top", kInt64), group, repeated, required}, 0)));
  ASSERT_TRUE(metadata.has_value());
  const std::vector<LeafDescription> described = describe_schema_leaves(metadata->schema.leaves);
  ASSERT_EQ(described.size(), 3u);
  // The last two numbers match the maximum definition and repetition levels. An optional or
  // repeated element adds one to the first, a repeated one also adds one to the second. So g.r,
  // repeated under an optional group, has 2 and 1, while the required g.q keeps the group's 1 and
  // 0.
  EXPECT_EQ(described[0], (LeafDescription{"top", "INT64", "NONE", std::nullopt, -1, -1, 1, 0}));
  EXPECT_EQ(described[1], (LeafDescription{"g.r", "INT32", "NONE", std::nullopt, -1, -1, 2, 1}));
  EXPECT_EQ(described[2],
            (LeafDescription{"g.q", "BYTE_ARRAY", "NONE", std::nullopt, -1, -1, 1, 0}));
  // Counts from zero among the root's children, not among the leaves: q is the third leaf but lies
  // under g, the second child.
  EXPECT_EQ(metadata->schema.leaves[2].root_position, 1u);

  ElementSpec bare_group = group;
  bare_group.repetition.reset();
  // The child counts add up here, so the group's missing repetition is the only fault.
  EXPECT_FALSE(decode_file_metadata(
                   footer_bytes(footer_spec({root_element(1), bare_group, repeated, required}, 0)))
                   .has_value());
  // The root announces two children but the list ends after one.
  EXPECT_FALSE(
      decode_file_metadata(footer_bytes(footer_spec({root_element(2), repeated}, 0))).has_value());
}

TEST(ParquetFooter, FileAndRowGroupFields) {
  FooterSpec no_version = footer_spec(testing::flat_schema(1), 0);
  no_version.omit_version = true;
  EXPECT_FALSE(decode_file_metadata(footer_bytes(no_version)).has_value());

  // Two leaves but only one chunk: a row group needs a chunk for each leaf.
  const FooterSpec short_group =
      footer_spec(testing::flat_schema(2), 0, {testing::RowGroupSpec{0, {testing::ChunkSpec{}}}});
  EXPECT_FALSE(decode_file_metadata(footer_bytes(short_group)).has_value());

  FooterSpec with_metadata = footer_spec(testing::flat_schema(1), 0);
  with_metadata.extra = [](ThriftCompactWriter& writer) {
    writer.write_thrift_list_field(5, ThriftType::Struct, 2);
    writer.begin_struct();
    writer.write_binary_field(1, "ARROW:schema");
    writer.end_struct();
    writer.begin_struct();
    writer.write_binary_field(1, "k");
    writer.write_binary_field(2, "v");
    writer.end_struct();
  };
  const FooterResult<FileMetadata> metadata = decode_file_metadata(footer_bytes(with_metadata));
  ASSERT_TRUE(metadata.has_value());
  // Entries keep their order in the footer, and a key without a value stays unset instead of
  // becoming an empty string.
  EXPECT_EQ(metadata->key_values,
            (std::vector<KeyValueEntry>{{"ARROW:schema", std::nullopt}, {"k", "v"}}));
}

TEST(ParquetFooter, ColumnStatisticsFollowTheProfile) {
  struct Case {
    const char* what;
    std::int32_t physical;
    std::function<void(ThriftCompactWriter&)> statistics;
    bool accepted;
  };
  // Fields 5 and 6 are max_value and min_value, field 2 the legacy min and field 3 the null count.
  // Bounds of INT32 and INT96 must have the exact width, 4 and 12 bytes, while a BOOLEAN bound of
  // 2 bytes is let through. The one-byte legacy min fails alone but is ignored once field 5 is
  // present.
  const Case cases[] = {
      {"a BOOLEAN max of 2 bytes", 0, [](ThriftCompactWriter& w) { w.write_binary_field(5, "ab"); },
       true},
      {"an INT96 max of 13 bytes", kInt96,
       [](ThriftCompactWriter& w) { w.write_binary_field(5, std::string(13, 'x')); }, false},
      {"an INT96 max of 12 bytes", kInt96,
       [](ThriftCompactWriter& w) { w.write_binary_field(5, std::string(12, 'x')); }, true},
      {"an INT32 min of 3 bytes", kInt32,
       [](ThriftCompactWriter& w) { w.write_binary_field(6, "abc"); }, false},
      {"a legacy min ignored beside max_value", kInt32,
       [](ThriftCompactWriter& w) {
         w.write_binary_field(2, "a");
         w.write_binary_field(5, "abcd");
       },
       true},
      {"a legacy min alone", kInt32, [](ThriftCompactWriter& w) { w.write_binary_field(2, "a"); },
       false},
      {"a negative null count", kByteArray,
       [](ThriftCompactWriter& w) { w.write_i64_field(3, -1); }, false},
  };
  for (const Case& c : cases) {
    testing::ChunkSpec chunk;
    // Changes the chunk's type only. The schema leaf stays INT64, and the accepted cases show that
    // this step does not reject the difference.
    chunk.type = c.physical;
    chunk.statistics = c.statistics;
    const FooterSpec spec =
        footer_spec(testing::flat_schema(1), 0, {testing::RowGroupSpec{0, {chunk}}});
    EXPECT_EQ(decode_file_metadata(footer_bytes(spec)).has_value(), c.accepted) << c.what;
  }
}

}  // namespace
}  // namespace quelt::parquet
