/*
 * Pins the answers of the profile document that decides which Parquet codes, encodings and column
 * shapes are accepted. Two tests query the shipped document, through the lookup functions and
 * through closed_profile. The others edit its text with mutated_profile and pass the result to
 * parse_profile_text, which must either refuse it with a telling message or fill in a default.
 * Rows are addressed by index, so their order in the document is part of what is tested.
 */
#include "adapters/parquet_source/closed_profile.h"

#include <gtest/gtest.h>

#include <string>

namespace quelt::parquet {
namespace {

TEST(ClosedProfile, ShippedDocumentAnswersEveryQuery) {
  EXPECT_EQ(encoding_for_code(1), std::nullopt);
  EXPECT_EQ(encoding_for_code(2), Encoding::PlainDictionary);
  EXPECT_EQ(encoding_for_code(8), Encoding::RleDictionary);
  EXPECT_EQ(encoding_for_code(9), Encoding::ByteStreamSplit);
  EXPECT_EQ(encoding_for_code(10), std::nullopt);
  EXPECT_EQ(v1_level_encoding_for_code(3), Encoding::Rle);
  EXPECT_EQ(v1_level_encoding_for_code(4), Encoding::BitPacked);
  // Codes 0 and 8 are valid encodings for values but not for levels, so this lookup is narrower
  // than encoding_for_code.
  EXPECT_EQ(v1_level_encoding_for_code(0), std::nullopt);
  EXPECT_EQ(v1_level_encoding_for_code(8), std::nullopt);
  EXPECT_EQ(page_type_for_code(1), PageType::IndexPage);
  EXPECT_EQ(page_type_for_code(4), std::nullopt);
  // A codec can be known without being available: LZO is recognised with the flag false, whereas
  // code 8 has no answer at all. Callers can thus tell an unusable codec from an unknown one.
  EXPECT_EQ(codec_for_code(3), (CodecAnswer{Codec::Lzo, false}));
  EXPECT_EQ(codec_for_code(7), (CodecAnswer{Codec::Lz4Raw, true}));
  EXPECT_EQ(codec_for_code(8), std::nullopt);
  EXPECT_EQ(codec_for_code(-1), std::nullopt);
  EXPECT_EQ(physical_for_code(7), Physical::FixedLenByteArray);
  EXPECT_EQ(physical_for_code(8), std::nullopt);
  // The sizes 12 and 4 are the byte widths of INT96 and INT32 values. The two byte array types
  // have no statistics rule.
  EXPECT_EQ(statistics_rule(Physical::Int96), (StatisticsRule{12, true}));
  EXPECT_EQ(statistics_rule(Physical::Int32), (StatisticsRule{4, false}));
  EXPECT_EQ(statistics_rule(Physical::ByteArray), std::nullopt);
  EXPECT_EQ(statistics_rule(Physical::FixedLenByteArray), std::nullopt);
  EXPECT_TRUE(physical_lists_encoding(Physical::Boolean, Encoding::Rle));
  EXPECT_TRUE(physical_lists_encoding(Physical::FixedLenByteArray, Encoding::DeltaByteArray));
  EXPECT_FALSE(physical_lists_encoding(Physical::Int32, Encoding::Rle));
  EXPECT_FALSE(physical_lists_encoding(Physical::ByteArray, Encoding::ByteStreamSplit));
  // Dictionary pages and the data pages that refer to them have separate encoding checks, so an
  // encoding must be asked about in the right role.
  EXPECT_FALSE(is_dictionary_page_encoding(Encoding::RleDictionary));
  EXPECT_FALSE(is_dictionary_data_encoding(Encoding::Plain));
  EXPECT_TRUE(is_dictionary_data_encoding(Encoding::PlainDictionary));
  EXPECT_EQ(encoding_stats_limit(), 36u);
}

TEST(ClosedProfile, ShippedColumnRowsKeepDocumentOrder) {
  const Profile& profile = closed_profile();
  ASSERT_EQ(profile.column.size(), 8u);
  EXPECT_EQ(profile.column[0].layouts,
            (std::vector<std::string>{"string", "large_string", "string_view"}));
  EXPECT_TRUE(profile.column[1].unannotated);
  EXPECT_EQ(profile.column[3].width, 16);
  EXPECT_EQ(profile.column[4].width, 8);
  EXPECT_EQ(profile.column[7].type, ColumnType::DateTime);
  EXPECT_EQ(profile.column[7].logical,
            (std::vector<std::string>{"Timestamp(MICROS, isAdjustedToUTC=false)"}));
  // With no converted type listed, a column marked TIMESTAMP_MICROS without a logical type cannot
  // match this row.
  EXPECT_TRUE(profile.column[7].converted.empty());
  // Repeated calls return the same object, so a reference to the profile can be kept and compared
  // by address.
  EXPECT_EQ(&profile, &closed_profile());
}

// The shipped document with `from` replaced by `to` (once).
std::string mutated_profile(std::string_view from, std::string_view to) {
  // Only the first match is replaced, so a pattern must include enough of its row, such as the
  // name before the code, to hit the intended one.
  std::string text(closed_profile_document());
  const std::size_t at = text.find(from);
  // A pattern that no longer occurs would leave the document valid and make the caller fail for a
  // confusing reason. It is reported here, and the guard below keeps replace from throwing on
  // npos.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ClosedProfile, StrictReadingRefusesMutatedDocuments) {
  struct Case {
    const char* what;
    std::string text;
    std::string message_part;
  };
  const Case cases[] = {
      {"extra top-level key", std::string(closed_profile_document()) + "\nextra = 1\n", "extra"},
      {"extra key in a codec row",
       mutated_profile("name = \"LZ4_RAW\"", "name = \"LZ4_RAW\"\nlevel = 1"), "level"},
      {"codec row without code", mutated_profile("name = \"ZSTD\"\ncode = 6", "name = \"ZSTD\""),
       "code"},
      {"page row without code",
       mutated_profile("name = \"INDEX_PAGE\"\ncode = 1", "name = \"INDEX_PAGE\""), "code"},
      {"column row without layouts", mutated_profile("layouts = [\"double\"]\n", ""), "layouts"},
      {"encoding name in lower case", mutated_profile("name = \"RLE\"", "name = \"rle\""), "rle"},
      {"codec name in lower case", mutated_profile("name = \"GZIP\"", "name = \"gzip\""), "gzip"},
      {"column type bool", mutated_profile("type = \"float\"", "type = \"bool\""),
       "no column type \"bool\""},
      {"column type with quotes, backslashes, controls and non-ASCII",
       mutated_profile("type = \"float\"", "type = \"a\\\"b\\\\c\\td\\u0001\\u007f\\u00e9\""),
       "no column type \"a\\\"b\\\\c\\u{9}d\\u{1}\\u{7f}\xc3\xa9\""},
      {"negative code",
       mutated_profile("name = \"INT96\"\ncode = 3", "name = \"INT96\"\ncode = -3"),
       "out of range"},
      {"width above 255", mutated_profile("width = 16", "width = 256"), "out of range"},
      {"a text where a list is declared",
       mutated_profile("layouts = [\"int64\"]", "layouts = \"int64\""), "layouts"},
      {"a repeated key", mutated_profile("width = 8", "width = 8\nwidth = 8"), "width"},
      {"a flag given as text", mutated_profile("available = false", "available = \"no\""),
       "available"},
  };
  for (const Case& c : cases) {
    const std::expected<Profile, std::string> read = parse_profile_text(c.text);
    ASSERT_FALSE(read.has_value()) << c.what;
    // Only a fragment is required, usually the offending key or name, so the rest of the wording
    // can change freely.
    EXPECT_NE(read.error().find(c.message_part), std::string::npos)
        << c.what << ": " << read.error();
  }
}

TEST(ClosedProfile, OptionalKeysTakeTheirDefaults) {
  const std::expected<Profile, std::string> read = parse_profile_text(
      mutated_profile("name = \"LZO\"\ncode = 3\navailable = false", "name = \"LZO\"\ncode = 3"));
  ASSERT_TRUE(read.has_value()) << read.error();
  // Leaving out the flag means available, so an unusable codec has to say so in the document.
  EXPECT_TRUE(read->codec[3].available);
  const std::expected<Profile, std::string> no_statistics =
      parse_profile_text(mutated_profile("statistics = 12\nexact = true", "exact = true"));
  ASSERT_TRUE(no_statistics.has_value()) << no_statistics.error();
  EXPECT_EQ(no_statistics->physical[3].statistics, std::nullopt);
  // The two keys are independent: dropping statistics leaves no size but does not reset exact.
  EXPECT_TRUE(no_statistics->physical[3].exact);
}

}  // namespace
}  // namespace quelt::parquet
