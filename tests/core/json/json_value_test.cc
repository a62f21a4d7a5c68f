/*
 * Exercises the JSON value type with its numbers, objects, builders and text writers. Objects keep
 * their entries sorted by the bytes of the keys, and insertion, lookup, building and printing are
 * all checked against that order. Numbers are held as text, so a parsed token comes out as it went
 * in. A key that is not found gives a null pointer, whereas using a value as the wrong variant or
 * indexing past the end throws an internal error.
 */
#include "core/json/json_value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/internal_error.h"

namespace quelt {
namespace {

using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Reads the keys in stored order without sorting them, so the ElementsAre checks on the result
// test the order itself.
std::vector<std::string> keys_of(const JsonObject& object) {
  std::vector<std::string> keys;
  for (const JsonEntry& entry : object) keys.push_back(entry.key);
  return keys;
}

JsonValue num(std::int64_t value) { return JsonValue::integer(value); }
JsonValue str(std::string text) { return JsonValue::string(std::move(text)); }

TEST(JsonObjectOrder, KeysSortByUnsignedBytesWithPrefixFirst) {
  JsonObject object;
  // Inserted out of order so that both the append path and the binary
  // search are used.
  for (std::string key : {"b", "a", "ab", "Z", "\xC3\xA9t\xC3\xA9", "~", "", "B", "a0"}) {
    // Insertion returns the value it displaced. All these keys are distinct, so nothing may come
    // back, not even for the empty key, which is valid and sorts first.
    EXPECT_EQ(insert_json_object_entry(object, key, JsonValue()), std::nullopt) << key;
  }
  // "Z" before "a" (bytes, not case or locale); a prefix before its
  // extensions; a key starting with a non-ASCII byte after every ASCII one,
  // even "~" (0x7E).
  EXPECT_THAT(keys_of(object),
              ElementsAre("", "B", "Z", "a", "a0", "ab", "b", "~", "\xC3\xA9t\xC3\xA9"));
}

TEST(JsonObjectOrder, InsertingExistingKeyReplacesValueInPlace) {
  JsonObject object = json_object_from_entries({{"a", num(1)}, {"m", num(2)}, {"z", num(3)}});
  std::optional<JsonValue> previous = insert_json_object_entry(object, "m", str("new"));
  ASSERT_TRUE(previous.has_value());
  EXPECT_EQ(*previous, num(2));
  EXPECT_THAT(keys_of(object), ElementsAre("a", "m", "z"));
  EXPECT_EQ(*find_sorted_map_entry(object, "m"), str("new"));
  // The last key takes the same path through the append check.
  EXPECT_EQ(insert_json_object_entry(object, "z", num(9)), num(3));
  // Two replacements have taken place and the object still holds three entries.
  EXPECT_EQ(object.size(), 3u);
}

// With a and b stored, "ab" is greater than its prefix "a" and less than "b", so it goes in at
// position 1 and not at the end.
TEST(JsonObjectOrder, InsertsBAThenAbInOrder) {
  JsonObject object;
  insert_json_object_entry(object, "b", num(1));
  insert_json_object_entry(object, "a", num(2));
  insert_json_object_entry(object, "ab", num(3));
  EXPECT_THAT(keys_of(object), ElementsAre("a", "ab", "b"));
}

TEST(JsonObjectLookup, FindsOnlyExactKeys) {
  JsonObject object = json_object_from_entries({{"a", num(1)}, {"ab", num(2)}, {"b", num(3)}});
  EXPECT_EQ(*find_sorted_map_entry(object, "ab"), num(2));
  // The misses cover different outcomes of the search: "aa" falls in the gap between "a" and "ab",
  // "A" lies before the first key, "c" lies after the last, and the empty object has nothing to
  // compare.
  EXPECT_EQ(find_sorted_map_entry(object, "aa"), nullptr);
  EXPECT_EQ(find_sorted_map_entry(object, "A"), nullptr);
  EXPECT_EQ(find_sorted_map_entry(object, "c"), nullptr);
  EXPECT_EQ(find_sorted_map_entry(JsonObject(), "a"), nullptr);

  JsonValue value = JsonValue::object(object);
  // The key comes first here and the value second, the reverse of find_sorted_map_entry.
  EXPECT_EQ(*lookup_json_member("b", value), num(3));
  EXPECT_EQ(lookup_json_member("x", value), nullptr);
  // Looking up a member of anything but an object is no error.
  for (const JsonValue& other : {JsonValue(), JsonValue::boolean(true), num(1), str("a"),
                                 JsonValue::array({JsonValue::object(object)})}) {
    EXPECT_EQ(lookup_json_member("a", other), nullptr) << json_debug_form(other);
  }
}

TEST(JsonObjectEntryMut, NullBecomesObjectWithTheKey) {
  JsonValue value;
  // A null value turns into an object on first use, and the new key starts out as null. The
  // returned reference is the stored slot, so the assignment below changes the object itself.
  JsonValue& slot = json_object_entry_mut(value, "x");
  EXPECT_TRUE(slot.is_null());
  slot = num(5);
  ASSERT_TRUE(value.is_object());
  EXPECT_THAT(keys_of(value.as_object()), ElementsAre("x"));
  EXPECT_EQ(*lookup_json_member("x", value), num(5));
}

TEST(JsonObjectEntryMut, ExistingKeyGivesItsSlotAndMissingKeyIsInsertedInOrder) {
  JsonValue value = JsonValue::object(json_object_from_entries({{"a", num(1)}, {"c", num(3)}}));
  // Asking for a key that exists adds nothing, so the size stays at 2.
  EXPECT_EQ(json_object_entry_mut(value, "c"), num(3));
  EXPECT_EQ(value.as_object().size(), 2u);
  // The key is placed in order before the assignment happens; writing through the reference sets
  // only the value.
  json_object_entry_mut(value, "b") = num(2);
  EXPECT_THAT(keys_of(value.as_object()), ElementsAre("a", "b", "c"));
}

TEST(JsonObjectEntryMut, NonObjectIsAnInternalError) {
  // Only null is converted; an empty array is refused like the scalars. Each case is a copy
  // because the function needs a value it may modify.
  for (JsonValue other : {JsonValue::boolean(false), num(1), str("x"), JsonValue::array()}) {
    EXPECT_THAT([&] { json_object_entry_mut(other, "x"); },
                ThrowsMessage<InternalError>(Eq("JSON object index")))
        << json_debug_form(other);
  }
}

TEST(JsonArrayIndex, ReadsElementsAndRefusesMisuse) {
  JsonValue array = JsonValue::array({num(10), num(20)});
  EXPECT_EQ(json_array_index(array, 1), num(20));
  json_array_index(array, 0) = str("x");
  EXPECT_EQ(array.as_array()[0], str("x"));

  JsonValue object = JsonValue::object();
  EXPECT_THAT([&] { json_array_index(object, 0); },
              ThrowsMessage<InternalError>(Eq("JSON array index")));
  // Null is not turned into an array here, unlike the object entry access, which creates an object
  // from it.
  JsonValue null;
  EXPECT_THAT([&] { json_array_index(null, 0); },
              ThrowsMessage<InternalError>(Eq("JSON array index")));
  // The valid indexes of two elements are 0 and 1, so an index equal to the size already throws.
  // An empty array has no valid index at all.
  EXPECT_THROW(json_array_index(array, 2), InternalError);
  EXPECT_THROW(json_array_index(JsonValue::array(), 0), InternalError);
}

TEST(JsonEntryCompletion, OccupiedKeepsValueVacantInsertsTextAtPosition) {
  JsonObject object = json_object_from_entries({{"a", num(1)}, {"c", num(3)}});
  // Lookup and insertion are separate steps joined by the slot, which records a position and
  // whether the key is there. A slot fits the object only as it was when located: inserting "b"
  // later moves "c" from position 1 to 2.
  JsonObject::Slot occupied = object.locate("c");
  EXPECT_TRUE(occupied.occupied);
  // For an occupied slot the existing value comes back and the text passed in is dropped.
  EXPECT_EQ(object.insert_vacant(occupied, "c", "ignored"), num(3));

  JsonObject::Slot vacant = object.locate("b");
  EXPECT_FALSE(vacant.occupied);
  EXPECT_EQ(vacant.position, 1u);
  EXPECT_EQ(object.insert_vacant(vacant, "b", "text"), str("text"));
  EXPECT_THAT(keys_of(object), ElementsAre("a", "b", "c"));

  // The object now has three entries, so 3 would be the position for appending, and 4 lies beyond
  // it.
  EXPECT_THROW(object.insert_vacant(JsonObject::Slot{false, 4}, "z", "t"), InternalError);
}

TEST(ParseJsonNumberText, AcceptsExactlyTheNumberGrammar) {
  struct Case {
    const char* text;
    bool number;
  };
  // The refused texts cover a leading plus, superfluous leading zeros, a point or exponent without
  // digits, surrounding spaces, hexadecimal and NaN. The 30-digit integer is accepted because the
  // check looks at the text and does not depend on the range of a machine type.
  const Case cases[] = {
      {"0", true},       {"-0", true},
      {"10", true},      {"1.5", true},
      {"1e5", true},     {"1E+05", true},
      {"-1.5e-3", true}, {"0.0", true},
      {"0e0", true},     {"123456789012345678901234567890", true},
      {"", false},       {"-", false},
      {"+1", false},     {"01", false},
      {"-01", false},    {"1.", false},
      {".5", false},     {"1e", false},
      {"1e+", false},    {" 1", false},
      {"1 ", false},     {"0x10", false},
      {"1.e5", false},   {"1e5.0", false},
      {"NaN", false},    {"--1", false},
      {"1ee5", false},
  };
  for (const Case& c : cases) {
    std::optional<std::string> parsed = parse_json_number_text(c.text);
    EXPECT_EQ(parsed.has_value(), c.number) << '"' << c.text << '"';
    if (parsed) {
      EXPECT_EQ(*parsed, c.text);
    }
    // Number::parse must accept and refuse the same texts as the plain text check.
    EXPECT_EQ(Number::parse(c.text).has_value(), c.number) << '"' << c.text << '"';
  }
}

TEST(JsonNumber, IntegerTextsAreCanonical) {
  EXPECT_EQ(Number::from_int(0).text(), "0");
  EXPECT_EQ(Number::from_int(-42).text(), "-42");
  // The smallest value has no positive counterpart in its type, so code that negates before
  // writing digits would overflow here.
  EXPECT_EQ(Number::from_int(INT64_MIN).text(), "-9223372036854775808");
  EXPECT_EQ(Number::from_uint(UINT64_MAX).text(), "18446744073709551615");
  // The shift is done unsigned because 2^127 does not fit the signed type. The minimum is then
  // reached as -max128 - 1, which stays in range at each step.
  const __int128 max128 = static_cast<__int128>((static_cast<unsigned __int128>(1) << 127) - 1);
  EXPECT_EQ(Number::from_int128(max128).text(), "170141183460469231731687303715884105727");
  EXPECT_EQ(Number::from_int128(-max128 - 1).text(), "-170141183460469231731687303715884105728");
  EXPECT_EQ(Number::from_int128(-7).text(), "-7");
  EXPECT_EQ(Number::from_int128(0).text(), "0");
  // A whole double keeps its fraction, so 2.0 stays distinguishable from the integer text "2".
  EXPECT_EQ(Number::from_double(2.0).text(), "2.0");
  // A parsed token is kept verbatim, never re-normalised.
  EXPECT_EQ(Number::parse("1E+05")->text(), "1E+05");
}

TEST(JsonBuilders, LaterEntryWithSameKeyReplacesEarlier) {
  JsonObject borrowed = json_object_from_entries({{"k", num(1)}, {"k", num(2)}});
  EXPECT_EQ(borrowed, json_object_from_entries({{"k", num(2)}}));

  // The same rule for a vector that is moved in. The two "z" entries are not adjacent, so the
  // later one must win wherever the earlier one stands.
  std::vector<std::pair<std::string, JsonValue>> owned;
  owned.emplace_back("z", num(1));
  owned.emplace_back("a", num(2));
  owned.emplace_back("z", num(3));
  JsonObject built = json_object_from_entries(std::move(owned));
  EXPECT_THAT(keys_of(built), ElementsAre("a", "z"));
  EXPECT_EQ(*find_sorted_map_entry(built, "z"), num(3));
}

TEST(JsonBuilders, StringArrayKeepsOrder) {
  // Arrays, unlike objects, are neither sorted nor freed of duplicates.
  EXPECT_EQ(json_string_array_from_texts({"b", "a", "b"}),
            (JsonArray{str("b"), str("a"), str("b")}));
  EXPECT_EQ(json_string_array_from_texts(std::vector<std::string>{}), JsonArray{});
}

TEST(JsonBuilders, CloneWithoutArtifactsDropsOnlyTheExactKey) {
  JsonObject nested = json_object_from_entries({{"artifacts", num(0)}});
  // The neighbouring keys differ from "artifacts" in case, by one letter less or by one letter
  // more, so a loose or prefix comparison would drop too much.
  JsonObject source = json_object_from_entries({{"Artifacts", num(1)},
                                                {"artifact", num(2)},
                                                {"artifacts", JsonValue::array({num(3)})},
                                                {"artifactsx", num(4)},
                                                {"nodes", JsonValue::object(nested)}});
  JsonObject copy = clone_json_object_without_artifacts(source);
  // Nested "artifacts" entries are not the report's own and stay.
  EXPECT_THAT(keys_of(copy), ElementsAre("Artifacts", "artifact", "artifactsx", "nodes"));
  EXPECT_EQ(*find_sorted_map_entry(copy, "nodes"), JsonValue::object(nested));
  // The source still has its five entries, so the removal touches the copy alone.
  EXPECT_EQ(source.size(), 5u);
}

TEST(CompactJson, WritesNoWhitespaceAndKeysInStoredOrder) {
  // The entries are given as b, a, c, d and written as a, b, c, d, since stored order is sorted
  // order. The number keeps its trailing zero and its capital E.
  JsonValue value = JsonValue::object(json_object_from_entries({
      {"b", JsonValue::array(
                {num(1), JsonValue(), JsonValue::boolean(true), JsonValue::boolean(false)})},
      {"a", JsonValue::object()},
      {"c", JsonValue::number(*Number::parse("-1.50E+3"))},
      {"d", JsonValue::array()},
  }));
  EXPECT_EQ(to_compact_json(value), R"({"a":{},"b":[1,null,true,false],"c":-1.50E+3,"d":[]})");
}

TEST(CompactJson, EscapesStringsByTheFixedTable) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b", R"("\u000b")"},
      // Solidus, delete and non-ASCII bytes pass through unchanged.
      {"a/b\x7f\xC3\xA9\xE2\x82\xAC", "\"a/b\x7f\xC3\xA9\xE2\x82\xAC\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_compact_json(str(c.text)), c.json) << c.json;
  }
  // Keys are escaped the same way.
  EXPECT_EQ(to_compact_json(JsonValue::object(json_object_from_entries({{"a\"\n", num(1)}}))),
            R"({"a\"\n":1})");
}

TEST(CompactJson, AppendsToExistingOutput) {
  std::string out = "x=";
  // The writer adds to the string and does not clear it, so callers can build longer output piece
  // by piece.
  write_compact_json(JsonValue::array({str("y")}), out);
  EXPECT_EQ(out, R"(x=["y"])");
}

TEST(JsonDebugForm, NamesVariantsAndPayloads) {
  JsonValue value = JsonValue::object(json_object_from_entries({
      {"a", JsonValue::array({JsonValue(), JsonValue::boolean(true)})},
      {"b", JsonValue::number(*Number::parse("1.5"))},
      {"c", str("t")},
  }));
  EXPECT_EQ(json_debug_form(value),
            R"(Object({"a": Array([Null, Bool(true)]), "b": Number(Number("1.5")), )"
            R"("c": String("t")}))");
}

// The record style differs from the JSON one in its numbers and in how its
// texts escape what does not print.
TEST(JsonDebugForm, RecordStyleQuotesAsRecordsDo) {
  JsonValue value = JsonValue::object(json_object_from_entries({
      {"k\x01", JsonValue::array({JsonValue::number(*Number::parse("1.5")), str("a\"\n")})},
  }));
  std::string json;
  append_json_debug_form(json, value, JsonDebugStyle::Json);
  EXPECT_EQ(json, R"(Object({"k\u0001": Array([Number(Number("1.5")), String("a\"\n")])}))");
  std::string record;
  append_json_debug_form(record, value, JsonDebugStyle::Record);
  EXPECT_EQ(record, R"(Object({"k\u{1}": Array([Number(1.5), String("a\"\n")])}))");
  std::string object;
  // Given an object instead of a value, the output starts at the brace, without the surrounding
  // Object( ).
  append_json_debug_object(object, value.as_object(), JsonDebugStyle::Record);
  EXPECT_EQ(object, R"({"k\u{1}": Array([Number(1.5), String("a\"\n")])})");
}

TEST(JsonValueAccess, WrongVariantIsAnInternalError) {
  JsonValue text = str("x");
  // Accessors do not convert: a string is refused as a number even where a conversion could be
  // tried.
  EXPECT_THROW(text.as_number(), InternalError);
  EXPECT_THAT([&] { text.as_object(); }, ThrowsMessage<InternalError>(HasSubstr("object")));
}

}  // namespace
}  // namespace quelt
