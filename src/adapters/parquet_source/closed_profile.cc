/*
 * Parses a TOML profile into typed rows and answers lookups on the shipped one. parse_profile_text
 * turns text into a TOML tree, and read_profile_root walks it record by record, stopping at the
 * first error and passing its message up as a string. The process-wide result, profile or failure
 * text, sits in one static cell that is filled on first use and not changed afterwards. The
 * lookups go through closed_profile, which ends in an internal error if that reading failed, and
 * then scan the small row vectors.
 */
#include "adapters/parquet_source/closed_profile.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <span>
#include <utility>

#include <toml++/toml.h>

#include "core/internal_error.h"
#include "core/result.h"
#include "core/text_escape/text_escape.h"

namespace quelt::parquet {

namespace {

// Position is meaning here: a name's index is cast to the enum when reading and the enum is cast
// to an index when printing. The order must follow the Physical enumerators, and the same holds
// for the encoding, page type and codec arrays with their enums.
constexpr std::array<std::string_view, 8> kPhysicalNames{
    "BOOLEAN", "INT32", "INT64", "INT96", "FLOAT", "DOUBLE", "BYTE_ARRAY", "FIXED_LEN_BYTE_ARRAY"};
constexpr std::array<std::string_view, 9> kEncodingNames{"PLAIN",
                                                         "PLAIN_DICTIONARY",
                                                         "RLE",
                                                         "BIT_PACKED",
                                                         "DELTA_BINARY_PACKED",
                                                         "DELTA_LENGTH_BYTE_ARRAY",
                                                         "DELTA_BYTE_ARRAY",
                                                         "RLE_DICTIONARY",
                                                         "BYTE_STREAM_SPLIT"};
constexpr std::array<std::string_view, 4> kPageTypeNames{"DATA_PAGE", "INDEX_PAGE",
                                                         "DICTIONARY_PAGE", "DATA_PAGE_V2"};
constexpr std::array<std::string_view, 8> kCodecNames{"UNCOMPRESSED", "SNAPPY", "GZIP", "LZO",
                                                      "BROTLI",       "LZ4",    "ZSTD", "LZ4_RAW"};
// The index of a word is cast straight to ColumnType, so this order must match that enum's
// declaration.
constexpr std::array<std::string_view, 5> kColumnTypeWords{"str", "int", "float", "date",
                                                           "datetime"};

using ProfileRead = std::unexpected<std::string>;

// Leads with a space so that it can be put directly behind a finished message.
std::string at_position(const toml::node& node) {
  const toml::source_region& source = node.source();
  return fmt::format(" (line {}, column {})", source.begin.line, source.begin.column);
}

// The keys of one record, read strictly: every key must be declared, and
// each declared key's value is taken at most once by its reader.
class ProfileRecord {
 public:
  // Holds a reference and views, not copies, so the table, the record name and the key array must
  // outlive the record. The callers in this file pass static key arrays for that reason.
  ProfileRecord(const toml::table& table, std::string_view record,
                std::span<const std::string_view> keys)
      : table_(table), record_(record), keys_(keys) {}

  // Stops at the first undeclared key and lists the accepted ones. Row readers call it before they
  // take a value, so a misspelt required key is reported as unknown, not as missing. The position
  // given is that of the key's value.
  std::expected<void, std::string> refuse_unknown_keys() const {
    for (const auto& [key, value] : table_) {
      if (std::ranges::find(keys_, key.str()) == keys_.end()) {
        std::string expected;
        for (const std::string_view declared : keys_) {
          if (!expected.empty()) expected += ", ";
          expected += declared;
        }
        return ProfileRead(fmt::format("unknown key {} in {}, expected one of {}{}",
                                       quoted_text(key.str(), EscapeGrammar::ProfileText), record_,
                                       expected, at_position(value)));
      }
    }
    return {};
  }

  // Null means the key is absent, which lets optional readers choose their own default.
  const toml::node* find(std::string_view key) const { return table_.get(key); }

  std::expected<const toml::node*, std::string> required(std::string_view key) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) {
      // An absent key has no position of its own, so the message points at the table that lacks
      // it.
      return ProfileRead(fmt::format("missing key {} in {}{}", key, record_, at_position(table_)));
    }
    return node;
  }

  std::string wrong_kind(std::string_view key, std::string_view kind,
                         const toml::node& node) const {
    return fmt::format("key {} of {} must be {}{}", key, record_, kind, at_position(node));
  }

 private:
  const toml::table& table_;
  std::string_view record_;
  std::span<const std::string_view> keys_;
};

// Finds the text among the names by exact comparison, so case counts: "RLE" in the encoding names
// gives index 2, while "rle" is refused with the full list of names. The result is below N
// whenever there is one.
template <std::size_t N>
std::expected<std::size_t, std::string> member_index(const std::array<std::string_view, N>& names,
                                                     std::string_view kind,
                                                     const toml::node& node) {
  const auto* text = node.as_string();
  if (text == nullptr)
    return ProfileRead(fmt::format("{} must be a text{}", kind, at_position(node)));
  const std::string_view value = text->get();
  for (std::size_t index = 0; index < N; ++index) {
    if (names[index] == value) return index;
  }
  std::string expected;
  for (const std::string_view name : names) {
    if (!expected.empty()) expected += ", ";
    expected += name;
  }
  return ProfileRead(fmt::format("unknown {} {}, expected one of {}{}", kind,
                                 quoted_text(value, EscapeGrammar::ProfileText), expected,
                                 at_position(node)));
}

// The cast is unchecked, so the names passed must be the array that belongs to E. With
// kEncodingNames, "RLE" gives index 2 and thus Encoding::Rle.
template <typename E, std::size_t N>
std::expected<E, std::string> read_member(const ProfileRecord& record, std::string_view key,
                                          const std::array<std::string_view, N>& names,
                                          std::string_view kind) {
  QUELT_ASSIGN_OR_RETURN(const toml::node* node, record.required(key));
  QUELT_ASSIGN_OR_RETURN(const std::size_t index, member_index(names, kind, *node));
  return static_cast<E>(index);
}

// The key must be present, but an empty array is accepted and gives an empty list. Order and
// repeats are kept as written, and one bad element refuses the whole list.
template <typename E, std::size_t N>
std::expected<std::vector<E>, std::string> read_member_list(
    const ProfileRecord& record, std::string_view key, const std::array<std::string_view, N>& names,
    std::string_view kind) {
  QUELT_ASSIGN_OR_RETURN(const toml::node* node, record.required(key));
  const auto* array = node->as_array();
  if (array == nullptr) return ProfileRead(record.wrong_kind(key, "an array", *node));
  std::vector<E> members;
  for (const toml::node& element : *array) {
    QUELT_ASSIGN_OR_RETURN(const std::size_t index, member_index(names, kind, element));
    members.push_back(static_cast<E>(index));
  }
  return members;
}

std::expected<std::vector<std::string>, std::string> read_texts(const ProfileRecord& record,
                                                                std::string_view key,
                                                                bool required) {
  const toml::node* node = record.find(key);
  if (node == nullptr) {
    // The key was just found absent, so required is certain to fail here and serves to build the
    // usual missing-key message.
    if (required) return ProfileRead(record.required(key).error());
    // An absent optional key and an empty array give the same result, so callers cannot tell them
    // apart.
    return std::vector<std::string>{};
  }
  const auto* array = node->as_array();
  if (array == nullptr) return ProfileRead(record.wrong_kind(key, "an array of texts", *node));
  std::vector<std::string> texts;
  for (const toml::node& element : *array) {
    const auto* text = element.as_string();
    // Points at the offending element, not at the array, so a long list can be corrected at the
    // right spot.
    if (text == nullptr) return ProfileRead(record.wrong_kind(key, "an array of texts", element));
    texts.push_back(text->get());
  }
  return texts;
}

std::expected<bool, std::string> read_flag(const ProfileRecord& record, std::string_view key,
                                           bool fallback) {
  const toml::node* node = record.find(key);
  if (node == nullptr) return fallback;
  const auto* flag = node->as_boolean();
  // A key that is present must hold a real boolean; 1 or "true" is refused and does not fall back
  // to the default.
  if (flag == nullptr) return ProfileRead(record.wrong_kind(key, "a boolean", *node));
  return flag->get();
}

// A non-negative integer no larger than `most`.
std::expected<std::optional<std::int64_t>, std::string> read_count(const ProfileRecord& record,
                                                                   std::string_view key,
                                                                   bool required,
                                                                   std::int64_t most) {
  const toml::node* node = record.find(key);
  if (node == nullptr) {
    if (required) return ProfileRead(record.required(key).error());
    // Absence is a success without a value, kept apart from a written 0. A caller that passes
    // required as true therefore gets either an error or a value.
    return std::optional<std::int64_t>{};
  }
  const auto* integer = node->as_integer();
  if (integer == nullptr) return ProfileRead(record.wrong_kind(key, "an integer", *node));
  const std::int64_t value = integer->get();
  // Both ends are inclusive: with a most of 255, 0 and 255 pass while -1 and 256 are refused.
  // Callers rely on this when they cast to an unsigned or narrower type.
  if (value < 0 || value > most) {
    return ProfileRead(fmt::format("key {} out of range: {}, expected 0 to {}{}", key, value, most,
                                   at_position(*node)));
  }
  return std::optional<std::int64_t>{value};
}

// As an upper bound this equals the largest value the integer can hold, so the range check in
// read_count then refuses negatives alone.
constexpr std::int64_t kAnyCode = INT64_MAX;

std::expected<const toml::table*, std::string> as_record(const toml::node& node,
                                                         std::string_view record) {
  const auto* table = node.as_table();
  if (table == nullptr)
    return ProfileRead(fmt::format("{} must be a table{}", record, at_position(node)));
  return table;
}

// The rows of an array of tables, each read by `read_row`.
template <typename Row, typename ReadRow>
std::expected<std::vector<Row>, std::string> read_rows(const ProfileRecord& root,
                                                       std::string_view key, ReadRow read_row) {
  // The array must be present but may be empty, which gives no rows. Rows keep document order,
  // which the code lookups depend on because they take the first match.
  QUELT_ASSIGN_OR_RETURN(const toml::node* node, root.required(key));
  const auto* array = node->as_array();
  if (array == nullptr) return ProfileRead(root.wrong_kind(key, "an array of tables", *node));
  std::vector<Row> rows;
  for (const toml::node& element : *array) {
    // The key doubles as the record name in the message, so a stray number in the column array
    // reads "column must be a table".
    QUELT_ASSIGN_OR_RETURN(const toml::table* table, as_record(element, key));
    QUELT_ASSIGN_OR_RETURN(Row row, read_row(*table));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Type, physical and layouts are required. The other keys fall back to false, an empty list or no
// width, so a row may leave out what does not apply to it. Names in logical, converted and layouts
// are taken as free text and not compared with a known list.
std::expected<ProfileColumn, std::string> read_column_row(const toml::table& table) {
  static constexpr std::array<std::string_view, 7> kKeys{
      "type", "physical", "unannotated", "logical", "converted", "layouts", "width"};
  const ProfileRecord record(table, "[[column]]", kKeys);
  QUELT_RETURN_IF_ERROR(record.refuse_unknown_keys());
  ProfileColumn row;
  QUELT_ASSIGN_OR_RETURN(const toml::node* type, record.required("type"));
  const auto* type_text = type->as_string();
  if (type_text == nullptr) return ProfileRead(record.wrong_kind("type", "a text", *type));
  const auto word = std::ranges::find(kColumnTypeWords, type_text->get());
  if (word == kColumnTypeWords.end()) {
    return ProfileRead("no column type " +
                       quoted_text(type_text->get(), EscapeGrammar::ProfileText));
  }
  // The distance from the start is the word's index: "float" is at 2 and becomes the enumerator
  // with value 2.
  row.type = static_cast<ColumnType>(word - kColumnTypeWords.begin());
  QUELT_ASSIGN_OR_RETURN(
      row.physical, read_member<Physical>(record, "physical", kPhysicalNames, "physical type"));
  QUELT_ASSIGN_OR_RETURN(row.unannotated, read_flag(record, "unannotated", false));
  QUELT_ASSIGN_OR_RETURN(row.logical, read_texts(record, "logical", false));
  QUELT_ASSIGN_OR_RETURN(row.converted, read_texts(record, "converted", false));
  QUELT_ASSIGN_OR_RETURN(row.layouts, read_texts(record, "layouts", true));
  QUELT_ASSIGN_OR_RETURN(const std::optional<std::int64_t> width,
                         read_count(record, "width", false, 255));
  // The bound of 255 given to read_count makes this narrowing lossless; 256 has already been
  // refused. Without the key the width stays unset, which differs from a width of 0.
  if (width) row.width = static_cast<std::uint8_t>(*width);
  return row;
}

// Name, code and encodings are required, while statistics and exact are optional. Two rows may
// carry the same name or code, since rows are not compared with each other.
std::expected<ProfilePhysical, std::string> read_physical_row(const toml::table& table) {
  static constexpr std::array<std::string_view, 5> kKeys{"name", "code", "encodings", "statistics",
                                                         "exact"};
  const ProfileRecord record(table, "[[physical]]", kKeys);
  QUELT_RETURN_IF_ERROR(record.refuse_unknown_keys());
  ProfilePhysical row;
  QUELT_ASSIGN_OR_RETURN(row.name,
                         read_member<Physical>(record, "name", kPhysicalNames, "physical type"));
  QUELT_ASSIGN_OR_RETURN(const std::optional<std::int64_t> code,
                         read_count(record, "code", true, kAnyCode));
  // The code was read as required, so a successful read holds a value and the dereference needs no
  // test.
  row.code = *code;
  QUELT_ASSIGN_OR_RETURN(
      row.encodings, read_member_list<Encoding>(record, "encodings", kEncodingNames, "encoding"));
  QUELT_ASSIGN_OR_RETURN(const std::optional<std::int64_t> statistics,
                         read_count(record, "statistics", false, kAnyCode));
  // Negative values were refused by read_count, so the cast to unsigned keeps the number. An
  // absent key leaves the field empty, which statistics_rule reports as no rule.
  if (statistics) row.statistics = static_cast<std::uint64_t>(*statistics);
  QUELT_ASSIGN_OR_RETURN(row.exact, read_flag(record, "exact", false));
  return row;
}

// Shared by the encoding and page tables, whose rows are just a name and a code. Row needs a name
// of type E and a code field, and names must be the array for E.
template <typename Row, typename E, std::size_t N>
std::expected<Row, std::string> read_coded_row(const toml::table& table,
                                               std::string_view record_name,
                                               const std::array<std::string_view, N>& names,
                                               std::string_view kind) {
  static constexpr std::array<std::string_view, 2> kKeys{"name", "code"};
  const ProfileRecord record(table, record_name, kKeys);
  QUELT_RETURN_IF_ERROR(record.refuse_unknown_keys());
  Row row;
  QUELT_ASSIGN_OR_RETURN(row.name, read_member<E>(record, "name", names, kind));
  QUELT_ASSIGN_OR_RETURN(const std::optional<std::int64_t> code,
                         read_count(record, "code", true, kAnyCode));
  row.code = *code;
  return row;
}

std::expected<ProfileCodec, std::string> read_codec_row(const toml::table& table) {
  static constexpr std::array<std::string_view, 3> kKeys{"name", "code", "available"};
  const ProfileRecord record(table, "[[codec]]", kKeys);
  QUELT_RETURN_IF_ERROR(record.refuse_unknown_keys());
  ProfileCodec row;
  QUELT_ASSIGN_OR_RETURN(row.name, read_member<Codec>(record, "name", kCodecNames, "codec"));
  QUELT_ASSIGN_OR_RETURN(const std::optional<std::int64_t> code,
                         read_count(record, "code", true, kAnyCode));
  row.code = *code;
  // A codec counts as available unless its row says otherwise, so a row written to name an
  // unsupported codec needs an explicit false.
  QUELT_ASSIGN_OR_RETURN(row.available, read_flag(record, "available", true));
  return row;
}

std::expected<const toml::table*, std::string> required_table(const ProfileRecord& root,
                                                              std::string_view key) {
  QUELT_ASSIGN_OR_RETURN(const toml::node* node, root.required(key));
  const auto* table = node->as_table();
  if (table == nullptr) return ProfileRead(root.wrong_kind(key, "a table", *node));
  return table;
}

// All seven top-level keys are required and no others are accepted. The order of the reads decides
// which error is reported when a document has several. Every text is copied into the profile, so
// the result does not depend on the TOML tree staying alive.
std::expected<Profile, std::string> read_profile_root(const toml::table& root_table) {
  static constexpr std::array<std::string_view, 7> kKeys{
      "column", "physical", "encoding", "dictionary", "levels", "page", "codec"};
  const ProfileRecord root(root_table, "the profile", kKeys);
  QUELT_RETURN_IF_ERROR(root.refuse_unknown_keys());
  Profile profile;
  QUELT_ASSIGN_OR_RETURN(profile.column, read_rows<ProfileColumn>(root, "column", read_column_row));
  QUELT_ASSIGN_OR_RETURN(profile.physical,
                         read_rows<ProfilePhysical>(root, "physical", read_physical_row));
  QUELT_ASSIGN_OR_RETURN(profile.encoding,
                         read_rows<ProfileEncoding>(root, "encoding", [](const toml::table& row) {
                           return read_coded_row<ProfileEncoding, Encoding>(
                               row, "[[encoding]]", kEncodingNames, "encoding");
                         }));
  QUELT_ASSIGN_OR_RETURN(const toml::table* dictionary, required_table(root, "dictionary"));
  {
    // A nested table gets a record of its own, because the root's key check does not look inside
    // it. Its messages then name [dictionary] instead of the whole profile.
    static constexpr std::array<std::string_view, 2> kDictionaryKeys{"page", "data"};
    const ProfileRecord record(*dictionary, "[dictionary]", kDictionaryKeys);
    QUELT_RETURN_IF_ERROR(record.refuse_unknown_keys());
    QUELT_ASSIGN_OR_RETURN(profile.dictionary_page,
                           read_member_list<Encoding>(record, "page", kEncodingNames, "encoding"));
    QUELT_ASSIGN_OR_RETURN(profile.dictionary_data,
                           read_member_list<Encoding>(record, "data", kEncodingNames, "encoding"));
  }
  QUELT_ASSIGN_OR_RETURN(const toml::table* levels, required_table(root, "levels"));
  {
    static constexpr std::array<std::string_view, 1> kLevelsKeys{"v1"};
    const ProfileRecord record(*levels, "[levels]", kLevelsKeys);
    QUELT_RETURN_IF_ERROR(record.refuse_unknown_keys());
    QUELT_ASSIGN_OR_RETURN(profile.levels_v1,
                           read_member_list<Encoding>(record, "v1", kEncodingNames, "encoding"));
  }
  QUELT_ASSIGN_OR_RETURN(
      profile.page, read_rows<ProfilePage>(root, "page", [](const toml::table& row) {
        return read_coded_row<ProfilePage, PageType>(row, "[[page]]", kPageTypeNames, "page type");
      }));
  QUELT_ASSIGN_OR_RETURN(profile.codec, read_rows<ProfileCodec>(root, "codec", read_codec_row));
  return profile;
}

// The process's one reading of the shipped document: its profile, or the
// reason it did not read, kept for every later use.
struct ClosedProfileCell {
  std::optional<Profile> profile;
  std::string failure;
};

// A function-local static is initialised once even when several threads arrive together, and the
// others wait for it. Nothing run by the initialiser may call closed_profile or a lookup, since
// that would enter the same static again while it is being built.
const ClosedProfileCell& closed_profile_cell() {
  static const ClosedProfileCell cell = [] {
    ClosedProfileCell read;
    std::expected<Profile, std::string> profile = parse_profile_text(closed_profile_document());
    if (profile) {
      read.profile = std::move(*profile);
    } else {
      // The reason is stored instead of raised, so the cell still counts as initialised and later
      // calls find the same text without parsing again.
      read.failure = std::move(profile).error();
    }
    return read;
  }();
  return cell;
}

}  // namespace

// The index is unchecked here and in the three functions below, so the value must be a declared
// enumerator. The view refers to a string literal and stays valid for the whole run.
std::string_view physical_name(Physical physical) noexcept {
  return kPhysicalNames[static_cast<std::size_t>(physical)];
}
std::string_view encoding_name(Encoding encoding) noexcept {
  return kEncodingNames[static_cast<std::size_t>(encoding)];
}
std::string_view page_type_name(PageType page_type) noexcept {
  return kPageTypeNames[static_cast<std::size_t>(page_type)];
}
std::string_view codec_name(Codec codec) noexcept {
  return kCodecNames[static_cast<std::size_t>(codec)];
}

std::expected<Profile, std::string> parse_profile_text(std::string_view text) {
  toml::table root;
  // The parser reports bad syntax by throwing, and repeated keys fail here too, since TOML forbids
  // them. The exception is turned into the same string error that the readers return, so callers
  // have one kind of failure to handle.
  try {
    root = toml::parse(text, std::string_view{"closed_profile.toml"});
  } catch (const toml::parse_error& error) {
    // A failed parse leaves no node for at_position to read, so the position comes from the
    // exception and is written in the same form.
    return ProfileRead(fmt::format("{}{}", error.description(),
                                   fmt::format(" (line {}, column {})", error.source().begin.line,
                                               error.source().begin.column)));
  }
  return read_profile_root(root);
}

const Profile& closed_profile() {
  const ClosedProfileCell& cell = closed_profile_cell();
  // internal_error must not return, because the next line dereferences the profile. The returned
  // reference stays valid, as it points into the static cell.
  if (!cell.profile) internal_error("the closed Parquet profile reads: " + cell.failure);
  return *cell.profile;
}

// Compares with the code written in the row, not with the enumerator's value. If a row pairs
// "DOUBLE" with code 5, then 5 gives Physical::Double whatever that enumerator's position is.
std::optional<Physical> physical_for_code(std::int64_t code) {
  for (const ProfilePhysical& row : closed_profile().physical) {
    if (row.code == code) return row.name;
  }
  return std::nullopt;
}

std::optional<Encoding> encoding_for_code(std::int64_t code) {
  for (const ProfileEncoding& row : closed_profile().encoding) {
    if (row.code == code) return row.name;
  }
  return std::nullopt;
}

std::optional<Encoding> v1_level_encoding_for_code(std::int64_t code) {
  const std::optional<Encoding> encoding = encoding_for_code(code);
  // Two conditions must hold: some row gives the code an encoding, and the v1 list names that
  // encoding. A code that is known but not listed gives the same empty answer as an unknown one.
  // The missing encoding is tested first, which guards the dereference.
  if (!encoding || std::ranges::find(closed_profile().levels_v1, *encoding) ==
                       closed_profile().levels_v1.end()) {
    return std::nullopt;
  }
  return encoding;
}

std::optional<PageType> page_type_for_code(std::int64_t code) {
  for (const ProfilePage& row : closed_profile().page) {
    if (row.code == code) return row.name;
  }
  return std::nullopt;
}

// An unavailable codec still gives an answer, with its flag false, so a caller can tell a known
// but unusable codec from a code with no row.
std::optional<CodecAnswer> codec_for_code(std::int64_t code) {
  for (const ProfileCodec& row : closed_profile().codec) {
    if (row.code == code) return CodecAnswer{row.name, row.available};
  }
  return std::nullopt;
}

// Looks through every row of that physical type, so if two rows share a name, an encoding listed
// in either one counts. A type without a row gives false.
bool physical_lists_encoding(Physical physical, Encoding encoding) {
  return std::ranges::any_of(closed_profile().physical, [&](const ProfilePhysical& row) {
    return row.name == physical &&
           std::ranges::find(row.encodings, encoding) != row.encodings.end();
  });
}

std::optional<StatisticsRule> statistics_rule(Physical physical) {
  for (const ProfilePhysical& row : closed_profile().physical) {
    if (row.name != physical) continue;
    // The first row with the name settles the answer: if it has no statistics size, the search
    // ends there and a later row of the same name is not consulted.
    if (!row.statistics) return std::nullopt;
    return StatisticsRule{*row.statistics, row.exact};
  }
  return std::nullopt;
}

// Tests the encoding against the page list; is_dictionary_data_encoding uses the separate data
// list, so an encoding may be in one, both or neither.
bool is_dictionary_page_encoding(Encoding encoding) {
  const std::vector<Encoding>& page = closed_profile().dictionary_page;
  return std::ranges::find(page, encoding) != page.end();
}

bool is_dictionary_data_encoding(Encoding encoding) {
  const std::vector<Encoding>& data = closed_profile().dictionary_data;
  return std::ranges::find(data, encoding) != data.end();
}

// Follows the number of rows in the profile, not the enum sizes: 4 page rows and 9 encoding rows
// give 36. Adding a row to either table raises the limit, and an empty table makes it 0.
std::uint64_t encoding_stats_limit() {
  const Profile& profile = closed_profile();
  return static_cast<std::uint64_t>(profile.page.size()) * profile.encoding.size();
}

}  // namespace quelt::parquet
