/*
 * Checks how the base64 Arrow schema in a Parquet footer's key-value entries is decoded and how it
 * affects admission of the file. Each admission case becomes a complete file in memory:
 * file_with_entries writes the entries into a footer, and admission_of turns the result into a
 * short string that can be compared. The last test also calls read_embedded_arrow_schema directly
 * to look at the decoded fields.
 */
#include "adapters/parquet_source/embedded_schema.h"

#include <gtest/gtest.h>

#include <string>

#include "adapters/parquet_source/footer_builder.h"
#include "adapters/parquet_source/parquet_admission.h"

namespace quelt::parquet {
namespace {

// Rejection covers more than foreign characters. "Zg==" leaves four unused bits that are zero,
// while "Zh==" sets the lowest of them, so it fails although a lenient decoder would read "f" from
// both.
TEST(EmbeddedArrowSchema, StrictBase64) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},          {"Zg==", std::string("f")}, {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")}, {"Zh==", std::nullopt},     {"Zm9=", std::nullopt},
      {"Zg=", std::nullopt},        {"Z===", std::nullopt},     {"Zg==Zg==", std::nullopt},
      {"Zm9v!A==", std::nullopt},   {"Zm-v", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}

// The embedded schema an Arrow writer gave a file of an int64 column a and
// a string column b (taken from the public Parquet test files).
constexpr std::string_view kTwoColumnSchema =
    "/////6gAAAAQAAAAAAAKAAwABgAFAAgACgAAAAABBAAMAAAACAAIAAAABAAIAAAABAAAAAIAAABAAAAABAAAANj///"
    "8AAAEFEAAAABgAAAAEAAAAAAAAAAEAAABiAAAABAAEAAQAAAAQABQACAAGAAcADAAAABAAEAAAAAAAAQIQAAAAHAAAAAQ"
    "AAAAAAAAAAQAAAGEAAAAIAAwACAAHAAgAAAAAAAABQAAAAAAAAAA=";

struct Entry {
  std::string key;
  // Unset leaves the value field out of the footer, which differs from writing an empty value.
  std::optional<std::string> value;
};

// A file of columns a (INT64) and b (BYTE_ARRAY String) whose footer holds
// `entries`.
std::string file_with_entries(const std::vector<Entry>& entries) {
  testing::ElementSpec b = testing::leaf_element("b", 6);
  b.logical = testing::logical_member(1);
  testing::FooterSpec spec =
      testing::footer_spec({testing::root_element(2), testing::leaf_element("a", 2), b}, 0);
  // Field 5 of the footer is the key-value list. Its count is written first and the list has no
  // end marker, so exactly that many structs must follow.
  spec.extra = [entries](ThriftCompactWriter& writer) {
    writer.write_thrift_list_field(5, ThriftType::Struct,
                                   static_cast<std::uint32_t>(entries.size()));
    for (const Entry& entry : entries) {
      writer.begin_struct();
      writer.write_binary_field(1, entry.key);
      if (entry.value) writer.write_binary_field(2, *entry.value);
      writer.end_struct();
    }
  };
  return testing::parquet_file(testing::footer_bytes(spec));
}

// Returns "name:kind " per column with a trailing space, where the kind is the enum's integer
// value, so renumbering that enum changes the expected strings.
std::string admission_of(const std::string& file) {
  const auto admitted = admit_parquet_source(file, false);
  if (!admitted) {
    return std::holds_alternative<parquet_read_error::Invalid>(admitted.error()) ? "invalid"
                                                                                   : "refused";
  }
  std::string text;
  for (const ColumnField& column : *admitted)
    text += column.name + ":" + std::to_string(static_cast<int>(column.kind)) + " ";
  return text;
}

TEST(EmbeddedArrowSchema, TheLastValuedEntryIsRead) {
  const std::string schema(kTwoColumnSchema);
  const std::string eight_bytes = "/////wAAAAA=";
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string admission;
  };
  // Undecodable values such as "!!!!" show which entry was read: the file turns invalid only if
  // that entry was chosen. The lower-case key passes with such a value because keys are compared
  // by exact case.
  const Case cases[] = {
      {"no entry", {}, "a:1 b:0 "},
      {"the Arrow writer's schema", {{"ARROW:schema", schema}}, "a:1 b:0 "},
      {"a later entry wins", {{"ARROW:schema", "!!!!"}, {"ARROW:schema", schema}}, "a:1 b:0 "},
      {"a later entry fails", {{"ARROW:schema", schema}, {"ARROW:schema", "!!!!"}}, "invalid"},
      {"a later entry without value is passed over",
       {{"ARROW:schema", "Zg="}, {"ARROW:schema", std::nullopt}},
       "invalid"},
      {"another key's case", {{"arrow:schema", "!!!!"}}, "a:1 b:0 "},
      {"wrong padding", {{"ARROW:schema", schema.substr(0, schema.size() - 1)}}, "invalid"},
      {"eight bytes behind a continuation marker", {{"ARROW:schema", eight_bytes}}, "invalid"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(admission_of(file_with_entries(c.entries)), c.admission) << c.what;

  const std::vector<KeyValueEntry> entries{{"ARROW:schema", schema}};
  const auto embedded = read_embedded_arrow_schema(entries);
  // The outer result says that reading succeeded, the inner one that a schema was present. Both
  // must hold before the double dereference below.
  ASSERT_TRUE(embedded.has_value() && embedded->has_value());
  EXPECT_TRUE((*embedded)->standard_verified);
  ASSERT_EQ((*embedded)->fields.size(), 2u);
  EXPECT_EQ((*embedded)->fields[0].type, arrow_type(ArrowTypeId::Int64));
  EXPECT_EQ((*embedded)->fields[1].type, arrow_type(ArrowTypeId::Utf8));
}

}  // namespace
}  // namespace quelt::parquet
