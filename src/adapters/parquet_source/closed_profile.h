// The closed Parquet profile: the one document that lists what a Parquet
// source may hold (column shapes, physical types and their encodings, the
// codes of encodings, page types and codecs, dictionary and level
// encodings). The reader hard-wires none of these facts: every stage asks
// the queries below, each a scan of one table in document order that takes
// the first matching row.
//
// The document is compiled in and read strictly, once per process, on the
// first query. A document that does not read is a broken build: the query
// ends the routine through the internal-error path, and so does every later
// one.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/value_enums.h"

namespace quelt::parquet {

// Members in declaration order; a member's code in the format comes only from
// the profile's rows, never from this order.
enum class Physical : std::uint8_t {
  Boolean,
  Int32,
  Int64,
  Int96,
  Float,
  Double,
  ByteArray,
  FixedLenByteArray,
};
enum class Encoding : std::uint8_t {
  Plain,
  PlainDictionary,
  Rle,
  BitPacked,
  DeltaBinaryPacked,
  DeltaLengthByteArray,
  DeltaByteArray,
  RleDictionary,
  ByteStreamSplit,
};
enum class PageType : std::uint8_t { DataPage, IndexPage, DictionaryPage, DataPageV2 };
enum class Codec : std::uint8_t { Uncompressed, Snappy, Gzip, Lzo, Brotli, Lz4, Zstd, Lz4Raw };

// The format's names: "BYTE_ARRAY", "RLE_DICTIONARY", "DATA_PAGE_V2", "LZ4_RAW".
std::string_view physical_name(Physical physical) noexcept;
std::string_view encoding_name(Encoding encoding) noexcept;
std::string_view page_type_name(PageType page_type) noexcept;
std::string_view codec_name(Codec codec) noexcept;

// One `[[column]]` row: a leaf of `physical` with an admitted annotation,
// laid out as one of `layouts`, reads as `type`.
struct ProfileColumn {
  ColumnType type = ColumnType::Str;
  Physical physical = Physical::Boolean;
  bool unannotated = false;
  std::vector<std::string> logical;
  std::vector<std::string> converted;
  std::vector<std::string> layouts;
  // Every stored value must fit a signed integer of this many bits.
  std::optional<std::uint8_t> width;
};

struct ProfilePhysical {
  Physical name = Physical::Boolean;
  std::int64_t code = 0;
  std::vector<Encoding> encodings;
  std::optional<std::uint64_t> statistics;
  bool exact = false;
};

struct ProfileEncoding {
  Encoding name = Encoding::Plain;
  std::int64_t code = 0;
};

struct ProfilePage {
  PageType name = PageType::DataPage;
  std::int64_t code = 0;
};

struct ProfileCodec {
  Codec name = Codec::Uncompressed;
  std::int64_t code = 0;
  bool available = true;
};

struct Profile {
  std::vector<ProfileColumn> column;
  std::vector<ProfilePhysical> physical;
  std::vector<ProfileEncoding> encoding;
  std::vector<Encoding> dictionary_page;
  std::vector<Encoding> dictionary_data;
  std::vector<Encoding> levels_v1;
  std::vector<ProfilePage> page;
  std::vector<ProfileCodec> codec;
};

// The shipped document's text.
std::string_view closed_profile_document() noexcept;

// Reads a profile document strictly: unknown, repeated and missing keys,
// values of the wrong kind, negative codes, widths above 255 and names that
// are not exactly a member are refused with the reason and its position.
std::expected<Profile, std::string> parse_profile_text(std::string_view text);

// The process's profile, read from the shipped document on first use.
const Profile& closed_profile();

struct CodecAnswer {
  Codec codec = Codec::Uncompressed;
  bool available = true;
  friend bool operator==(const CodecAnswer&, const CodecAnswer&) = default;
};

struct StatisticsRule {
  std::uint64_t bytes = 0;
  bool exact = false;
  friend bool operator==(const StatisticsRule&, const StatisticsRule&) = default;
};

// Codes are the format's signed codes; a code no row holds gives none.
std::optional<Physical> physical_for_code(std::int64_t code);
std::optional<Encoding> encoding_for_code(std::int64_t code);
// The encoding of that code when version 1 level sections may use it.
std::optional<Encoding> v1_level_encoding_for_code(std::int64_t code);
std::optional<PageType> page_type_for_code(std::int64_t code);
std::optional<CodecAnswer> codec_for_code(std::int64_t code);
bool physical_lists_encoding(Physical physical, Encoding encoding);
// The first row of that name's statistics size; none when it has none.
std::optional<StatisticsRule> statistics_rule(Physical physical);
bool is_dictionary_page_encoding(Encoding encoding);
bool is_dictionary_data_encoding(Encoding encoding);
// The most entries a column chunk's encoding statistics may hold: one per
// page type and encoding.
std::uint64_t encoding_stats_limit();

}  // namespace quelt::parquet
